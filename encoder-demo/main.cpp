// EncoderDemo: demonstration window for the card functions of Telvoro.
#include "desk-kit/tool_start.h"
#include "encoder_demo_window.h"

int main(int argc, char **argv) {
  return desk::RunTool(argc, argv, [](const desk::TelvoroApi &api, const QString &) {
    return std::make_unique<encoderdemo::TForm1>(api);
  });
}
