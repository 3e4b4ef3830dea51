// CardMaker: makes one guest card from hotel.ini on the USB encoder.
#include "card-maker/qt/card_maker_window.h"
#include "desk-kit/qt/tool_start.h"

int main(int argc, char **argv) {
  return deskqt::RunTool(argc, argv, [](const desk::TelvoroApi &api, const QString &folder) {
    return std::make_unique<cardmaker::TForm1>(api, folder);
  });
}
