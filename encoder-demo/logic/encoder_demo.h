// EncoderDemo's logic: its window's controls, one handler per button, each
// calling one Telvoro function with values from the window's fields and
// reporting the result in a message box. A view (encoder-demo/qt/) makes
// the controls from Controls(), implements desk::View and calls Click.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desk-kit/logic/encoder.h"
#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/view.h"

namespace encoderdemo {

// The window: client size and caption.
inline constexpr int kWidth = 848, kHeight = 656;
inline constexpr const char *kCaption = "Telvoro.DLL演示程序";

// Every control of the window, parents before their children.
const std::vector<desk::ControlSpec> &Controls();
// Down the left column, then the right one, then the card data below both.
const std::vector<desk::Control> &TabOrder();

// The name of a card-type code of GetCardTypeByCardDataStr; empty for a
// code the table lacks.
std::string CardTypeName(char code);

class EncoderDemo {
 public:
  EncoderDemo(const desk::TelvoroApi &api, desk::View &view);

  uint8_t encoderKind() const { return encoder_.kind; }

  // Runs the handler of button `id`; false when it has none.
  bool Click(desk::Control id);

  void FormShow();
  void Button1Click();
  void BitBtn12Click();
  void BitBtn1Click();
  void BitBtn6Click();
  void BitBtn4Click();
  void cmdExitClick();
  void Button3Click();
  void BitBtn3Click();
  void BitBtn7Click();
  void BitBtn8Click();
  void BitBtn9Click();
  void BitBtn2Click();
  void BitBtn5Click();
  void BitBtn10Click();

 private:
  using GuestDecoder = decltype(desk::TelvoroApi::GetGuestLockNoByCardDataStr);
  // BitBtn8Click and BitBtn9Click: `decode` the card on the encoder and show
  // `title` with the first `keep` characters of its value (all for npos),
  // a time as a date when `shownAsDate`.
  void ShowGuestValue(GuestDecoder decode, const std::string &title, std::size_t keep,
                      bool shownAsDate);
  int32_t FieldNumber(desk::Control id) const;

  desk::View &view_;
  desk::Encoder encoder_;
};

}  // namespace encoderdemo
