// Exports that issue cards: IssueCard (a JSON request, or only the image for
// category 2), IssueCard2 (a room-and-times text) and IssueData (a tagged
// command for every card type).
#include <cstdio>
#include <cstring>
#include <string>

#include "card/host_formats.h"
#include "common/text.h"
#include "core/card_types.h"
#include "core/messages_gb2312.h"
#include "library/card_session.h"
#include "platform/message.h"
#include "platform/random.h"
#include "platform/widestring.h"

using namespace zv;

namespace {

constexpr int64_t kImageOnlyCategory = 2;
// The card number of an image-only issue is drawn below this.
constexpr uint32_t kImageOnlyNumberBound = 999999999;
// IssueCard2's status byte, added to the type's card_status.
constexpr uint8_t kIssueCard2Status = 33;
constexpr int kIssueCard2Attempts = 4;

// Hands both texts to the host, or neither when memory runs out.
void StoreWideTexts(char16_t **numberOut, std::string_view number, char16_t **hexOut,
                    std::string_view hex) {
  char16_t *numberText = numberOut ? platform::AllocWideString(Gb2312ToUtf16(number)) : nullptr;
  try {
    if (hexOut) *hexOut = platform::AllocWideString(Gb2312ToUtf16(hex));
  } catch (...) {
    platform::FreeWideString(numberText);
    throw;
  }
  if (numberOut) *numberOut = numberText;
}

// Writes the engine's image onto the card ReadImage found with `read` and
// `before`, in up to `attempts` tries. A card whose write failed never
// passes for issued: what it held goes back (TCard::WriteReadCard), and the
// failure's code is returned.
uint8_t WriteNewCard(TCard &card, uint8_t read, const std::array<uint8_t, 32> &before,
                     int attempts = 1) {
  RefuseBlankMark(card);
  return card.WriteReadCard(1, read, before, attempts).code;
}

int32_t IssueImageOnly(const IssueRequest &request, char16_t **cardNumberText,
                       char16_t **cardDataHex) {
  const Settings &settings = State().settings;
  TCard card(settings);
  BuildIssueRequest(card, request);
  char number[16];
  std::snprintf(number, sizeof number, "%08X", platform::RandomBelow(kImageOnlyNumberBound));
  StoreWideTexts(cardNumberText, number, cardDataHex,
                 MaskedImageHex(card.Image, settings.ImageMask));
  return rcOk;
}

int32_t IssueOnCard(const IssueRequest &request, char16_t **cardNumberText,
                    char16_t **cardDataHex) {
  return OpenWorkCloseLocked<int32_t>(0, {}, [&](TCard &card) -> int32_t {
    const uint8_t code = card.ReadImage();
    // Only a blank card is written. A card of ours whose image does not check
    // was torn by a failed write: it holds no data, and issuing it again is
    // how a desk recovers it. One that holds a guest's data is refused with
    // 9, never 0: a new guest must not leave with the previous guest's card.
    if (code == rcOk && card.ImageChecks()) {
      NoteFailure(
          ZV_REASON_CARD,
          "the card already holds this system's data: cancel it first, or lay a blank card");
      return rcAlreadyIssued;
    }
    if (code != rcNewCard && code != rcOk) return code;
    const std::array<uint8_t, 32> before = card.Image;
    BuildIssueRequest(card, request);
    Delay(100);
    const uint8_t written = WriteNewCard(card, code, before);
    StoreWideTexts(cardNumberText, std::to_string(card.CardNumber), cardDataHex,
                   MaskedImageHex(card.Image, 0));
    return written;
  });
}

}  // namespace

extern "C" {

ZV_API int32_t IssueCard(const char16_t *request, char16_t **cardNumberText,
                         char16_t **cardDataHex) {
  if (cardNumberText != nullptr) *cardNumberText = nullptr;
  if (cardDataHex != nullptr) *cardDataHex = nullptr;
  return Export<int32_t>("IssueCard", rcException, [&]() -> int32_t {
    if (request == nullptr) return MissingArgument<int32_t>(rcException);
    const IssueRequest parsed = ParseIssueRequest(request);
    return parsed.category == kImageOnlyCategory
               ? IssueImageOnly(parsed, cardNumberText, cardDataHex)
               : IssueOnCard(parsed, cardNumberText, cardDataHex);
  });
}

ZV_API int32_t IssueCard2(const char *roomAndTimes, uint8_t issueTypeFlag) {
  return LinkHolding<int32_t>(
      "IssueCard2", rcDeviceFailed, roomAndTimes != nullptr, [&](TCard &card) -> int32_t {
        try {
          // The text was a short string: no more than 255 characters count.
          const std::string text(roomAndTimes, strnlen(roomAndTimes, 255));
          const uint8_t code = card.ReadImage();
          if (code != rcOk && code != rcNewCard) return code;
          const std::array<uint8_t, 32> before = card.Image;
          card.CardType = kGuestCard;
          card.TypeCode = 0;
          card.StatusByte = kIssueCard2Status;
          card.SubRoom = 0;
          card.IssueTypeFlag = issueTypeFlag;
          TakeRoomAndTimes(card, text);
          // Bytes BuildImage leaves alone keep what the card held.
          card.BuildImage();
          return WriteNewCard(card, code, before, kIssueCard2Attempts);
        } catch (...) {
          NoteCurrentException();
          platform::ShowMessage(texts::kWriteCardError, texts::kPromptCaption,
                                platform::MessageIcon::kError);
          return rcDeviceFailed;
        }
      });
}

ZV_API int32_t IssueData(const char *command, char *cardNumberHex) {
  const bool argumentsOk = command != nullptr && cardNumberHex != nullptr;
  return LinkHolding<int32_t>("IssueData", rcException, argumentsOk, [&](TCard &card) -> int32_t {
    const uint8_t code = card.ReadImage();
    CopyToBuffer(cardNumberHex, CardNumberHex(card, 8));
    if (code != rcNewCard) return rcAlreadyIssued;
    const std::array<uint8_t, 32> before = card.Image;
    const IssueDataPlan plan = PlanIssueData(card, State().settings, command);
    if (plan.message != nullptr) {
      platform::ShowMessage(plan.message, texts::kPromptCaption, platform::MessageIcon::kWarning);
    }
    if (plan.code != rcOk) return plan.code;
    return WriteNewCard(card, code, before);
  });
}

}  // extern "C"
