// CardMaker: makes one guest card from hotel.ini on the USB encoder.
#include "card_maker_window.h"
#include "desk-kit/tool_start.h"

int main(int argc, char **argv) {
  return desk::RunTool(argc, argv, [](const desk::TelvoroApi &api, const QString &folder) {
    return std::make_unique<cardmaker::TForm1>(api, folder);
  });
}
