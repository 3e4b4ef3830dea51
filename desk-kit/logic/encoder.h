// The USB encoder as both tools drive it: the card check before each step,
// the guest-card write and the report after a write. The tool's logic owns
// one Encoder, built on the loaded Telvoro and the tool's view; the card-data
// field it fills is the tool's edt_CardData.
#pragma once

#include <cstdint>
#include <string>

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/texts.h"
#include "desk-kit/logic/view.h"

namespace desk {

// Values of one GuestCard call that come from the window (UTF-8 texts).
struct GuestCardValues {
  int32_t coID = 0;
  int32_t cardNo = 0;
  int32_t dai = 0;
  bool openDeadlock = true;
  std::string eTime;
  std::string lockNo;
};

class Encoder {
 public:
  Encoder(const TelvoroApi &api, View &view) : api_(api), view_(view) {}

  const TelvoroApi &api() const { return api_; }
  View &view() const { return view_; }
  uint8_t kind = 0;  // encoderKind, 1 once the window is shown
  Opening opening = Opening::kByButton;
  TextBuffer cardData{};  // the card-data text of the last ReadAndCheckCard

  std::string CardDataText() const { return BufferText(cardData); }
  // The card-data text's characters `from` (counted from 1) on, up to
  // `count` of them; shorter or empty past the end.
  std::string CardDataChars(std::size_t from, std::size_t count) const;

  // A message box with the tools' caption "提示".
  void Tell(const std::string &text, Icon icon) const;

  // Reads the card on the encoder; true when a card lies there. Otherwise it
  // has emptied edt_CardData and told the user why.
  bool ReadAndCheckCard();

  // GuestCard with the issue time now, then the report of FinishWrite.
  void WriteGuestCard(const GuestCardValues &values);

  // After a write: the buzzer, the write output into edt_CardData, then
  // `failText` + the result in words, or `okText`.
  void FinishWrite(int32_t result, const TextBuffer &cardHexStr, const std::string &failText,
                   const std::string &okText);

 private:
  TelvoroApi api_;
  View &view_;
};

}  // namespace desk
