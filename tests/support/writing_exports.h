// The five exports that write cards, each called as a front desk calls it
// for one guest card of room 1-2-3 (MoreCard: one card for register room
// kWritingRoom, building 1, floor 2, room 3), and the fixture that runs them
// against the simulated encoder with the link's test clock. For test
// programs that link the library's internals, zv_sim_fixture and
// zv_register_support.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/test_clock.h"
#include "quiet_link.h"
#include "register_support.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace zvtest {

enum class WritingExport { kIssueCard, kIssueCard2, kIssueData, kCancelCard, kMoreCard };

inline constexpr const char *kWritingRoom = "0101";

inline const char *ExportName(WritingExport e) {
  switch (e) {
    case WritingExport::kIssueCard:
      return "IssueCard";
    case WritingExport::kIssueCard2:
      return "IssueCard2";
    case WritingExport::kIssueData:
      return "IssueData";
    case WritingExport::kCancelCard:
      return "CancelCard";
    case WritingExport::kMoreCard:
      return "MoreCard";
  }
  return "?";
}

// IssueCard2 and IssueData need a link the host opened with pbOpenPort.
inline bool LinkHolding(WritingExport e) {
  return e == WritingExport::kIssueCard2 || e == WritingExport::kIssueData;
}

// What the export returns on success: 0, or MoreCard's one card.
inline int32_t SuccessOf(WritingExport e) { return e == WritingExport::kMoreCard ? 1 : 0; }

// A length-prefixed text of the batch exports.
inline std::string LengthPrefixed(std::string_view text) {
  return static_cast<char>(text.size()) + std::string(text);
}

inline double OleDateOf(int y, unsigned m, unsigned d, int h, int mi) {
  using namespace std::chrono;
  const auto days = sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30};
  return static_cast<double>(days.count()) + (h * 60 + mi) / 1440.0;
}

// Check-in 6 May 2024 12:30, check-out 7 May 2024 12:00.
inline int32_t RunWritingExport(WritingExport e) {
  switch (e) {
    case WritingExport::kIssueCard: {
      const std::string json =
          R"([{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003004",)"
          R"("beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"}])";
      const std::u16string request(json.begin(), json.end());
      return IssueCard(request.c_str(), nullptr, nullptr);
    }
    case WritingExport::kIssueCard2:
      return IssueCard2("00100200324050612302405071200", 0);
    case WritingExport::kIssueData: {
      char number[16];
      return IssueData("T0|R1-2-3|D2405061230|O2405071200", number);
    }
    case WritingExport::kCancelCard:
      return CancelCard();
    case WritingExport::kMoreCard: {
      const std::string room = LengthPrefixed(kWritingRoom), guest = LengthPrefixed("guest"),
                        op = LengthPrefixed("op");
      const auto lp = [](const std::string &t) {
        return reinterpret_cast<const unsigned char *>(t.data());
      };
      return MoreCard(lp(room), lp(guest), lp(op), 0, 1, OleDateOf(2024, 5, 6, 12, 30),
                      OleDateOf(2024, 5, 7, 12, 0));
    }
  }
  return -1;
}

inline constexpr std::array<uint8_t, 4> kWritingSiteKey = {0x21, 0x43, 0x65, 0x07};

// A fresh workdir, simulator and register (with room kWritingRoom), the site
// key kWritingSiteKey, message boxes answered at once, and the link's waits
// ended as soon as the encoder is quiet.
class WritingExportTest : public SimulatedEncoderTest {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    StoreSiteKey(kWritingSiteKey);
    zv_SetMessageHandler([](const char *, const char *, int, void *) {}, nullptr);
    quiet_.emplace(sim());
    CreateRegister();
    register_.emplace();
    register_->AddRoom(kWritingRoom, 1, 2, 3);
  }
  void TearDown() override {
    ClosePort();
    quiet_.reset();
    zv::SetLinkReplyWait(std::chrono::milliseconds(0));
    zv_SetMessageHandler(nullptr, nullptr);
    SimulatedEncoderTest::TearDown();
  }

  // As the desk's day begins: an open-work-close export loads the sector's
  // keys into the encoder; then the host opens the link.
  void OpenHolding() {
    ASSERT_EQ(OpenPort(), 0);
    ClosePort();
    ASSERT_EQ(pbOpenPort(), 0);
  }

  // A blank card of this site.
  zv::sim::Card BlankCard(const zv::sim::Uid &uid) const {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = uid;
    return zv::sim::Card::Mint(options);
  }
  // A blank card issued by IssueCard2 with `roomAndTimes`, as it left the
  // encoder.
  zv::sim::Card GuestCard(const zv::sim::Uid &uid, const char *roomAndTimes) {
    sim().placeCard(BlankCard(uid));
    OpenHolding();
    EXPECT_EQ(IssueCard2(roomAndTimes, 0), 0);
    ClosePort();
    return *sim().card();
  }

  // Lays `card`, opens the link as `e` needs, empties the register's log
  // and the request log.
  void Prepare(WritingExport e, const zv::sim::Card &card) {
    sim().clearFaults();
    ClosePort();
    sim().placeCard(card);
    if (LinkHolding(e)) OpenHolding();
    register_->Exec("delete from issue_card_log; update room set card_num = 0");
    ClearRequests();
  }

  // The card with serial number `uid`: on the encoder, or taken away by a
  // fault.
  std::optional<zv::sim::Card> CardWithUid(const zv::sim::Uid &uid) {
    if (auto c = sim().card(); c && c->uid() == uid) return c;
    if (auto c = sim().removedCard(); c && c->uid() == uid) return c;
    return std::nullopt;
  }

  static std::string LastError() {
    char text[1024] = "";
    zv_GetLastError(text, sizeof text);
    return text;
  }
  static int LastReason() { return zv_GetLastError(nullptr, 0); }

  int64_t Rows() { return register_->Int("select count(*) from issue_card_log"); }

  std::optional<QuietLink> quiet_;
  std::optional<Register> register_;
};

}  // namespace zvtest
