// EncoderDemo: demonstration window for the card functions of Telvoro.
#include "desk-kit/qt/tool_start.h"
#include "encoder-demo/qt/encoder_demo_window.h"

int main(int argc, char **argv) {
  return deskqt::RunTool(argc, argv, [](const desk::TelvoroApi &api, const QString &) {
    return std::make_unique<encoderdemo::TForm1>(api);
  });
}
