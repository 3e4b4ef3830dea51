// CardMaker for Windows: makes one guest card from hotel.ini on the USB
// encoder, in native controls.
#include "card-maker/logic/card_maker.h"
#include "desk-kit/win32/tool_window.h"

int main() {
  return deskwin::RunTool([](const desk::TelvoroApi &api, const std::filesystem::path &folder) {
    using desk::Control;
    deskwin::ToolWindow window(cardmaker::kWidth, cardmaker::kHeight, cardmaker::kCaption,
                               cardmaker::Controls(), cardmaker::TabOrder(),
                               deskwin::Colour(cardmaker::kBackground));
    window.SetLook(Control::BitBtn2, {.text = RGB(0, 0, 0xFF)});
    window.ReturnPresses(Control::BitBtn2, cardmaker::ReturnFields());
    cardmaker::CardMaker maker(api, window, folder);
    window.OnClick([&maker](Control id) { maker.Click(id); });
    return window.Run([&maker] { maker.FormShow(); });
  });
}
