// StarStocket, StopStocket and the service they run, through the C ABI of the
// built library, against the simulated encoder and real TCP clients on
// loopback, as a host and its peers use them.
//
// beep() tells whether the link is open: the simulator always answers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "socket_client.h"
#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zv::sim::LogEntry;
using zvtest::TcpClient;

using zvtest::kCardInfo;
// Starts the service on a port the system picks, talks to it over TCP, and watches the encoder's
// request log to see what reached the link. The service and the host's exports share one link:
// starting opens it, a "?" probe leaves it closed, and stopping the service does not close it. A
// new start is refused while the link is open, so a host calls ClosePort between StopStocket and
// the next StarStocket. Many cases clear the request log first, so that what they find there comes
// from the step under test.
constexpr auto kSafetyLimit = std::chrono::seconds(60);

// The command is the second byte; the size check keeps shorter entries from being read past their
// end.
bool IsRequest(const LogEntry &e, uint8_t command) {
  return e.kind == LogEntry::Kind::Received && e.bytes.size() >= 2 && e.bytes[1] == command;
}

class SocketExports : public zvtest::SimulatedEncoderTest {
 protected:
  static constexpr uint8_t kIdentify = 0x0E;
  static constexpr uint8_t kBuzzer = 0x0B;

  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    WriteSysIni("", kLoopbackOnly);
  }

  // The service stops first, so no probe can reopen the link after ClosePort. The simulator goes
  // last because both calls may still need it.
  void TearDown() override {
    StopStocket();
    ClosePort();
    SimulatedEncoderTest::TearDown();
  }

  static uint16_t ServicePort() {
    const int32_t port = zv_GetSocketPort();
    EXPECT_GT(port, 0);
    return static_cast<uint16_t>(port);
  }

  static std::string Ask(std::string_view request, size_t replySize) {
    TcpClient client(ServicePort());
    return client.Ask(request, replySize);
  }

  // On an open link this sends the encoder a request of its own, so a case that expects an empty
  // log has to look at the log before asking.
  static bool LinkOpen() { return beep() == 1; }

  // StarStocket opens the link without loading the card keys; OpenPort does.
  static void LoadKeysIntoTheEncoder() {
    ASSERT_EQ(initconnect(), 1);
    ASSERT_EQ(OpenPort(), 0);
    ClosePort();
  }

  static constexpr std::string_view kLoopbackOnly = "[socket]\naddress=127.0.0.1\n";
};

TEST_F(SocketExports, StartOpensTheLinkAndServes) {
  ASSERT_EQ(StarStocket(0), 0);
  EXPECT_TRUE(LinkOpen());
  EXPECT_EQ(Ask("I|T5|R0101", 2), "00");
  EXPECT_EQ(Ask("I|Tx", 2), "0A");
  EXPECT_EQ(Ask("E", kCardInfo.size()), kCardInfo);
  // Opened as pbOpenPort opens: identified, and no keys loaded.
  const auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(zvtest::Hex(requests.front()), "01 0E");
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto &r) { return r.size() >= 2 && r[1] == 0x06; }));
}

TEST_F(SocketExports, ProbeAnswersThenLeavesTheLinkClosed) {
  ASSERT_EQ(StarStocket(0), 0);
  ClearRequests();
  TcpClient client(ServicePort());
  EXPECT_EQ(client.Ask("  ?\r\n", 2), "OK");
  // The probe finished under the library-wide lock before beep got it.
  EXPECT_FALSE(LinkOpen());
  const auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(zvtest::Hex(requests.front()), "01 0E") << "the probe opened the link afresh";
  // With the link already closed it is opened and closed all the same.
  ClearRequests();
  EXPECT_EQ(client.Ask("?", 2), "OK");
  EXPECT_FALSE(LinkOpen());
  EXPECT_FALSE(Requests().empty());
  // The same connection still gets answers after two probes: they closed the link to the encoder,
  // not the service.
  EXPECT_EQ(client.Ask("I|T1", 2), "00");
}

TEST_F(SocketExports, StartRefusedWhileTheLinkIsOpen) {
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(StarStocket(0), 4);
  EXPECT_EQ(zv_GetSocketPort(), -1);
  EXPECT_TRUE(LinkOpen());
  EXPECT_EQ(StopStocket(), 1);
}

TEST_F(SocketExports, StopWithoutServiceFails) {
  EXPECT_EQ(StopStocket(), 1);
  ASSERT_EQ(StarStocket(0), 0);
  EXPECT_EQ(StopStocket(), 0);
  EXPECT_EQ(StopStocket(), 1);
}

TEST_F(SocketExports, StopClosesConnectionsAndLeavesTheLink) {
  ASSERT_EQ(StarStocket(0), 0);
  const uint16_t port = ServicePort();
  TcpClient client(port);
  EXPECT_EQ(client.Ask("I|T1", 2), "00");
  EXPECT_EQ(StopStocket(), 0);
  EXPECT_TRUE(client.ClosedByServer());
  EXPECT_EQ(zv_GetSocketPort(), -1);
  EXPECT_TRUE(LinkOpen());
  EXPECT_EQ(StarStocket(port), 4) << "StopStocket left the link open";
  ClosePort();
  // The server closed the client's connection itself, so the port may still be in TIME_WAIT when
  // it is bound again.
  ASSERT_EQ(StarStocket(port), 0) << "the same port again";
  EXPECT_EQ(zv_GetSocketPort(), port);
  EXPECT_EQ(Ask("I|T1", 2), "00");
}

TEST_F(SocketExports, SecondStartWhileServingChangesNothing) {
  ASSERT_EQ(StarStocket(0), 0);
  const uint16_t port = ServicePort();
  // The probe closes the link beforehand. With it open, a second start that wrongly opened the
  // link could not be told from one that left it alone.
  EXPECT_EQ(Ask("?", 2), "OK");
  ASSERT_FALSE(LinkOpen());
  ClearRequests();
  EXPECT_EQ(StarStocket(0), 5);
  EXPECT_TRUE(Requests().empty()) << "the link was not touched";
  EXPECT_FALSE(LinkOpen());
  EXPECT_EQ(zv_GetSocketPort(), port);
  EXPECT_EQ(Ask("E", kCardInfo.size()), kCardInfo);
}

TEST_F(SocketExports, FailedListenLeavesTheLinkOpen) {
  zvtest::PortHolder taken;
  struct Case {
    const char *id;
    int32_t port;
    std::string_view socketSection;
  };
  // The numbers out of range would turn into usable ports if cut to 16 bits: 65536 and INT32_MIN
  // become 0, which means any free port, and -1 becomes 65535.
  const Case cases[] = {
      {"port-taken", taken.port(), kLoopbackOnly},
      {"port-negative", -1, kLoopbackOnly},
      {"port-too-large", 65536, kLoopbackOnly},
      {"port-int-min", INT32_MIN, kLoopbackOnly},
      {"address-not-literal", 0, "[socket]\naddress=localhost\n"},
  };
  for (const Case &c : cases) {
    WriteSysIni("", c.socketSection);
    // The link is opened before listening is tried, and a failed listen does not close it again.
    // That is why the next start returns 4 and not 5.
    EXPECT_EQ(StarStocket(c.port), 5) << c.id;
    EXPECT_EQ(zv_GetSocketPort(), -1) << c.id;
    EXPECT_TRUE(LinkOpen()) << c.id;
    EXPECT_EQ(StarStocket(0), 4) << c.id << ": ClosePort comes first";
    ClosePort();
  }
  WriteSysIni("", kLoopbackOnly);
  EXPECT_EQ(StarStocket(0), 0);
}

TEST_F(SocketExports, FailedLinkStartsNothing) {
  struct Case {
    const char *id;
    std::function<void()> breakLink;
  };
  const Case cases[] = {
      {"registry-value-not-a-number",
       [&] { zvtest::WriteFile(workdir_.registryFile(), "[Class]\n10=x\n11=1\n12=1\n13=1\n"); }},
      {"device-gone", [&] { sim().stop(); }},
  };
  for (const Case &c : cases) {
    c.breakLink();
    // The result is the same 5 as for a failed listen; the closed link is what tells the two
    // apart.
    EXPECT_EQ(StarStocket(0), 5) << c.id;
    EXPECT_EQ(zv_GetSocketPort(), -1) << c.id;
    EXPECT_FALSE(LinkOpen()) << c.id;
    EXPECT_EQ(StopStocket(), 1) << c.id;
  }
}

TEST_F(SocketExports, ProbeDuringAnExportWaitsForIt) {
  ASSERT_EQ(StarStocket(0), 0);
  TcpClient client(ServicePort());
  ClearRequests();
  // The buzzer's answer comes late: beep() holds the lock and waits for it.
  sim().setProcessingTime(std::chrono::milliseconds(300));
  uint8_t beeped = 0;
  std::thread exportThread([&] { beeped = beep(); });
  // Once the buzzer request has arrived, beep() is inside the library and holds the lock, so the
  // probe sent below must queue behind it. The delay is taken back here so that it does not slow
  // the probe's own requests.
  ASSERT_TRUE(sim().waitForRequests(1, kSafetyLimit));
  sim().setProcessingTime(std::chrono::microseconds(0));
  client.Send("?");
  EXPECT_EQ(client.Receive(2), "OK");
  exportThread.join();
  EXPECT_EQ(beeped, 1) << "the link stayed open under the waiting export";
  EXPECT_FALSE(LinkOpen());

  // The encoder answered the buzzer before the probe's open spoke to it.
  const auto log = sim().requestLog();
  const auto buzzer =
      std::find_if(log.begin(), log.end(), [](auto &e) { return IsRequest(e, kBuzzer); });
  ASSERT_NE(buzzer, log.end());
  // If no answer were logged, this would be the end of the log, which lies behind the identify
  // request, and the comparison below would fail as it should.
  const auto answer =
      std::find_if(buzzer, log.end(), [](auto &e) { return e.kind == LogEntry::Kind::Sent; });
  const auto identify =
      std::find_if(buzzer, log.end(), [](auto &e) { return IsRequest(e, kIdentify); });
  ASSERT_NE(identify, log.end());
  EXPECT_LT(answer - log.begin(), identify - log.begin());
}

TEST_F(SocketExports, ProbesAndExportsTakeTurns) {
  ASSERT_EQ(StarStocket(0), 0);
  // The results are ignored on purpose: a probe may close the link between pbOpenPort and beep, so
  // beep can rightly find none.
  std::thread host([] {
    for (int i = 0; i < 10; ++i) {
      pbOpenPort();
      beep();
      ClosePort();
    }
  });
  TcpClient prober(ServicePort());
  TcpClient asker(ServicePort());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(prober.Ask("?", 2), "OK");
    EXPECT_EQ(asker.Ask("G|T" + std::to_string(i), 2), "00");
  }
  // The host thread has to be finished before the last probe, or it could open the link again and
  // upset the final check.
  host.join();
  EXPECT_EQ(prober.Ask("?", 2), "OK");
  EXPECT_FALSE(LinkOpen());
}

// Holds an export inside its work, with the library lock, until released:
// ReadRecord on a data card, stopped in its progress callback.
class HeldExport {
 public:
  // `options`: a card of this installation.
  HeldExport(zv::sim::Simulator &sim, zv::sim::MintOptions options) {
    // A data card of this installation (site key 11 22 33 44) whose walk
    // reads blocks 1-2.
    std::array<uint8_t, 32> image{};
    image[0] = 0x80;
    image[26] = 2;
    image[29] = 0x22;
    image[30] = 0x33;
    for (int i = 0; i < 31; ++i) image[31] ^= image[static_cast<size_t>(i)];
    options.keyAllSectors = true;
    zv::sim::Card card = zv::sim::Card::Mint(options);
    zv::sim::Block first{}, second{};
    std::copy_n(image.begin(), 16, first.begin());
    std::copy_n(image.begin() + 16, 16, second.begin());
    card.setBlock(45, first);
    card.setBlock(46, second);
    sim.placeCard(card);
    zv_SetProgressCallback(&HeldExport::Progress, this);
    thread_ = std::thread([this] {
      std::vector<char> records(4241);
      result_ = ReadRecord(records.data());
      // Never held (the export failed before its walk): the test goes on.
      if (!held_) inside_.set_value();
    });
    inside_.get_future().wait();
  }
  ~HeldExport() {
    Release();
    zv_SetProgressCallback(nullptr, nullptr);
  }

  // Whether the export is held inside its work.
  bool Held() const { return held_; }

  // Lets the export finish; its result.
  uint8_t Release() {
    if (thread_.joinable()) {
      if (held_) release_.set_value();
      thread_.join();
    }
    return result_;
  }

 private:
  static void Progress(int32_t, int32_t, int32_t, void *context) {
    auto *self = static_cast<HeldExport *>(context);
    if (self->held_) return;
    self->held_ = true;
    self->inside_.set_value();
    self->release_.get_future().wait();
  }

  std::promise<void> inside_, release_;
  std::atomic<bool> held_{false};
  uint8_t result_ = 0xFF;
  std::thread thread_;
};

TEST_F(SocketExports, RequestsThatNeedNoEncoderAreAnsweredDuringAnExport) {
  StoreSiteKey({0x11, 0x22, 0x33, 0x44});
  LoadKeysIntoTheEncoder();
  ASSERT_EQ(StarStocket(0), 0);
  // Asked before: zv_GetSocketPort waits for the lock as every export does.
  const uint16_t port = ServicePort();
  TcpClient asker(port);
  TcpClient prober(port);
  HeldExport held(sim(), MintOptionsForThisSite());
  ASSERT_TRUE(held.Held());
  // The host's export holds the encoder: these are answered all the same.
  EXPECT_EQ(asker.Ask("I|T5|R0101", 2), "00");
  EXPECT_EQ(asker.Ask("G|Tx", 2), "0A");
  EXPECT_EQ(asker.Ask("E", kCardInfo.size()), kCardInfo);
  EXPECT_EQ(TcpClient(port).Ask("x", 2), "00");
  // A probe waits for the export; requests still go on meanwhile.
  prober.Send("?");
  EXPECT_EQ(asker.Ask("I|T6", 2), "00");
  EXPECT_EQ(held.Release(), 0);
  EXPECT_EQ(prober.Receive(2), "OK");
  EXPECT_FALSE(LinkOpen());
}

TEST_F(SocketExports, ProbesThatArriveTogetherShareOneOpen) {
  StoreSiteKey({0x11, 0x22, 0x33, 0x44});
  LoadKeysIntoTheEncoder();
  ASSERT_EQ(StarStocket(0), 0);
  const uint16_t port = ServicePort();
  std::vector<std::unique_ptr<TcpClient>> probers;
  {
    HeldExport held(sim(), MintOptionsForThisSite());
    ASSERT_TRUE(held.Held());
    for (int i = 0; i < 8; ++i) {
      probers.push_back(std::make_unique<TcpClient>(port));
      probers.back()->Send("?");
    }
    EXPECT_EQ(TcpClient(port).Ask("I|T5", 2), "00") << "probes never hold up other requests";
    ClearRequests();
    EXPECT_EQ(held.Release(), 0);
  }
  for (auto &prober : probers) EXPECT_EQ(prober->Receive(2), "OK");
  EXPECT_FALSE(LinkOpen());
  // One open for all of them; a second at most for probes that the service
  // had not read yet when the first open ended.
  const auto requests = Requests();
  const auto opens = std::count_if(requests.begin(), requests.end(), [](const auto &r) {
    return r.size() >= 2 && r[1] == kIdentify;
  });
  EXPECT_GE(opens, 1);
  EXPECT_LE(opens, 2);
}

TEST_F(SocketExports, ExitWithoutStopIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style runs the test program afresh for the child instead of carrying on from a
  // bare fork. Codes 3 and 4 name the step that failed, and _Exit skips the exit handlers there.
  // std::exit does run them, but it does not destroy locals, so the client is still connected
  // while the library shuts down.
  EXPECT_EXIT(
      {
        if (StarStocket(0) != 0) std::_Exit(3);
        TcpClient client(ServicePort());
        if (client.Ask("E", kCardInfo.size()) != kCardInfo) std::_Exit(4);
        sim().stop();  // only the service's thread is left running
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
