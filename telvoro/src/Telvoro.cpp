// The eleven functions of the stand-in Telvoro library. The encoder is
// simulated: opening it only sets a flag, and the card lies in the card file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "CardFile.h"
#include "CardText.h"
#include "telvoro.h"

namespace telvoro {
namespace {

constexpr uint8_t kUsbEncoder = 1;
// "Telvoro 1.0.0 模拟发卡器" (simulated encoder) in GB2312.
constexpr const char *kVersion = "Telvoro 1.0.0 \xC4\xA3\xC4\xE2\xB7\xA2\xBF\xA8\xC6\xF7";
// Seconds from 1970-01-01 to 2000-01-01, the epoch of serial numbers.
constexpr std::time_t kSerialEpoch = 946684800;

// Guards g_open and keeps the reading and rewriting of the card file in one piece among this
// process's threads. The functions that merely decode a text handed to them do not take it.
std::mutex g_lock;
bool g_open = false;

void Clear(char *buffer) {
  if (buffer != nullptr) buffer[0] = '\0';
}

// Cuts `text` to size - 1 characters and ends it with NUL. `size` must be at least 1, since size -
// 1 would wrap at 0, and `buffer` must not be null.
void CopyOut(char *buffer, std::string_view text, std::size_t size) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

bool IsOpen(uint8_t encoderKind) { return encoderKind == kUsbEncoder && g_open; }

// A serial number from the clock, never the card's old one nor the blank mark.
uint32_t NewSerial(uint32_t old) {
  // The clock counts whole seconds, so a second write within one second could repeat the card's
  // number. The loop then steps on: old 1000 and clock 1000 give 1001.
  auto serial = static_cast<uint32_t>(std::time(nullptr) - kSerialEpoch);
  while (serial == old || serial == 0xFFFFFFFF) ++serial;
  return serial;
}

// The card on the encoder, for a write by hotel identity `coID`.
int32_t CardForWrite(int32_t coID, Card *card) {
  // `*card` is set only when the result is TELVORO_OK; on the other results the caller's card
  // stays as it was.
  CardOnEncoder on = ReadCardFile();
  if (on.state == CardState::kAbsent) return TELVORO_NO_CARD;
  if (on.state == CardState::kFailed) return TELVORO_FILE_ERROR;
  std::optional<Card> parsed = ParseCardText(on.text);
  if (!parsed) {
    // The text's characters from `at` (0-based), as far as it goes.
    auto chars = [&](std::size_t at, std::size_t n) {
      // substr throws when its start lies beyond the end, so a text that is too short yields an
      // empty piece here instead.
      return at < on.text.size() ? std::string_view(on.text).substr(at, n) : std::string_view();
    };
    // A text that does not parse can still say that no card is there: the present mark is not 01,
    // or the eight characters from 6 are the A's of NoCardText. An empty text counts as no card
    // too. What remains, such as a wrong check byte, is invalid data.
    bool noCard = chars(4, 2) != "01" || chars(6, 8) == "AAAAAAAA";
    return noCard ? TELVORO_NO_CARD : TELVORO_INVALID_DATA;
  }
  // A blank card belongs to no hotel, so it may be written under any identity. A written card must
  // carry the caller's.
  if (!parsed->blank() && parsed->hotel() != coID) return TELVORO_OTHER_HOTEL;
  *card = *parsed;
  return TELVORO_OK;
}

int32_t Store(const Card &card, char *cardHexStr) {
  std::string text = FormatCardText(card);
  // The file comes first, so the caller receives the text only of a card that was really stored.
  // On failure the buffer keeps the empty string that the exported functions put there.
  if (!WriteCardFile(text)) return TELVORO_FILE_ERROR;
  CopyOut(cardHexStr, text, TELVORO_TEXT_SIZE);
  return TELVORO_OK;
}

// Checks shared by the writes of a new card on an open encoder; reads the
// card and fills the fields that every written card carries.
int32_t PrepareWrite(int32_t coID, int32_t cardNo, int32_t dai, const char *bTime, Card *card) {
  // The arguments are checked before the card file is read, so a bad argument is reported even
  // when no card is present. `bTime` must not be null here; the callers test that.
  auto hotel = SplitHotel(coID);
  if (!hotel || cardNo < 0 || cardNo > 15 || dai < 0 || dai > 255 || !IsTimeText(bTime)) {
    return TELVORO_BAD_ARGUMENT;
  }
  int32_t rc = CardForWrite(coID, card);
  if (rc != TELVORO_OK) return rc;
  // The unique number stays as read from the card. Type, lock number, detail and option still hold
  // the old card's values, so the caller must set all four before Store.
  card->hotelHigh = hotel->first;
  // This replaces the whole low word, which also clears a deadlock flag left by the previous
  // write.
  card->hotelLow = hotel->second;
  card->cardNo = static_cast<uint8_t>(cardNo);
  card->dai = static_cast<uint8_t>(dai);
  card->serial = NewSerial(card->serial);
  card->issued = bTime;
  return TELVORO_OK;
}

// The guest-card decoders: `field` makes the text they hand back from a
// guest card of hotel `coID`.
int32_t DecodeGuestCard(const char *name, int32_t coID, const char *cardDataStr, char *out,
                        std::string (*field)(const Card &)) {
  TraceCall call(name);
  call.Int(coID).Text(cardDataStr);
  // The output is emptied before the checks, so each failure leaves an empty string. `out` must
  // therefore not be the same buffer as `cardDataStr`, whose text would be lost here.
  Clear(out);
  if (cardDataStr == nullptr || out == nullptr) return call.Done(TELVORO_BAD_ARGUMENT);
  std::optional<Card> card = ParseCardText(cardDataStr);
  if (!card) return call.Done(TELVORO_INVALID_DATA);
  // The type is tested before the hotel, so a limit card of another hotel is reported as no guest
  // card.
  if (card->type != kGuestType) return call.Done(TELVORO_NOT_GUEST_CARD);
  if (card->hotel() != coID) return call.Done(TELVORO_OTHER_HOTEL);
  CopyOut(out, field(*card), TELVORO_SHORT_TEXT_SIZE);
  return call.Done(TELVORO_OK);
}

}  // namespace
}  // namespace telvoro

using namespace telvoro;

extern "C" {

TELVORO_API int32_t TELVORO_CALL initializeUSB(uint8_t encoderKind) {
  std::lock_guard lock(g_lock);
  TraceCall call("initializeUSB");
  call.Int(encoderKind);
  if (encoderKind != kUsbEncoder) return call.Done(TELVORO_BAD_ARGUMENT);
  // Opening twice is no error: the flag is simply set again, and a single CloseUSB then closes the
  // encoder.
  g_open = true;
  return call.Done(TELVORO_OK);
}

TELVORO_API int32_t TELVORO_CALL CloseUSB(uint8_t encoderKind) {
  std::lock_guard lock(g_lock);
  TraceCall call("CloseUSB");
  call.Int(encoderKind);
  if (!IsOpen(encoderKind)) return call.Done(TELVORO_NOT_OPEN);
  g_open = false;
  return call.Done(TELVORO_OK);
}

TELVORO_API int32_t TELVORO_CALL Buzzer(uint8_t encoderKind, uint16_t length) {
  std::lock_guard lock(g_lock);
  TraceCall call("Buzzer");
  call.Int(encoderKind).Int(length);
  // No sound is made; `length` goes to the trace and has no effect on the result.
  return call.Done(IsOpen(encoderKind) ? TELVORO_OK : TELVORO_NOT_OPEN);
}

TELVORO_API int32_t TELVORO_CALL ReadCard(uint8_t encoderKind, char *cardDataStr) {
  std::lock_guard lock(g_lock);
  TraceCall call("ReadCard");
  call.Int(encoderKind);
  Clear(cardDataStr);
  if (cardDataStr == nullptr) return call.Done(TELVORO_BAD_ARGUMENT);
  if (!IsOpen(encoderKind)) return call.Done(TELVORO_NOT_OPEN);
  CardOnEncoder on = ReadCardFile();
  if (on.state == CardState::kFailed) return call.Done(TELVORO_FILE_ERROR);
  // An absent card is a success here, told by the text of NoCardText. A present card's text is
  // passed on unparsed, so a damaged one reaches the caller as it is.
  CopyOut(cardDataStr, on.state == CardState::kAbsent ? NoCardText() : on.text, TELVORO_TEXT_SIZE);
  return call.Done(TELVORO_OK);
}

TELVORO_API int32_t TELVORO_CALL GuestCard(uint8_t encoderKind, int32_t coID, int32_t CardNo,
                                           int32_t Dai, uint8_t openDeadlock, uint8_t optionByte,
                                           const char *bTime, const char *eTime, const char *LockNo,
                                           char *cardHexStr) {
  std::lock_guard lock(g_lock);
  TraceCall call("GuestCard");
  call.Int(encoderKind).Int(coID).Int(CardNo).Int(Dai).Int(openDeadlock).Int(optionByte);
  call.Text(bTime).Text(eTime).Text(LockNo);
  Clear(cardHexStr);
  if (bTime == nullptr || eTime == nullptr || LockNo == nullptr || cardHexStr == nullptr) {
    return call.Done(TELVORO_BAD_ARGUMENT);
  }
  // Null pointers are reported before a closed encoder, and a closed encoder before wrong values.
  // PrepareWrite checks the remaining values.
  if (!IsOpen(encoderKind)) return call.Done(TELVORO_NOT_OPEN);
  if (openDeadlock > 1 || !IsTimeText(eTime) || !IsHexText(LockNo, 6)) {
    return call.Done(TELVORO_BAD_ARGUMENT);
  }
  Card card;
  int32_t rc = PrepareWrite(coID, CardNo, Dai, bTime, &card);
  if (rc != TELVORO_OK) return call.Done(rc);
  card.type = kGuestType;
  // Bit 15 lies outside the 14 bits of L, so hotel() is unchanged. For identity 65537 the low word
  // becomes 0x8001.
  if (openDeadlock != 0) card.hotelLow |= 0x8000;
  card.lockNo = LockNo;
  card.detail = eTime;
  card.option = optionByte;
  return call.Done(Store(card, cardHexStr));
}

TELVORO_API int32_t TELVORO_CALL LimitCard(uint8_t encoderKind, int32_t coID, int32_t CardNo,
                                           int32_t Dai, const char *bTime,
                                           const uint8_t *lossCardNo, char *cardHexStr) {
  std::lock_guard lock(g_lock);
  TraceCall call("LimitCard");
  call.Int(encoderKind).Int(coID).Int(CardNo).Int(Dai).Text(bTime).Bytes(lossCardNo, 4);
  Clear(cardHexStr);
  if (bTime == nullptr || lossCardNo == nullptr || cardHexStr == nullptr) {
    return call.Done(TELVORO_BAD_ARGUMENT);
  }
  if (!IsOpen(encoderKind)) return call.Done(TELVORO_NOT_OPEN);
  Card card;
  int32_t rc = PrepareWrite(coID, CardNo, Dai, bTime, &card);
  if (rc != TELVORO_OK) return call.Done(rc);
  char barred[16];
  // Four bytes give eight digits, and the closing 00 fills the ten that `detail` must have for the
  // later offsets to hold. Bytes 00 01 E2 40 give 0001E24000.
  std::snprintf(barred, sizeof barred, "%02X%02X%02X%02X00", lossCardNo[0], lossCardNo[1],
                lossCardNo[2], lossCardNo[3]);
  card.type = kLimitType;
  card.lockNo = "000000";
  card.detail = barred;
  card.option = 0;
  return call.Done(Store(card, cardHexStr));
}

TELVORO_API int32_t TELVORO_CALL CardErase(uint8_t encoderKind, int32_t coID, char *cardHexStr) {
  std::lock_guard lock(g_lock);
  TraceCall call("CardErase");
  call.Int(encoderKind).Int(coID);
  Clear(cardHexStr);
  if (cardHexStr == nullptr) return call.Done(TELVORO_BAD_ARGUMENT);
  if (!IsOpen(encoderKind)) return call.Done(TELVORO_NOT_OPEN);
  Card card;
  int32_t rc = CardForWrite(coID, &card);
  if (rc != TELVORO_OK) return call.Done(rc);
  // Starting from BlankCard drops everything but the unique number, which belongs to the card
  // itself. CardForWrite has already refused a written card of another hotel.
  return call.Done(Store(BlankCard(card.uid), cardHexStr));
}

// Writes a single character without a closing NUL, and leaves `*cardType` untouched on failure. It
// needs no open encoder.
TELVORO_API int32_t TELVORO_CALL GetCardTypeByCardDataStr(const char *cardDataStr, char *cardType) {
  TraceCall call("GetCardTypeByCardDataStr");
  call.Text(cardDataStr);
  if (cardDataStr == nullptr || cardType == nullptr) return call.Done(TELVORO_BAD_ARGUMENT);
  std::optional<Card> card = ParseCardText(cardDataStr);
  if (!card) return call.Done(TELVORO_INVALID_DATA);
  *cardType = card->type;
  return call.Done(TELVORO_OK);
}

TELVORO_API int32_t TELVORO_CALL GetGuestLockNoByCardDataStr(int32_t coID, const char *cardDataStr,
                                                             char *LockNo) {
  return DecodeGuestCard("GetGuestLockNoByCardDataStr", coID, cardDataStr, LockNo,
                         [](const Card &card) {
                           char dai[4];
                           std::snprintf(dai, sizeof dai, "%02X", card.dai);
                           // Six lock digits and two for the guest generation make eight
                           // characters: lock 01A2B3 with generation 5 gives 01A2B305.
                           return card.lockNo + dai;
                         });
}

TELVORO_API int32_t TELVORO_CALL GetGuestETimeByCardDataStr(int32_t coID, const char *cardDataStr,
                                                            char *eTime) {
  // `detail` holds the check-out time on guest cards but the barred serial on limit cards, which
  // is why the type check in DecodeGuestCard matters here.
  return DecodeGuestCard("GetGuestETimeByCardDataStr", coID, cardDataStr, eTime,
                         [](const Card &card) { return card.detail; });
}

TELVORO_API int32_t TELVORO_CALL GetDLLVersion(char *version) {
  TraceCall call("GetDLLVersion");
  if (version == nullptr) return call.Done(TELVORO_BAD_ARGUMENT);
  CopyOut(version, kVersion, TELVORO_TEXT_SIZE);
  return call.Done(TELVORO_OK);
}

}  // extern "C"
