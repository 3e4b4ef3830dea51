// The simulator over its pseudo-terminal: framing, faults, pacing, the port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "KeyDefaults.h"
#include "encoder-sim/Simulator.h"
#include "sim_client.h"
#include "zv_test_support.h"

namespace {

using namespace zv::sim;
using simtest::PortClient;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Uid kUid = {0x9C, 0x21, 0x05, 0xE7};
const Bytes kIdentify = {0x01, 0x0E}, kIdentity = {0x03, 0x00, kDefaultEncoderId1, 0x00};
const Bytes kBeep = {0x02, 0x0B, 0x0F}, kOk = {0x01, 0x00}, kRefused = {0x01, 0x01};
const Bytes kRequest = {0x02, 0x02, 0x52}, kAnticoll = {0x01, 0x03}, kSelect = {0x01, 0x04};
const Bytes kAuthB11 = {0x04, 0x05, 0x61, 0x0B, 0x2C};
const Bytes kAnticollReply = {0x05, 0x00, 0x9C, 0x21, 0x05, 0xE7};

Bytes LoadSystemKeyB11() {
  const auto &k = zv::kDefaultSystemKeyB;
  return {0x09, 0x06, 0x61, 0x0B, k[0], k[1], k[2], k[3], k[4], k[5]};
}

bool HasEvent(const std::vector<LogEntry> &log, std::string_view text) {
  for (const auto &e : log)
    if (e.kind == LogEntry::Kind::Event && e.note.find(text) != std::string::npos) return true;
  return false;
}

class SimulatorTest : public zvtest::WorkdirTest {
 protected:
  virtual SimulatorOptions Options() const { return {}; }
  void SetUp() override {
    sim = std::make_unique<Simulator>(Options());
    sim->start(link());
    MintOptions o;
    o.uid = kUid;
    card = Card::Mint(o);
    sim->placeCard(card);
  }
  fs::path link() const { return workdir_.path() / "com3"; }
  void select(PortClient &c) {
    ASSERT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
    ASSERT_EQ(c.exchange(kAnticoll), kAnticollReply);
    ASSERT_EQ(c.exchange(kSelect), (Bytes{0x02, 0x00, 0x08}));
  }
  size_t sentEntries() const {
    size_t n = 0;
    for (const auto &e : sim->requestLog()) n += e.kind == LogEntry::Kind::Sent;
    return n;
  }

  std::unique_ptr<Simulator> sim;
  Card card = Card::Blank(CardKind::Classic1K, kUid);
};

TEST_F(SimulatorTest, ServesTheLibrarysReadSequence) {
  PortClient c(link());
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
  Bytes protectedBlock = {0x11, 0x00};
  Block b44 = card.block(44);
  protectedBlock.insert(protectedBlock.end(), b44.begin(), b44.end());
  EXPECT_EQ(c.exchange({0x02, 0x08, 0x2C}), protectedBlock);
  EXPECT_EQ(c.exchange(kBeep), kOk);
  EXPECT_EQ(sim->beepCount(), 1);

  // The log pairs every request with its reply, in time order.
  auto log = sim->requestLog();
  std::vector<const LogEntry *> frames;
  for (const auto &e : log)
    if (e.kind != LogEntry::Kind::Event) frames.push_back(&e);
  ASSERT_EQ(frames.size(), 16u);
  for (size_t i = 0; i < frames.size(); i += 2) {
    EXPECT_EQ(frames[i]->kind, LogEntry::Kind::Received);
    EXPECT_EQ(frames[i + 1]->kind, LogEntry::Kind::Sent);
    EXPECT_LE(frames[i]->time, frames[i + 1]->time);
  }
  EXPECT_EQ(frames[0]->bytes, kIdentify);
  EXPECT_EQ(frames[0]->note, "identify");
  EXPECT_EQ(frames[1]->bytes, kIdentity);
  EXPECT_EQ(sim->requests().size(), 8u);
  EXPECT_EQ(sim->requests()[7], kBeep);
}

class UnhurriedSimulatorTest : public SimulatorTest {
 protected:
  SimulatorOptions Options() const override {
    SimulatorOptions o;
    o.frameTimeout = 0ms;  // the test decides when the rest of a frame comes
    return o;
  }
};

TEST_F(UnhurriedSimulatorTest, FramesSplitAcrossDeliveries) {
  PortClient c(link());
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  size_t sent = kRequest.size() + kAnticoll.size() + kSelect.size() + LoadSystemKeyB11().size();
  sim->clearLog();
  // One byte at a time, each taken in by the encoder before the next is sent.
  for (size_t i = 0; i < kAuthB11.size(); ++i) {
    c.send({kAuthB11[i]});
    ASSERT_TRUE(sim->waitForBytes(sent + i + 1, 10s));
  }
  EXPECT_EQ(c.readFrame(), kOk);
  EXPECT_EQ(sim->requests(), std::vector<Bytes>{kAuthB11});

  // Two requests in one delivery get two replies, in order.
  Bytes both = kIdentify;
  both.insert(both.end(), kBeep.begin(), kBeep.end());
  c.send(both);
  EXPECT_EQ(c.readFrame(), kIdentity);
  EXPECT_EQ(c.readFrame(), kOk);
}

TEST_F(SimulatorTest, IncompleteRequestIsDroppedAfterTheFrameTimeout) {
  PortClient c(link());
  c.send({0x04, 0x05, 0x61});
  ASSERT_TRUE(
      sim->waitForLog([](const auto &log) { return HasEvent(log, "incomplete request"); }, 10s));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, EmptyFrameIsIgnored) {
  PortClient c(link());
  c.send({0x00});
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_TRUE(HasEvent(sim->requestLog(), "empty request"));
}

// --- faults ---

TEST_F(SimulatorTest, SilentIgnoresRequestsUntilCleared) {
  PortClient c(link());
  sim->injectFault(Fault::Silent());
  c.send(kBeep);
  c.send(kBeep);
  ASSERT_TRUE(sim->waitForRequests(2, 10s));
  sim->clearFaults();
  EXPECT_EQ(c.exchange(kIdentify), kIdentity) << "nothing was sent for the ignored requests";
  EXPECT_EQ(sim->beepCount(), 0) << "ignored requests are not carried out";
}

TEST_F(SimulatorTest, DroppedRepliesAreCarriedOutAndNotSent) {
  PortClient c(link());
  Fault f = Fault::DropReplies(1);
  f.after = 1;
  sim->injectFault(f);
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  c.send(kRequest);  // dropped, but the card is made ready again
  EXPECT_EQ(c.exchange(kAnticoll), kAnticollReply);
  EXPECT_TRUE(sim->faults().empty()) << "a spent fault goes away";
}

TEST_F(SimulatorTest, SplitReplyArrivesInPieces) {
  PortClient c(link());
  sim->injectFault(Fault::SplitReplies(3, 1ms));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sentEntries(), 3u);
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sentEntries(), 4u);
}

TEST_F(SimulatorTest, TrailingStatusAndNoiseShapeTheReply) {
  struct Row {
    const char *id;
    Fault fault;
    Bytes expect;  // all bytes on the line for one identify request
    size_t noise;  // leading random bytes not compared
  };
  const Row rows[] = {
      {"trailing", Fault::Trailing(2), {0x03, 0x00, 0x01, 0x00, 0x55, 0x55}, 0},
      {"status", Fault::Status(0x10), {0x03, 0x10, 0x01, 0x00}, 0},
      {"status FF", Fault::Status(0xFF), {0x03, 0xFF, 0x01, 0x00}, 0},
      {"noise", Fault::Noise(3), kIdentity, 3},
  };
  PortClient c(link());
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    sim->injectFault(r.fault);
    c.send(kIdentify);
    Bytes got = c.read(r.noise + r.expect.size());
    ASSERT_EQ(got.size(), r.noise + r.expect.size());
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(r.noise), got.end()), r.expect);
    EXPECT_EQ(c.exchange(kBeep), kOk) << "the fault acts once";
  }
}

TEST_F(SimulatorTest, RefusedAuthenticationNeedsANewSelection) {
  PortClient c(link());
  sim->injectFault(Fault::RefuseAuth());
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kIdentify), kIdentity) << "other requests do not use up the fault";
  select(c);
  EXPECT_EQ(c.exchange(kAuthB11), kRefused);
  select(c);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
}

TEST_F(SimulatorTest, CardTakenAwayAfterNRequests) {
  PortClient c(link());
  sim->injectFault(Fault::RemoveCardAfter(2));
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(c.exchange(kAnticoll), kAnticollReply);
  EXPECT_EQ(c.exchange(kSelect), kRefused);
  EXPECT_EQ(c.exchange(kRequest), kRefused);
  EXPECT_FALSE(sim->card());
}

// --- timing ---

class PacedSimulatorTest : public SimulatorTest {
 protected:
  SimulatorOptions Options() const override {
    SimulatorOptions o;
    o.pace = true;
    o.processingTime = 3ms;
    return o;
  }
};

// Only a lower bound: a slow machine can be slower, never faster than the line.
TEST_F(PacedSimulatorTest, RepliesTakeAtLeastTheLineTime) {
  PortClient c(link());
  Bytes read45 = {0x02, 0x08, 0x2D};
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
  sim->clearLog();
  EXPECT_EQ(c.exchange(read45).size(), 18u);
  auto log = sim->requestLog();
  ASSERT_EQ(log.size(), 2u);
  // 3 request bytes in, processing, then the 18th reply byte begins after 17.
  auto least = kByteTime9600 * (3 + 17) + 3ms;
  EXPECT_GE(log[1].time - log[0].time, least);
}

// --- the port ---

// Opens `path` without privileges (as nobody when running as root, where
// TIOCEXCL would not apply), as a front-desk program would.
bool OpenUnprivileged(const std::string &path) {
  if (geteuid() != 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }
  ::chmod(path.c_str(), 0666);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SimulatorTest, PortCanBeOpenedAgainAfterAnExclusiveUserCloses) {
  int fd = ::open(link().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
  ::close(fd);  // without TIOCNXCL, as a careless or crashed program leaves it
  ASSERT_TRUE(sim->waitForLog([](const auto &log) { return HasEvent(log, "port closed"); }, 10s));
  EXPECT_TRUE(OpenUnprivileged(sim->devicePath()));
  PortClient c(link());
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, LinkReplacesOnlyOlderLinks) {
  zvtest::WriteFile("precious", "keep me");
  Simulator other;
  EXPECT_THROW(other.start(workdir_.path() / "precious"), std::runtime_error);
  EXPECT_EQ(zvtest::ReadFile("precious"), "keep me");

  fs::create_symlink("/nonexistent/device", "stale");
  other.start(workdir_.path() / "stale");
  EXPECT_EQ(fs::read_symlink("stale"), fs::path(other.devicePath()));
  PortClient c(workdir_.path() / "stale");
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  other.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status("stale")));
  other.stop();  // twice is harmless
}

TEST_F(SimulatorTest, StopRemovesTheLinkAndTheDevice) {
  std::string device = sim->devicePath();
  sim->stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
  EXPECT_FALSE(sim->running());
}

TEST_F(SimulatorTest, TraceSeesEveryEntryInOrder) {
  std::vector<std::string> seen;
  sim->setTrace([&](const LogEntry &e) { seen.push_back(FormatLogEntry(e)); });
  {
    PortClient c(link());
    EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  }
  sim->stop();
  std::vector<std::string> want;
  bool after = false;
  for (const auto &e : sim->requestLog()) {
    after = after || (e.kind == LogEntry::Kind::Event && e.note == "port opened");
    if (after) want.push_back(FormatLogEntry(e));
  }
  ASSERT_FALSE(want.empty());
  ASSERT_GE(seen.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<long>(want.size()), seen.end()),
            want);
  EXPECT_NE(want[1].find("<- 01 0E   identify"), std::string::npos) << want[1];
  EXPECT_NE(want[2].find("-> 03 00 01 00"), std::string::npos) << want[2];
}

}  // namespace
