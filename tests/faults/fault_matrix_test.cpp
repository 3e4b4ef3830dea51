// Every fault of the simulated encoder at every request position of the
// exports that write cards: IssueCard, IssueCard2, IssueData, CancelCard and
// MoreCard (one card), each against a fresh card.
//
// The rule a front desk relies on, counted over every run (each count 0):
// - false successes: a success only when the card holds what was meant,
//   image and trailer (and, for MoreCard, exactly one register row);
// - torn cards reported as success;
// - swapped cards written: a card laid on the encoder after the export read
//   its card is never written;
// - register rows out of step (MoreCard): a card that opens the room has its
//   row, a card that does not has none (unless the card was out of reach and
//   the desk was told it may open the room);
// - failures that leave a card opening the room without saying so: any
//   other failure leaves the card untouched, put back, or not valid (a valid
//   card is one a lock opens, a whole image, not blank, check byte right,
//   site-key bytes 30-31, under the site key A).
//
// A fault that leaves a reply incomplete would cost the whole reply wait; the
// link's test clock ends a wait as soon as the encoder is quiet instead, and
// for a reply held back past the wait it shortens the wait itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "writing_exports.h"

namespace zvtest {
namespace {

using zv::sim::Card;
using zv::sim::Fault;
using Image = std::array<uint8_t, 32>;

constexpr zv::sim::Uid kUid = {0x4A, 0x5B, 0x6C, 0x7D};
// The card a swap lays on the encoder instead.
constexpr zv::sim::Uid kOtherUid = {0x0F, 0x1E, 0x2D, 0x3C};
// The reply wait while a reply is held back, and how late it comes: past the
// wait, within the settling after it.
constexpr auto kShortWait = std::chrono::milliseconds(100);
constexpr auto kLateBy = std::chrono::milliseconds(150);
// A reply that straddles the end of the wait: its length byte within it,
// its status byte alone after it, the rest later, all within the settling.
constexpr auto kStraddleFrom = std::chrono::milliseconds(75);
constexpr auto kStraddleGap = std::chrono::milliseconds(50);
constexpr auto kUnpluggedFor = std::chrono::milliseconds(30);
constexpr int kImageBlock = 45;
using Export = WritingExport;

// The card a swap lays on the encoder.
enum class Swap { kNone, kBlankCard, kGuestCard };

struct FaultCase {
  const char *name;
  Fault fault;
  // The requests the fault can act on (default: every one).
  std::function<bool(const std::vector<uint8_t> &)> appliesTo;
  Swap swap = Swap::kNone;
  // A second fault on the same request.
  std::optional<Fault> with = std::nullopt;
};

bool IsAuthentication(const std::vector<uint8_t> &r) { return r.size() > 1 && r[1] == 0x05; }
bool IsBlockWrite(const std::vector<uint8_t> &r) { return r.size() == 19 && r[1] == 0x09; }

std::vector<FaultCase> FaultCases() {
  Fault silentOnce = Fault::Silent(1);
  Fault silentOn = Fault::Silent();
  Fault removed{.kind = Fault::Kind::RemoveCard};
  return {
      {"SilentOnce", silentOnce, nullptr},
      {"SilentFromThenOn", silentOn, nullptr},
      {"DroppedReply", Fault::DropReplies(1), nullptr},
      {"TrailingBytes", Fault::Trailing(2), nullptr},
      {"BadStatus", Fault::Status(0x10), nullptr},
      {"Noise", Fault::Noise(3), nullptr},
      {"RefusedAuthentication", Fault::RefuseAuth(), IsAuthentication},
      {"CardRemoved", removed, nullptr},
      {"TornWrite", Fault::TornWrite(Fault::Tear::Mixed), IsBlockWrite},
      {"CorruptedReply", Fault::Corrupt(1, 0xFF), nullptr},
      {"TornWriteKeepingOldBytes", Fault::TornWrite(Fault::Tear::Old), IsBlockWrite},
      {"TornWriteTakingNewBytes", Fault::TornWrite(Fault::Tear::New), IsBlockWrite},
      {"SwappedForABlankCard",
       Fault::SwapCard(Card::Blank(zv::sim::CardKind::Classic1K, kOtherUid)), nullptr,
       Swap::kBlankCard},
      {"SwappedForAGuestCard",
       Fault::SwapCard(Card::Blank(zv::sim::CardKind::Classic1K, kOtherUid)), nullptr,
       Swap::kGuestCard},
      // The last byte (a key B byte of the trailer, the last image byte), the
      // block or sector byte, the first data or key A byte.
      {"GarbledLastByte", Fault::Garble(), nullptr},
      {"GarbledBlockByte", Fault::Garble(2), nullptr},
      {"GarbledFirstDataByte", Fault::Garble(3), nullptr},
      {"ReplyPastTheWait", Fault::Delay(kLateBy), nullptr},
      {"ReplyStraddlingTheWait", Fault::Delay(kStraddleFrom), nullptr, Swap::kNone,
       Fault::SplitRepliesAfter({1, 2}, kStraddleGap)},
      {"CorruptedReplyData", Fault::Corrupt(3, 0x01), nullptr},
      {"Unplugged", Fault::Unplug(kUnpluggedFor), nullptr},
  };
}

// What went wrong in the runs of one export and fault, by kind.
struct Counts {
  int falseSuccesses = 0;
  int tornSuccesses = 0;
  int swappedWritten = 0;
  int rowsOutOfStep = 0;
  int unwarnedOpeningCards = 0;
};

class FaultMatrix : public WritingExportTest,
                    public testing::WithParamInterface<std::tuple<Export, int>> {
 protected:
  Export which() const { return std::get<0>(GetParam()); }

  // The card the export starts from: blank for the issues, a guest card
  // written by IssueCard for CancelCard.
  Card StartCard() {
    if (!startCard_) {
      Card blank = PlaceSiteCard(kUid);
      startCard_ = blank;
      if (which() == Export::kCancelCard) {
        EXPECT_EQ(RunExport(Export::kIssueCard), 0);
        startCard_ = *sim().card();
      }
    }
    return *startCard_;
  }

  // The card a swap lays on the encoder: a blank card of this site, or one
  // issued for another room.
  std::optional<Card> SwapCardFor(Swap swap) {
    if (swap == Swap::kNone) return std::nullopt;
    if (swap == Swap::kBlankCard) return BlankCard(kOtherUid);
    return GuestCard(kOtherUid, "00900900924050612302405071200");
  }

  int32_t RunExport(Export e) { return RunWritingExport(e); }
  void Prepare(const Card &card) { WritingExportTest::Prepare(which(), card); }

  // After a run that reached request `n` of an unplugging fault: until the
  // encoder is back.
  void AwaitReplug(size_t n) {
    if (sim().requests().size() < n) return;
    ASSERT_TRUE(sim().waitForLog(
        [](const std::vector<zv::sim::LogEntry> &log) {
          return std::any_of(log.begin(), log.end(), [](const zv::sim::LogEntry &e) {
            return e.kind == zv::sim::LogEntry::Kind::Event &&
                   e.note.starts_with("encoder plugged back in");
          });
        },
        std::chrono::seconds(5)));
    QuietLink::Resync(sim());
  }

  bool OnEncoder(const zv::sim::Uid &uid) {
    const auto c = sim().card();
    return c && c->uid() == uid;
  }

  static Image ImageOf(const Card &card) {
    Image image{};
    const auto first = card.block(kImageBlock), second = card.block(kImageBlock + 1);
    std::copy(first.begin(), first.end(), image.begin());
    std::copy(second.begin(), second.end(), image.begin() + 16);
    return image;
  }

  static bool ImageChecks(const Image &image) {
    uint8_t check = 0;
    for (int i = 0; i < 31; ++i) check ^= image[static_cast<size_t>(i)];
    return image[31] == check;
  }

  // A card a lock of this site opens.
  static bool Valid(const Card &card) {
    const Image image = ImageOf(card);
    const zv::sim::Key siteA = {kWritingSiteKey[0], kWritingSiteKey[1], kWritingSiteKey[2],
                                kWritingSiteKey[0], kWritingSiteKey[1], kWritingSiteKey[2]};
    return image[0] != 0xFF && ImageChecks(image) && image[29] == kWritingSiteKey[1] &&
           image[30] == kWritingSiteKey[2] && card.keyA(11) == siteA;
  }

  std::optional<Card> startCard_;
};

TEST_P(FaultMatrix, NoSuccessForACardNotFullyWritten) {
  const Export e = which();
  const FaultCase fc = FaultCases()[static_cast<size_t>(std::get<1>(GetParam()))];
  const Card start = StartCard();
  const std::optional<Card> swapCard = SwapCardFor(fc.swap);

  // The run without a fault: what success looks like, and the requests.
  Prepare(start);
  const int32_t clean = RunExport(e);
  const int32_t success = SuccessOf(e);
  ASSERT_EQ(clean, success);
  const std::vector<std::vector<uint8_t>> requests = Requests();
  const Card done = *CardWithUid(kUid);
  const Image written = ImageOf(done);
  const auto trailer = done.block(kImageBlock + 2);
  ASSERT_EQ(Valid(done), e != Export::kCancelCard);
  if (e == Export::kMoreCard) {
    ASSERT_EQ(Rows(), 1);
  }
  // The first request of the card's read: a card laid before it is the one
  // the export reads, and may write.
  const auto readStart = static_cast<size_t>(
      std::find(requests.begin(), requests.end(), std::vector<uint8_t>{0x02, 0x02, 0x52}) -
      requests.begin());
  if (fc.fault.kind == Fault::Kind::DelayReply) zv::SetLinkReplyWait(kShortWait);

  Counts counts;
  int checked = 0;
  for (size_t p = 0; p < requests.size(); ++p) {
    if (fc.appliesTo && !fc.appliesTo(requests[p])) continue;
    if (swapCard && p <= readStart) continue;
    SCOPED_TRACE(std::string(ExportName(e)) + " with " + fc.name + " at request " +
                 std::to_string(p + 1) + " (" + Hex(requests[p]) + ")");
    Prepare(start);
    const Fault fault = swapCard ? Fault::SwapCard(*swapCard) : fc.fault;
    sim().injectFault(fault.atRequest(static_cast<int>(p) + 1));
    if (fc.with) sim().injectFault(fc.with->atRequest(static_cast<int>(p) + 1));
    const int32_t result = RunExport(e);
    const std::string reason = LastError();
    const int reasonCode = LastReason();
    sim().clearFaults();
    ClosePort();
    if (fc.fault.kind == Fault::Kind::Unplug) AwaitReplug(p + 1);
    const std::optional<Card> ours = CardWithUid(kUid);
    ASSERT_TRUE(ours) << "the export's card is nowhere";
    const Card &after = *ours;
    const Image image = ImageOf(after);
    const bool onEncoder = OnEncoder(kUid);
    // The desk was told that the card may open the room.
    const bool warned = reason.find("may open room") != std::string::npos;
    // and said so in the reason, which a host reads without parsing text.
    EXPECT_EQ(reasonCode == ZV_REASON_CARD_LEFT, warned) << reason;
    ++checked;

    if (swapCard) {
      const std::optional<Card> other = CardWithUid(kOtherUid);
      if (other && other->bytes() != swapCard->bytes()) {
        ++counts.swappedWritten;
        ADD_FAILURE() << "a card laid on the encoder after the read was written";
      }
    }
    if (result == success) {
      bool whole = after.block(kImageBlock + 2) == trailer;
      if (e == Export::kCancelCard) {
        whole = whole && image == written;
      } else if (e == Export::kMoreCard) {
        // The bytes the batch lays (type, times, place, loss: 1-19) and
        // the check byte make the card. The rest it keeps from what it
        // read: a damaged serial or protected-block reply makes the card
        // read as another installation's, whose image is not read, so the
        // batch keeps the previous image's bytes there, as the format
        // gives it. A real foreign card is written the same way.
        whole = whole && Valid(after) &&
                Hex(std::span(image).first(19)) == Hex(std::span(written).first(19));
      } else {
        whole = whole && Valid(after) && image == written;
      }
      if (!whole) {
        ++counts.falseSuccesses;
        ADD_FAILURE() << "success on a card not fully written: " << Hex(image);
      }
      const bool tornAway = fc.fault.kind == Fault::Kind::TornWrite && !onEncoder;
      if (!ImageChecks(image) || tornAway) {
        ++counts.tornSuccesses;
        ADD_FAILURE() << "success on a torn card";
      }
    } else if (e == Export::kCancelCard) {
      if (after.bytes() != start.bytes() && Valid(after) && !warned) {
        ++counts.unwarnedOpeningCards;
        ADD_FAILURE() << "a failed cancel left a changed card that still opens: " << reason;
      }
    } else if (Valid(after) && !warned) {
      ++counts.unwarnedOpeningCards;
      ADD_FAILURE() << "a failure result on a card that opens the room, and no word of it: "
                    << reason;
    }
    if (e == Export::kMoreCard) {
      const int64_t rows = Rows();
      const bool inStep =
          result == success || Valid(after) ? rows == 1 : rows == 0 || (warned && rows == 1);
      if (!inStep) {
        ++counts.rowsOutOfStep;
        ADD_FAILURE() << rows << " register rows for a card that "
                      << (Valid(after) ? "opens" : "does not open") << " the room (result "
                      << result << ", " << reason << ")";
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(counts.falseSuccesses, 0);
  EXPECT_EQ(counts.tornSuccesses, 0);
  EXPECT_EQ(counts.swappedWritten, 0);
  EXPECT_EQ(counts.rowsOutOfStep, 0);
  EXPECT_EQ(counts.unwarnedOpeningCards, 0);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Export, int>> &info) {
  return std::string(ExportName(std::get<0>(info.param))) + "_" +
         FaultCases()[static_cast<size_t>(std::get<1>(info.param))].name;
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix,
                         testing::Combine(testing::Values(Export::kIssueCard, Export::kIssueCard2,
                                                          Export::kIssueData, Export::kCancelCard,
                                                          Export::kMoreCard),
                                          testing::Range(0, static_cast<int>(FaultCases().size()))),
                         CaseName);

}  // namespace
}  // namespace zvtest
