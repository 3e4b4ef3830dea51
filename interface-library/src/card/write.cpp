// Writing a card: the image and trailer written onto the card that was read,
// the data blocks read back, the trailer's keys proven, and the undo of a
// write that failed.
//
// WriteImage(1) on the card ReadImage read, when all goes well (sector S):
//   02 02 52, 01 03, 01 04           select: the serial number must be the one read
//   04 05 61 S S*4                   authenticate with key B
//   12 09 S*4+1 .., 12 09 S*4+2 ..   the image
//   12 09 S*4+3 ..                   the trailer
//   02 02 52, 01 03, 01 04           the same card again
//   04 05 61 S S*4                   key B as written opens the sector
//   02 08 S*4+1, 02 08 S*4+2         read back: each block as written
//   09 06 60 S K1..K6                key A as written, into the encoder
//   04 05 60 S S*4                   and it opens the sector
//   02 0B 0F                         beep
// Up to the trailer these are the requests of a write without the checks.
// Mode 0 reads back right after the image and beeps.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "card/card.h"
#include "core/card_types.h"
#include "core/failure.h"
#include "link/encoder_link.h"
#include "settings/settings.h"

namespace zv {
namespace {

using ImageBytes = std::array<uint8_t, TCard::kImageSize>;

constexpr const char *kCardChanged = "the card on the encoder was changed";
// Write-backs of the undo after the first look at the card.
constexpr int kUndoTries = 3;

// While it lives, a reply wait of the link that runs out is followed by a
// settling of the link.
class Settling {
 public:
  explicit Settling(TForm_Com &link) : link_(link), was_(link.Settling()) {
    link.SetSettling(true);
  }
  ~Settling() { link_.SetSettling(was_); }
  Settling(const Settling &) = delete;
  Settling &operator=(const Settling &) = delete;

 private:
  TForm_Com &link_;
  bool was_;
};

// The reply to a block write: 0 written (01 00), 4 none came, 1 anything else.
uint8_t WriteResult(const TForm_Com &link) {
  if (!link.FrameComplete()) return rcDeviceFailed;
  return link.Rx(1) == 1 && link.Rx(2) == 0 ? rcOk : rcNoCard;
}

bool Blank(const ImageBytes &image) { return image[0] == TCard::kBlankMark; }

// What a lock may let the card open, from its image.
std::string Opens(const ImageBytes &image) {
  const int type = image[0] / 16;
  const auto n = [&](int byte) { return std::to_string(image[static_cast<size_t>(byte - 1)]); };
  switch (type) {
    case kGuestCard:
    case kRoomCleanerCard:
      return "room " + n(13) + "-" + n(14) + "-" + n(15);
    case kFloorCard:
      return "floor " + n(13) + "-" + n(14);
    case kBuildingCard:
      return "building " + n(13);
    default:
      return "doors as a card of type " + std::to_string(type);
  }
}

// The warning for a card that may hold the image meant.
std::string MayOpen(std::string_view card, const ImageBytes &meant) {
  return std::string(card) + " may open " + Opens(meant) + ": cancel it";
}

// Whether the card left may open what the image meant opens: the host is
// told so by a reason of its own, since the result code cannot say it. A card
// left unknown was sent blocks, so it may hold the image meant.
bool LeftOpening(TCard::Left left, const ImageBytes &meant) {
  return left == TCard::Left::kNewImage || (left == TCard::Left::kUnknown && !Blank(meant));
}

std::string LeftText(TCard::Left left, const ImageBytes &meant) {
  switch (left) {
    case TCard::Left::kOldImage:
      return "the card holds its old image again";
    case TCard::Left::kBlank:
      return "the card is blank";
    case TCard::Left::kNewImage:
      return "the card could not be put back and holds the new image: " +
             MayOpen("the card", meant);
    case TCard::Left::kUnknown:
      if (LeftOpening(left, meant))
        return "the card could not be put back: " + MayOpen("the card", meant);
      return "the card could not be put back and holds neither its old image nor the new one: "
             "lay it on the encoder and issue it again";
  }
  return {};
}

}  // namespace

uint8_t TCard::OpenReadCard() {
  const std::string serial = SerialText;
  const int64_t number = CardNumber;
  cardChanged_ = false;
  // A damaged anticollision reply must not pass for another card, nor
  // another card for the one read: a second select decides.
  for (int look = 0; look < 2; ++look) {
    SerialText.clear();
    const uint8_t selected = SelectCard();
    if (selected != rcOk) {
      SerialText = serial;
      CardNumber = number;
      return selected;
    }
    if (serial.empty() || SerialText == serial) {
      return Authenticate(kKeyB) == 1 ? rcAuthFailed : rcOk;
    }
  }
  const bool answered = !SerialText.empty();
  SerialText = serial;
  CardNumber = number;
  if (!answered) {
    NoteFailure(ZV_REASON_NO_ANSWER,
                "the encoder gave no serial number of the card: nothing was written");
    return rcDeviceFailed;
  }
  cardChanged_ = true;
  NoteFailure(ZV_REASON_CARD, kCardChanged);
  return rcNoCard;
}

uint8_t TCard::WriteImage(uint8_t mode) {
  // Refused before the data blocks are written, not after: a card must not
  // be left with a new image under its old trailer by a caller's slip.
  if (mode > 2) throw Failure(ZV_REASON_ARGUMENT, "WriteImage mode must be 0, 1 or 2");
  TForm_Com &link = Link();
  const Settling settling(link);
  imageSent_ = false;
  CompleteImage();

  uint8_t result = OpenReadCard();
  if (result != rcOk) return result;

  const auto sector = settings().SectorNo;
  const auto first = static_cast<uint8_t>(sector * 4 + 1);
  imageSent_ = true;
  for (uint8_t n = 0; n < 2; ++n) {
    WriteBlock(static_cast<uint8_t>(first + n), &Byte(1 + 16 * n));
    // A refusal ends the write: the encoder has dropped the card's
    // selection. A write whose reply did not come is judged by the read-back.
    if (WriteResult(link) == rcNoCard) return rcNoCard;
  }
  // Type 12 cards carry the site key in the image, so their trailer keeps
  // the transport key A, and the other way round.
  if (CardType == kSiteKeyCard && (mode == 1 || mode == 2)) mode = static_cast<uint8_t>(3 - mode);
  uint8_t trailer = rcOk;
  if (mode != 0) {
    // Whatever the trailer write's reply said, the keys decide: a reply
    // lost on the line does not undo a written trailer, and a refused
    // write leaves keys that do not open the sector (or the card gone).
    trailer = WriteTrailer(mode);
    result = OpenReadCard();
    if (result == rcAuthFailed) {
      NoteFailure(ZV_REASON_CARD,
                  "key B of the trailer written does not open sector " + std::to_string(sector));
      result = rcDeviceFailed;
    }
  }
  // Read back after the trailer too: a write the line sent to another
  // block shows here.
  for (uint8_t n = 0; n < 2 && result == rcOk; ++n) {
    std::array<uint8_t, 16> block{};
    const auto number = static_cast<uint8_t>(first + n);
    if (ReadWholeBlock(number, block, TForm_Com::kReplyPolls, TForm_Com::kReplySliceMs) != rcOk) {
      NoteFailure(ZV_REASON_NO_ANSWER,
                  "block " + std::to_string(number) + " could not be read back after its write");
      result = rcDeviceFailed;
    } else if (!std::equal(block.begin(), block.end(), Image.begin() + 16 * n)) {
      NoteFailure(ZV_REASON_CARD,
                  "block " + std::to_string(number) + " does not read back as it was written");
      result = rcDeviceFailed;
    }
  }
  if (result == rcOk && mode != 0) {
    LoadTrailerKeyA(mode);
    if (Authenticate(kKeyA) != rcOk) {
      NoteFailure(ZV_REASON_CARD,
                  "key A of the trailer written does not open sector " + std::to_string(sector));
      result = rcDeviceFailed;
    }
  }
  if (result != rcOk) return trailer != rcOk && !cardChanged_ ? trailer : result;
  Beep();
  return rcOk;
}

uint8_t TCard::PutBackProtectedBlock(const std::array<uint8_t, 16> &bytes) {
  const uint8_t opened = OpenReadCard();
  if (opened != rcOk) return opened;
  WriteBlock(static_cast<uint8_t>(settings().SectorNo * 4), bytes.data());
  return WriteResult(Link());
}

uint8_t TCard::EraseCard() {
  LayErasedImage();
  return WriteImage(1);
}

uint8_t TCard::WriteBack(uint8_t read, const std::array<uint8_t, kImageSize> &before) {
  if (read != rcOk) return EraseCard();
  Image = before;
  // The trailer too, with the key A of the old image's type: the failed
  // write may have left one that opens no lock, or that of another type.
  struct KeepType {
    int32_t &type;
    const int32_t was;
    ~KeepType() { type = was; }
  } keep{CardType, CardType};
  CardType = before[0] / 16;
  return WriteImage(1);
}

TCard::Left TCard::UndoFailedWrite(uint8_t read,
                                   const std::array<uint8_t, kImageSize> &before) noexcept {
  const ImageBytes meant = Image;
  const int64_t number = CardNumber;
  const std::string serial = SerialText;
  const int32_t type = CardType;
  Left left = Left::kUnknown;
  try {
    const Settling settling(Link());
    // A card of ours gets its image back; any other is erased.
    const bool toBlank = read != rcOk;
    const bool ours = read == rcOk || read == rcNewCard;
    const std::optional<std::array<uint8_t, 16>> protectedBlock = protectedBlock_;
    for (int attempt = 0;; ++attempt) {
      const uint8_t now = ReadImage();
      // Never onto another card laid on the encoder meanwhile, and a card
      // taken away cannot be put back.
      if (SerialText != serial || now == rcNoCard) break;
      if (now == rcNewCard) {
        left = Left::kBlank;
      } else if (now == rcOk && Image == before && !toBlank) {
        left = Left::kOldImage;
      } else if (now == rcOk && Image == meant) {
        left = Left::kNewImage;
      } else {
        left = Left::kUnknown;
      }
      if (left == (toBlank ? Left::kBlank : Left::kOldImage) || attempt == kUndoTries) break;
      if (ours && protectedBlock && protectedBlock_ && protectedBlock_ != protectedBlock) {
        // A block number damaged on the line sent an image block to the
        // protected block, and the card no longer reads as ours: its bytes
        // as read go back first.
        PutBackProtectedBlock(*protectedBlock);
      } else {
        // A card read as another installation's shows no image, so whether
        // the write reached it cannot be seen: it is put back all the same.
        WriteBack(read, before);
      }
      if (cardChanged_) break;
    }
  } catch (...) {
    // The card stays as the failed write left it; the caller's result says so.
  }
  Image = meant;
  CardNumber = number;
  SerialText = serial;
  CardType = type;
  return left;
}

TCard::WriteOutcome TCard::WriteReadCard(uint8_t mode, uint8_t read,
                                         const std::array<uint8_t, kImageSize> &before,
                                         int attempts) {
  WriteOutcome outcome;
  bool sent = false;
  try {
    for (int attempt = 0; attempt < std::max(attempts, 1); ++attempt) {
      outcome.code = WriteImage(mode);
      sent = sent || imageSent_;
      if (outcome.code == rcOk || cardChanged_) break;
    }
  } catch (...) {
    // The link failed midway (an encoder unplugged): what the card holds is
    // told all the same.
    NoteCurrentException();
    sent = sent || imageSent_;
    outcome.code = rcDeviceFailed;
  }
  if (outcome.code == rcOk) return outcome;
  const ImageBytes meant = Image;
  if (cardChanged_) {
    // The card read is no longer on the encoder: nothing can be put back.
    outcome.left = sent ? Left::kUnknown : Left::kOldImage;
    outcome.mayHoldNewImage = sent;
    const bool opening = LeftOpening(outcome.left, meant);
    NoteFailure(opening ? ZV_REASON_CARD_LEFT : ZV_REASON_CARD,
                opening ? std::string(kCardChanged) + ": " + MayOpen("the card taken away", meant)
                        : kCardChanged);
    return outcome;
  }
  const LastFailureRecord why = LastFailure();
  const auto noteWhy = [&](const std::string &left, bool opening = false) {
    NoteFailure(opening                        ? ZV_REASON_CARD_LEFT
                : why.reason == ZV_REASON_NONE ? ZV_REASON_CARD
                                               : why.reason,
                std::string(why.text[0] != '\0' ? why.text : "the card was not written as meant") +
                    "; " + left);
  };
  if (!sent) {
    // No block reached the line: the card holds what it held, and an undo
    // would only write a card that was never written (a foreign one erased).
    noteWhy("nothing was written to the card");
    return outcome;
  }
  outcome.left = UndoFailedWrite(read, before);
  outcome.mayHoldNewImage = outcome.left == Left::kNewImage || outcome.left == Left::kUnknown;
  noteWhy(LeftText(outcome.left, meant), LeftOpening(outcome.left, meant));
  return outcome;
}

}  // namespace zv
