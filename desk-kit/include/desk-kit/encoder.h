// The USB encoder as both tools drive it: the card check before each step,
// the guest-card write and the report after a write.
#pragma once

#include <QString>
#include <cstdint>

#include "desk-kit/gb_text.h"
#include "desk-kit/telvoro_api.h"

class QLineEdit;
class QWidget;

namespace desk {

// Values of one GuestCard call that come from the window.
struct GuestFieldsValues {
  int32_t coID = 0;
  int32_t cardNo = 0;
  int32_t dai = 0;
  bool openDeadlock = true;
  QString eTime;
  QString lockNo;
};

class Encoder {
 public:
  explicit Encoder(const TelvoroApi &api) : api_(api) {}

  const TelvoroApi &api() const { return api_; }
  uint8_t kind = 0;       // encoderKind, 1 once the window is shown
  TextBuffer cardData{};  // the card-data text of the last ReadAndCheckCard

  QString CardDataText() const { return BufferText(cardData); }
  // The card-data text's characters `from` (counted from 1) on, up to
  // `count` of them; shorter or empty past the end.
  QString CardDataChars(int from, int count) const;

  // Reads the card on the encoder; true when a card lies there. Otherwise it
  // has told the user why.
  bool ReadAndCheckCard(QWidget *parent);

  // GuestCard with the issue time now, then the report of FinishWrite.
  void WriteGuestCard(QWidget *parent, const GuestFieldsValues &values, QLineEdit *output);

  // After a write: the buzzer, the write output into `output`, then
  // `failText` + result or `okText`.
  void FinishWrite(QWidget *parent, int32_t result, const TextBuffer &cardHexStr, QLineEdit *output,
                   const QString &failText, const QString &okText);

 private:
  TelvoroApi api_;
};

}  // namespace desk
