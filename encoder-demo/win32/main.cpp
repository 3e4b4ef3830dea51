// EncoderDemo for Windows: the demonstration window for the card functions
// of Telvoro, in native controls.
#include "desk-kit/win32/tool_window.h"
#include "encoder-demo/logic/encoder_demo.h"

int main() {
  return deskwin::RunTool([](const desk::TelvoroApi &api, const std::filesystem::path &) {
    using desk::Control;
    deskwin::ToolWindow window(encoderdemo::kWidth, encoderdemo::kHeight, encoderdemo::kCaption,
                               encoderdemo::Controls(), encoderdemo::TabOrder());
    const COLORREF blue = RGB(0, 0, 0xFF), red = RGB(0xFF, 0, 0), silver = RGB(0xC0, 0xC0, 0xC0);
    window.SetLook(Control::Label1, {L"隶书", 35, false, false, true, blue});
    window.SetLook(Control::edt_CardData,
                   {L"Arial", 19, true, false, false, red, RGB(0x80, 0x80, 0x80)});
    window.SetLook(Control::Label5, {L"宋体", 24, true, true, false, red, silver});
    window.SetLook(Control::Label14, {L"楷体", 20, false, false, false, blue, silver});
    encoderdemo::EncoderDemo demo(api, window);
    window.OnClick([&demo](Control id) { demo.Click(id); });
    return window.Run([&demo] { demo.FormShow(); });
  });
}
