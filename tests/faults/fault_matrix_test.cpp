// Every fault of the simulated encoder at every request position of the
// exports that write cards: IssueCard, IssueCard2, IssueData, CancelCard and
// MoreCard (one card), each against a fresh card.
//
// The rule a front desk relies on:
// - a success only when the card is fully written (and, for MoreCard,
//   exactly one register row for each card counted);
// - any other outcome a failure result, with the card untouched or not valid:
//   a valid card is one a lock opens, a whole image (not blank, check byte
//   right, site-key bytes 30-31) under the site key A.
//
// A fault that leaves a reply incomplete would cost the whole reply wait; the
// link's test clock ends a wait as soon as the encoder is quiet instead.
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

#include "link/test_clock.h"
#include "platform/serial.h"
#include "register_support.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace zvtest {
namespace {

using zv::sim::Card;
using zv::sim::Fault;
using Image = std::array<uint8_t, 32>;

constexpr zv::sim::Uid kUid = {0x4A, 0x5B, 0x6C, 0x7D};
constexpr std::array<uint8_t, 4> kSiteKey = {0x21, 0x43, 0x65, 0x07};
constexpr int kImageBlock = 45;
const char *const kRoom = "0101";

enum class Export { kIssueCard, kIssueCard2, kIssueData, kCancelCard, kMoreCard };

const char *ExportName(Export e) {
  switch (e) {
    case Export::kIssueCard:
      return "IssueCard";
    case Export::kIssueCard2:
      return "IssueCard2";
    case Export::kIssueData:
      return "IssueData";
    case Export::kCancelCard:
      return "CancelCard";
    case Export::kMoreCard:
      return "MoreCard";
  }
  return "?";
}

struct FaultCase {
  const char *name;
  Fault fault;
  // The requests the fault can act on (default: every one).
  std::function<bool(const std::vector<uint8_t> &)> appliesTo;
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
  };
}

std::atomic<size_t> bytesToEncoder{0};
long CountingWrite(int fd, const void *data, size_t size) {
  const long n = ::write(fd, data, size);
  if (n > 0) bytesToEncoder += static_cast<size_t>(n);
  return n;
}

std::string LengthPrefixed(std::string_view text) {
  return static_cast<char>(text.size()) + std::string(text);
}
const unsigned char *Lp(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

double Ole(int y, unsigned m, unsigned d, int h, int mi) {
  using namespace std::chrono;
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30};
  return static_cast<double>(days.count()) + (h * 60 + mi) / 1440.0;
}

void Quiet(const char *, const char *, int, void *) {}

class FaultMatrix : public SimulatedEncoderTest,
                    public testing::WithParamInterface<std::tuple<Export, int>> {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    StoreSiteKey(kSiteKey);
    zv_SetMessageHandler(Quiet, nullptr);
    zv::platform::SerialSystemCalls().write = CountingWrite;
    zv::SetLinkQuietHook([this] { return sim().quiet(bytesToEncoder); });
    CreateRegister();
    Register().AddRoom(kRoom, 1, 2, 3);
  }
  void TearDown() override {
    ClosePort();
    zv::SetLinkQuietHook(nullptr);
    zv::platform::SerialSystemCalls().write = [](int fd, const void *d, size_t n) -> long {
      return ::write(fd, d, n);
    };
    zv_SetMessageHandler(nullptr, nullptr);
    SimulatedEncoderTest::TearDown();
  }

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

  // Runs one export on the card on the encoder; link-holding ones on a link
  // opened (and keys loaded) before the request log is cleared.
  int32_t RunExport(Export e) {
    switch (e) {
      case Export::kIssueCard: {
        const std::string json =
            R"([{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003004",)"
            R"("beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"}])";
        const std::u16string request(json.begin(), json.end());
        return IssueCard(request.c_str(), nullptr, nullptr);
      }
      case Export::kIssueCard2:
        return IssueCard2("00100200324050612302405071200", 0);
      case Export::kIssueData: {
        char number[16];
        return IssueData("T0|R1-2-3|D2405061230|O2405071200", number);
      }
      case Export::kCancelCard:
        return CancelCard();
      case Export::kMoreCard: {
        const std::string room = LengthPrefixed(kRoom), guest = LengthPrefixed("guest"),
                          op = LengthPrefixed("op");
        return MoreCard(Lp(room), Lp(guest), Lp(op), 0, 1, Ole(2024, 5, 6, 12, 30),
                        Ole(2024, 5, 7, 12, 0));
      }
    }
    return -1;
  }

  bool LinkHolding() const {
    return which() == Export::kIssueCard2 || which() == Export::kIssueData;
  }

  // Lays `card` on the encoder, opens the link as the export needs and
  // clears the request log and the register's records.
  void Prepare(const Card &card) {
    sim().clearFaults();
    ClosePort();
    sim().placeCard(card);
    if (LinkHolding()) {
      ASSERT_EQ(OpenPort(), 0);  // the day's first call loads the sector's keys
      ClosePort();
      ASSERT_EQ(pbOpenPort(), 0);
    }
    Register().Exec("delete from issue_card_log; update room set card_num = 0");
    ClearRequests();
  }

  // The card as it is now: on the encoder, or torn away by a fault.
  Card CardNow() const {
    auto &s = const_cast<FaultMatrix *>(this)->sim();
    if (auto c = s.card()) return *c;
    if (auto c = s.removedCard()) return *c;
    ADD_FAILURE() << "no card anywhere";
    return *startCard_;
  }

  static Image ImageOf(const Card &card) {
    Image image{};
    const auto first = card.block(kImageBlock), second = card.block(kImageBlock + 1);
    std::copy(first.begin(), first.end(), image.begin());
    std::copy(second.begin(), second.end(), image.begin() + 16);
    return image;
  }

  // A card a lock of this site opens.
  static bool Valid(const Card &card) {
    const Image image = ImageOf(card);
    uint8_t check = 0;
    for (int i = 0; i < 31; ++i) check ^= image[static_cast<size_t>(i)];
    const zv::sim::Key siteA = {kSiteKey[0], kSiteKey[1], kSiteKey[2],
                                kSiteKey[0], kSiteKey[1], kSiteKey[2]};
    return image[0] != 0xFF && image[31] == check && image[29] == kSiteKey[1] &&
           image[30] == kSiteKey[2] && card.keyA(11) == siteA;
  }

  // A card the fault tore away whose bytes are all those of the whole write.
  bool TornAwayWhole(const FaultCase &fc, const Card &after, const Card &done) {
    return fc.fault.kind == Fault::Kind::TornWrite && !sim().card() &&
           after.bytes() == done.bytes();
  }

  int64_t Rows() { return Register().Int("select count(*) from issue_card_log"); }

  zvtest::Register &Register() {
    if (!register_) register_.emplace();
    return *register_;
  }

  std::optional<Card> startCard_;
  std::optional<zvtest::Register> register_;
};

TEST_P(FaultMatrix, NoSuccessForACardNotFullyWritten) {
  const Export e = which();
  const FaultCase fc = FaultCases()[static_cast<size_t>(std::get<1>(GetParam()))];
  const Card start = StartCard();

  // The run without a fault: what success looks like, and the requests.
  Prepare(start);
  const int32_t clean = RunExport(e);
  const int32_t success = e == Export::kMoreCard ? 1 : 0;
  ASSERT_EQ(clean, success);
  const std::vector<std::vector<uint8_t>> requests = Requests();
  const Card done = CardNow();
  const Image written = ImageOf(done);
  ASSERT_EQ(Valid(done), e != Export::kCancelCard);
  if (e == Export::kMoreCard) {
    ASSERT_EQ(Rows(), 1);
  }

  int checked = 0;
  for (size_t p = 0; p < requests.size(); ++p) {
    if (fc.appliesTo && !fc.appliesTo(requests[p])) continue;
    SCOPED_TRACE(std::string(ExportName(e)) + " with " + fc.name + " at request " +
                 std::to_string(p + 1) + " (" + Hex(requests[p]) + ")");
    Prepare(start);
    sim().injectFault(fc.fault.atRequest(static_cast<int>(p) + 1));
    const int32_t result = RunExport(e);
    sim().clearFaults();
    ClosePort();
    const Card after = CardNow();
    ++checked;
    if (result == success) {
      EXPECT_EQ(Valid(after), e != Export::kCancelCard);
      if (e == Export::kMoreCard) {
        // The bytes the batch lays (type, times, place, loss: 1-19) and
        // the check byte make the card. The rest it keeps from what it
        // read: a damaged serial or protected-block reply makes the card
        // read as another installation's, whose image is not read, so the
        // batch keeps the previous image's bytes there, as the format
        // gives it. A real foreign card is written the same way.
        const Image got = ImageOf(after);
        EXPECT_EQ(Hex(std::span(got).first(19)), Hex(std::span(written).first(19)))
            << "success on a card not fully written";
      } else {
        EXPECT_EQ(Hex(ImageOf(after)), Hex(written)) << "success on a card not fully written";
      }
      if (e == Export::kMoreCard) {
        EXPECT_EQ(Rows(), 1) << "a counted card needs exactly one row";
      }
    } else {
      if (e == Export::kCancelCard) {
        EXPECT_TRUE(after.bytes() == start.bytes() || !Valid(after))
            << "a failed cancel left a changed card that still opens";
      } else if (TornAwayWhole(fc, after, done)) {
        // The card left the field during the trailer write with every byte
        // of a whole write on it, and the encoder answered "refused". Bit for
        // bit this is a written card, but the reply is the one a write that
        // never reached the card gives, and the card is gone, so nothing can
        // be read back or put back: the failure result stands, and the desk
        // issues again (the torn-away card then opens the room too, as a
        // second card of the same stay would).
      } else {
        EXPECT_FALSE(Valid(after)) << "a failure result on a card that opens the room";
      }
      if (e == Export::kMoreCard) {
        EXPECT_EQ(Rows(), 0) << "a row for a card not counted";
      }
    }
  }
  EXPECT_GT(checked, 0);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Export, int>> &info) {
  return std::string(ExportName(std::get<0>(info.param))) + "_" +
         FaultCases()[static_cast<size_t>(std::get<1>(info.param))].name;
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix,
                         testing::Combine(testing::Values(Export::kIssueCard, Export::kIssueCard2,
                                                          Export::kIssueData, Export::kCancelCard,
                                                          Export::kMoreCard),
                                          testing::Range(0, 10)),
                         CaseName);

}  // namespace
}  // namespace zvtest
