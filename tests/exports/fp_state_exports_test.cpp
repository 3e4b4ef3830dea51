// A host that runs with floating-point traps on, as Delphi hosts do:
// invalid operation, overflow and division by zero raise a signal in the
// host. Every export must give its documented result, call the host's
// handler and progress callback with the host's own state, and leave that
// state as it found it.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "register_support.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zvtest::Lp;

constexpr int kHostTraps = FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO;
constexpr double kIn = 45418.5, kOut = 45419.5;  // 2024-05-06 12:00, 2024-05-07 12:00

// Everything of the state a host could see change: traps, rounding, flags,
// and on x86 the control registers themselves (the x87 precision too).
struct FpSeen {
  int traps = 0, round = 0, flags = 0;
  unsigned control = 0, mxcsr = 0;
  bool operator==(const FpSeen &) const = default;
};

FpSeen Now() {
  FpSeen s{fegetexcept(), std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT)};
#if defined(__x86_64__) || defined(__i386__)
  uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  __asm__ __volatile__("stmxcsr %0" : "=m"(s.mxcsr));
  s.control = cw;
#endif
  return s;
}

std::ostream &operator<<(std::ostream &os, const FpSeen &s) {
  return os << "traps " << s.traps << " round " << s.round << " flags " << s.flags << " x87 "
            << std::hex << s.control << " mxcsr " << s.mxcsr << std::dec;
}

class FpStateExports : public zvtest::SimulatedEncoderTest {
 protected:
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    zvtest::CreateRegister();
    WriteSysIni("", zvtest::RegisterSection());
    register_ = std::make_unique<zvtest::Register>();
    register_->AddRoom("101", 1, 2, 3);
    zv_SetMessageHandler(&FpStateExports::OnMessage, this);
    zv_SetProgressCallback(&FpStateExports::OnProgress, this);
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(kHostTraps);
    host_ = Now();
  }

  void TearDown() override {
    std::fesetenv(FE_DFL_ENV);
    ClosePort();
    zv_SetMessageHandler(nullptr, nullptr);
    zv_SetProgressCallback(nullptr, nullptr);
    register_.reset();
    SimulatedEncoderTest::TearDown();
  }

  static void OnMessage(const char *, const char *, int, void *context) {
    auto *self = static_cast<FpStateExports *>(context);
    self->inCallbacks_.push_back(Now());
  }

  static void OnProgress(int32_t, int32_t, int32_t, void *context) {
    static_cast<FpStateExports *>(context)->inCallbacks_.push_back(Now());
  }

  // Each callback saw the host's state.
  void ExpectCallbacksSawTheHost(size_t atLeast) {
    EXPECT_GE(inCallbacks_.size(), atLeast);
    for (const FpSeen &seen : inCallbacks_) EXPECT_EQ(seen, host_);
    inCallbacks_.clear();
  }

  std::unique_ptr<zvtest::Register> register_;
  FpSeen host_;
  std::vector<FpSeen> inCallbacks_;
};

TEST_F(FpStateExports, BatchDatesNoRegisterHoldsFailWithTheHostsStateKept) {
  const Lp room("101"), name("Li"), op("x");
  for (double bad : {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, -1e300}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(MoreCard(room, name, op, 0, 1, bad, kOut), 0);
    EXPECT_EQ(MoreCard(room, name, op, 0, 1, kIn, bad), 0);
    EXPECT_EQ(MoreRoom(room, name, op, 0, bad, kOut), 10);
    EXPECT_EQ(MoreRoom(room, name, op, 0, kIn, bad), 10);
    EXPECT_EQ(Now(), host_);
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(inCallbacks_.empty());
}

TEST_F(FpStateExports, ABatchCallsTheHostWithItsOwnState) {
  PlaceSiteCard({0xC0, 0xDE, 0x00, 0x01});
  EXPECT_EQ(MoreCard(Lp("101"), Lp("Li"), Lp("x"), 0, 1, kIn, kOut), 1);
  EXPECT_EQ(Now(), host_);
  // The prompt and the progress before and after the card.
  ExpectCallbacksSawTheHost(3);
  EXPECT_EQ(register_->Text("select count(*) from issue_card_log"), "1");
}

TEST_F(FpStateExports, IssueReadAndCancelKeepTheHostsState) {
  PlaceSiteCard({0xC0, 0xDE, 0x00, 0x02});
  const char *text = nullptr, *number = nullptr;
  char room[32] = {}, hex[16] = {};
  char16_t *reply = nullptr;
  // Failures first: no link, then a date no card holds (a message).
  EXPECT_EQ(pbReadCard(room, hex), 4);
  EXPECT_EQ(IssueCard2("00100200324050612002405071200", 0), 4);
  EXPECT_EQ(Now(), host_);
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(IssueCard2("00100200324023012002405071200", 0), 4);
  ExpectCallbacksSawTheHost(1);
  EXPECT_EQ(IssueCard2("00100200324050612002405071200", 0), 0);
  EXPECT_EQ(ReadCard2(&text, &number), 0);
  EXPECT_STREQ(text, "00100200324050612002405071200");
  EXPECT_EQ(Now(), host_);
  ClosePort();
  EXPECT_EQ(ReadCard(&reply), 0);
  zv_FreeWideString(reply);
  EXPECT_EQ(CancelCard(), 0);
  EXPECT_EQ(ReadCard(&reply), 7);
  EXPECT_EQ(Now(), host_);
}

}  // namespace
