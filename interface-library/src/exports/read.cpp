// Exports that read the card on the encoder for the host: ReadCard,
// ReadCard2, pbReadCard, GetCardInfo, GetCardNo, Get_CardNum, and testpchar,
// which only fills a buffer.
#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "card/host_formats.h"
#include "common/text.h"
#include "core/messages_gb2312.h"
#include "library/card_session.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "platform/widestring.h"

using namespace zv;

namespace {

// The two texts of ReadCard2 and pbReadCard after a read; which of them are
// valid depends on the code.
struct CardTexts {
  uint8_t code = rcOk;
  std::string roomAndTimes;  // code 0 only
  std::string numberHex;     // codes 0 and 7
};

// Shared by ReadCard2 and pbReadCard. A code other than rcOk and rcNewCard returns with both texts
// empty; a new card skips ParseImage and gets only its number.
CardTexts ReadCardTexts(TCard &card) {
  CardTexts t;
  t.code = card.ReadImage();
  if (t.code != rcOk && t.code != rcNewCard) return t;
  if (t.code == rcOk) {
    card.ParseImage();
    t.roomAndTimes = RoomAndTimesText(card);
  }
  t.numberHex = CardNumberHex(card, 8);
  return t;
}

// Uses the fields of the card, so ParseImage must have run before. Building 1, floor 2 and room 3
// are written as "1-2-3".
void WriteCardInfo(const TCard &card, const Settings &settings) {
  const std::filesystem::path file = "GetCardInfo.ini";
  const auto write = [&](std::string_view key, std::string_view value) {
    platform::WriteProfileString(file, "info", key, value);
  };
  // at() throws for a card type outside the table. As this is the first key, nothing has been
  // written by then.
  write("Card_type", settings.CardTypeTable.at(static_cast<size_t>(card.CardType)).card_name);
  write("RoomNo", std::to_string(card.Building) + "-" + std::to_string(card.Floor) + "-" +
                      std::to_string(card.Room));
  write("Check_in", DateText(card.CheckIn));
  write("Check_out", DateText(card.CheckOut));
  write("Card_Number", std::to_string(card.CardNumber));
}

// The waits around the beep that ends GetCardInfo and Get_CardNum.
void BeepBetweenWaits(TCard &card, uint8_t code) {
  // Both waits run whatever the code is, but only rcOk beeps, so a failed read ends in silence.
  Delay(300);
  if (code == rcOk) card.Beep();
  Delay(300);
}

// testpchar is not told the size of the host's buffer, so the host must provide room for at least
// this many characters.
constexpr size_t kTestTextLength = 1464;

}  // namespace

extern "C" {

// The reply is cleared before any work, so it stays null unless the read succeeds and the text
// could be allocated. The host owns the text and gives it back through zv_FreeWideString.
ZV_API int32_t ReadCard(char16_t **reply) {
  if (reply != nullptr) *reply = nullptr;
  return OpenWorkClose<int32_t>("ReadCard", rcException, true, 0, {}, [&](TCard &card) -> int32_t {
    const uint8_t code = card.ReadImage();
    if (code == rcOk) {
      card.ParseImage();
      const std::string text = ReadReplyText(card, State().settings.ChainNo);
      if (reply != nullptr) *reply = platform::AllocWideString(Gb2312ToUtf16(text));
    }
    return code;
  });
}

// The host receives pointers into buffers held in State(), not copies. It must not free them, and
// the next successful ReadCard2 overwrites their contents. A pointer whose text is not valid for
// the code is left as the host set it.
ZV_API uint8_t ReadCard2(const char **roomAndTimes, const char **cardNumberHex) {
  const bool argumentsOk = roomAndTimes != nullptr && cardNumberHex != nullptr;
  return LinkHolding<uint8_t>("ReadCard2", rcException, argumentsOk, [&](TCard &card) {
    LibraryState &state = State();
    const CardTexts t = ReadCardTexts(card);
    if (t.code == rcOk) {
      CopyToBuffer(state.ReadCard2Room.data(), t.roomAndTimes);
      *roomAndTimes = state.ReadCard2Room.data();
    }
    if (t.code == rcOk || t.code == rcNewCard) {
      CopyToBuffer(state.ReadCard2Number.data(), t.numberHex);
      *cardNumberHex = state.ReadCard2Number.data();
    }
    return t.code;
  });
}

ZV_API int32_t pbReadCard(char *roomAndTimes, char *cardNumberHex) {
  const bool argumentsOk = roomAndTimes != nullptr && cardNumberHex != nullptr;
  return LinkHolding<int32_t>(
      "pbReadCard", rcDeviceFailed, argumentsOk, [&](TCard &card) -> int32_t {
        CardTexts t;
        // Exceptions are caught here and not left to the wrapper, so that the user sees a message
        // and the host gets rcDeviceFailed. The return comes before the copies below, so neither
        // buffer has been changed.
        try {
          t = ReadCardTexts(card);
        } catch (...) {
          NoteCurrentException();
          platform::ShowMessage(texts::kReadCardError, texts::kPromptCaption,
                                platform::MessageIcon::kError);
          return rcDeviceFailed;
        }
        if (t.code == rcOk) CopyToBuffer(roomAndTimes, t.roomAndTimes);
        if (t.code == rcOk || t.code == rcNewCard) CopyToBuffer(cardNumberHex, t.numberHex);
        return t.code;
      });
}

// Hands its result over in a file, written only for rcOk. After a failed read an earlier
// GetCardInfo.ini keeps its old values, so the host must look at the code first.
ZV_API int32_t GetCardInfo(void) {
  return OpenWorkClose<int32_t>("GetCardInfo", rcException, true, 300, {.afterClose = 300},
                                [](TCard &card) -> int32_t {
                                  const uint8_t code = card.ReadImage();
                                  if (code == rcOk) {
                                    card.ParseImage();
                                    WriteCardInfo(card, State().settings);
                                  }
                                  // Comes after the file is written, so the beep also means that
                                  // WriteCardInfo did not throw.
                                  BeepBetweenWaits(card, code);
                                  return code;
                                });
}

// The buffer is filled whatever the read reported, so only the code tells whether the number
// belongs to a card read now. CardNumberHex is asked for 4 here, against 8 in ReadCardTexts.
ZV_API uint8_t GetCardNo(char *cardNumberHex) {
  return LinkHolding<uint8_t>("GetCardNo", rcException, cardNumberHex != nullptr, [&](TCard &card) {
    const uint8_t code = card.ReadImage();
    Delay(50);
    // With no card this is still the last card the engine selected.
    CopyToBuffer(cardNumberHex, CardNumberHex(card, 4));
    return code;
  });
}

// Stores 0 for any code but rcOk, a new card included.
ZV_API uint8_t Get_CardNum(int64_t *cardNumber) {
  return OpenWorkClose<uint8_t>("Get_CardNum", rcException, cardNumber != nullptr, 300,
                                {.beforeClose = 300}, [&](TCard &card) {
                                  const uint8_t code = card.ReadImage();
                                  Delay(50);
                                  *cardNumber = code == rcOk ? card.CardNumber : 0;
                                  BeepBetweenWaits(card, code);
                                  return code;
                                });
}

ZV_API uint8_t testpchar(char *buffer) {
  return Export<uint8_t>("testpchar", rcDeviceFailed, [&] {
    if (buffer != nullptr) CopyToBuffer(buffer, std::string(kTestTextLength, 'f'));
    // The same code is returned whether or not a buffer was filled.
    return rcDeviceFailed;
  });
}

}  // extern "C"
