// The simulator over its pseudo-terminal: framing, faults, pacing, the port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "encoder-sim/Simulator.h"
#include "settings/key_defaults.h"
#include "sim_client.h"
#include "zv_test_support.h"

namespace {

using namespace zv::sim;
using simtest::PortClient;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr Uid kUid = {0x9C, 0x21, 0x05, 0xE7};
// A frame starts with a count of the bytes after it: 01 0E is one more byte, 03 00 .. .. three
// more. In a reply the first byte after the count is the status, 00 for success and 01 for a
// refusal.
const Bytes kIdentify = {0x01, 0x0E}, kIdentity = {0x03, 0x00, kDefaultEncoderId1, 0x00};
const Bytes kBeep = {0x02, 0x0B, 0x0F}, kOk = {0x01, 0x00}, kRefused = {0x01, 0x01};
const Bytes kRequest = {0x02, 0x02, 0x52}, kAnticoll = {0x01, 0x03}, kSelect = {0x01, 0x04};
// 0x0B is sector 11 and 0x2C is block 44, the first block of that sector (11 * 4 = 44).
const Bytes kAuthB11 = {0x04, 0x05, 0x61, 0x0B, 0x2C};
// Count, status, then the four bytes of kUid, so a change to kUid has to be made here as well.
const Bytes kAnticollReply = {0x05, 0x00, 0x9C, 0x21, 0x05, 0xE7};

Bytes LoadSystemKeyB11() {
  const auto &k = zv::kDefaultSystemKeyB;
  // The count 9 covers three bytes (command, key kind, sector 11) and the six key bytes: 3 + 6 =
  // 9.
  return {0x09, 0x06, 0x61, 0x0B, k[0], k[1], k[2], k[3], k[4], k[5]};
}

// Matches any part of the note, but only in Event entries, so the note of a received frame such as
// "identify" cannot satisfy it.
bool HasEvent(const std::vector<LogEntry> &log, std::string_view text) {
  for (const auto &e : log)
    if (e.kind == LogEntry::Kind::Event && e.note.find(text) != std::string::npos) return true;
  return false;
}

// Starts a simulator on a link in the test's own directory and lays a minted card on it. Tests
// then talk to it through PortClient and check three views: the reply bytes, the log, and the
// card's content.
class SimulatorTest : public zvtest::WorkdirTest {
 public:
  // The three steps build on each other: the request makes the card ready, anticollision returns
  // its uid, select takes it. Public because a free function below calls it. A failed ASSERT here
  // leaves only this function, and the calling test runs on.
  void select(PortClient &c) {
    ASSERT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
    ASSERT_EQ(c.exchange(kAnticoll), kAnticollReply);
    ASSERT_EQ(c.exchange(kSelect), (Bytes{0x02, 0x00, 0x08}));
  }

 protected:
  // Read by SetUp before the simulator starts, so a derived fixture changes the timing by
  // overriding this alone.
  virtual SimulatorOptions Options() const { return {}; }
  void SetUp() override {
    sim = std::make_unique<Simulator>(Options());
    sim->start(link());
    MintOptions o;
    o.uid = kUid;
    // The member keeps the same content as the card on the encoder, so tests can compare against
    // it after a removal, swap or replug.
    card = Card::Mint(o);
    sim->placeCard(card);
  }
  fs::path link() const { return workdir_.path() / "com3"; }
  // Counts log entries, not replies: a reply sent in three pieces adds three.
  size_t sentEntries() const {
    size_t n = 0;
    for (const auto &e : sim->requestLog()) n += e.kind == LogEntry::Kind::Sent;
    return n;
  }

  std::unique_ptr<Simulator> sim;
  // The blank stands only until SetUp replaces it with the minted card.
  Card card = Card::Blank(CardKind::Classic1K, kUid);
};

TEST_F(SimulatorTest, ServesTheLibrarysReadSequence) {
  PortClient c(link());
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
  // 0x11 is 17: one status byte and the 16 bytes of the block, so 18 bytes travel on the line with
  // the count.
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
  // Eight exchanges, two frames each: identify, the three steps of select, load key, authenticate,
  // read and beep. Events are left out first, because they would break the strict request and
  // reply pairs checked below.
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
    // With a short timeout, a slow test run could lose the start of a frame while the next byte is
    // still on its way.
    o.frameTimeout = 0ms;  // the test decides when the rest of a frame comes
    return o;
  }
};

TEST_F(UnhurriedSimulatorTest, FramesSplitAcrossDeliveries) {
  PortClient c(link());
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  // waitForBytes keeps counting across clearLog, so the bytes already sent are part of the target:
  // 3 + 2 + 2 + 10 = 17. The five bytes of the authentication then bring it to 18, 19 and so on up
  // to 22.
  size_t sent = kRequest.size() + kAnticoll.size() + kSelect.size() + LoadSystemKeyB11().size();
  sim->clearLog();
  // One byte at a time, each taken in by the encoder before the next is sent.
  for (size_t i = 0; i < kAuthB11.size(); ++i) {
    c.send({kAuthB11[i]});
    ASSERT_TRUE(sim->waitForBytes(sent + i + 1, 10s));
  }
  EXPECT_EQ(c.readFrame(), kOk);
  // The five deliveries make up one logged request. The log was cleared after the key was loaded,
  // so nothing else is in it.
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
  // The count promises four bytes and two come. If the start were kept, the identify below would
  // complete it as 04 05 61 01 0E and the reply would be a different one.
  c.send({0x04, 0x05, 0x61});
  ASSERT_TRUE(
      sim->waitForLog([](const auto &log) { return HasEvent(log, "incomplete request"); }, 10s));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, EmptyFrameIsIgnored) {
  PortClient c(link());
  c.send({0x00});
  // The reply read here must be the one to identify. An answer to the empty frame would be first
  // on the line and fail the comparison.
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_TRUE(HasEvent(sim->requestLog(), "empty request"));
}

// --- faults ---

TEST_F(SimulatorTest, SilentIgnoresRequestsUntilCleared) {
  PortClient c(link());
  sim->injectFault(Fault::Silent());
  c.send(kBeep);
  c.send(kBeep);
  // Both beeps have to be taken in while the fault still holds. Cleared earlier, the fault could
  // miss one, and its reply would then be read as the answer to identify.
  ASSERT_TRUE(sim->waitForRequests(2, 10s));
  sim->clearFaults();
  EXPECT_EQ(c.exchange(kIdentify), kIdentity) << "nothing was sent for the ignored requests";
  EXPECT_EQ(sim->beepCount(), 0) << "ignored requests are not carried out";
}

TEST_F(SimulatorTest, DroppedRepliesAreCarriedOutAndNotSent) {
  PortClient c(link());
  Fault f = Fault::DropReplies(1);
  // One request passes, then the fault acts on the next: the first exchange is answered, the
  // second request is carried out without a reply.
  f.after = 1;
  sim->injectFault(f);
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  c.send(kRequest);  // dropped, but the card is made ready again
  EXPECT_EQ(c.exchange(kAnticoll), kAnticollReply);
  EXPECT_TRUE(sim->faults().empty()) << "a spent fault goes away";
}

TEST_F(SimulatorTest, SplitReplyArrivesInPieces) {
  PortClient c(link());
  // The client's read gathers pieces until it has the count it wants, so exchange still returns a
  // whole frame. Only the log shows the split: three entries for the first reply, one for the
  // second, since the fault is used up by then.
  sim->injectFault(Fault::SplitReplies(3, 1ms));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sentEntries(), 3u);
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sentEntries(), 4u);
}

TEST_F(SimulatorTest, SplitReplyCutAfterChosenBytes) {
  struct Row {
    const char *id;
    std::vector<int> cuts;
    std::vector<Bytes> pieces;  // of the identify reply 03 00 01 00
  };
  const Row rows[] = {
      {"cut-1 length, status, rest", {1, 2}, {{0x03}, {0x00}, {0x01, 0x00}}},
      {"cut-2 unordered, repeated", {3, 1, 3}, {{0x03}, {0x00, 0x01}, {0x00}}},
      {"cut-3 past the end", {2, 4, 9}, {{0x03, 0x00}, {0x01, 0x00}}},
  };
  PortClient c(link());
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    sim->clearLog();
    sim->injectFault(Fault::SplitRepliesAfter(r.cuts, 20ms));
    EXPECT_EQ(c.exchange(kIdentify), kIdentity);
    std::vector<Bytes> pieces;
    std::vector<Clock::time_point> times;
    for (const auto &e : sim->requestLog()) {
      if (e.kind != LogEntry::Kind::Sent) continue;
      pieces.push_back(e.bytes);
      times.push_back(e.due);
    }
    EXPECT_EQ(pieces, r.pieces);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 20ms);
  }
}

TEST_F(SimulatorTest, TrailingStatusAndNoiseShapeTheReply) {
  struct Row {
    const char *id;
    Fault fault;
    Bytes expect;  // all bytes on the line for one identify request
    size_t noise;  // leading random bytes not compared
  };
  // In the trailing row the count stays 3 although two more bytes follow, and in the noise row
  // random bytes come before the count.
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
    // Reads a fixed number of bytes instead of a frame: readFrame would stop before the trailing
    // bytes, or take the first noise byte for a count.
    Bytes got = c.read(r.noise + r.expect.size());
    ASSERT_EQ(got.size(), r.noise + r.expect.size());
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(r.noise), got.end()), r.expect);
    // Also shows that the line is empty again, as a byte left over from the row would be read here
    // as the count of the beep's reply.
    EXPECT_EQ(c.exchange(kBeep), kOk) << "the fault acts once";
  }
}

// Load key and identify, then two selections and authentications: the first
// one refused by the fault under test, the second one let through.
void ExpectFirstAuthenticationRefused(PortClient &c, SimulatorTest &t) {
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kIdentify), kIdentity) << "other requests do not use up the fault";
  t.select(c);
  EXPECT_EQ(c.exchange(kAuthB11), kRefused);
  t.select(c);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
}

TEST_F(SimulatorTest, RefusedAuthenticationNeedsANewSelection) {
  PortClient c(link());
  sim->injectFault(Fault::RefuseAuth());
  ExpectFirstAuthenticationRefused(c, *this);
}

TEST_F(SimulatorTest, CardTakenAwayAfterNRequests) {
  PortClient c(link());
  // Request and anticollision are the two that pass; select is the third and finds no card.
  sim->injectFault(Fault::RemoveCardAfter(2));
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(c.exchange(kAnticoll), kAnticollReply);
  EXPECT_EQ(c.exchange(kSelect), kRefused);
  EXPECT_EQ(c.exchange(kRequest), kRefused);
  EXPECT_FALSE(sim->card());
}

TEST_F(SimulatorTest, AfterCountsEveryRequestForEveryKind) {
  PortClient c(link());
  // Two requests pass (load key, identify); the fault then takes the first
  // authentication, however many other requests come before it.
  Fault f = Fault::RefuseAuth().atRequest(3);
  // atRequest counts from 1, while `after` holds how many requests pass first: 3 becomes 2.
  EXPECT_EQ(f.after, 2);
  sim->injectFault(f);
  ExpectFirstAuthenticationRefused(c, *this);
}

TEST_F(SimulatorTest, SilentCanLastOneRequest) {
  PortClient c(link());
  sim->injectFault(Fault::Silent(1));
  c.send(kBeep);
  ASSERT_TRUE(sim->waitForRequests(1, 10s));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sim->beepCount(), 0);
}

// Runs one faulty write per call, so that a test can compare what different tears leave on the
// card.
class TornWriteTest : public SimulatorTest {
 protected:
  // Selects, authenticates sector 11 and writes `data` into block 45 with
  // `fault` acting on the write.
  Bytes writeTorn(const Fault &fault, const Block &data) {
    // The client lives for this call only. It holds the port exclusively, so the next row could
    // not open it while this one stayed open.
    PortClient c(link());
    select(c);
    EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
    EXPECT_EQ(c.exchange(kAuthB11), kOk);
    // Set after the authentication, so the write is the first request the fault can meet.
    sim->injectFault(fault);
    // 0x12 is 18: command, block number 0x2D (45) and 16 data bytes, which makes 19 bytes on the
    // line.
    Bytes write = {0x12, 0x09, 0x2D};
    write.insert(write.end(), data.begin(), data.end());
    Bytes reply = c.exchange(write);
    EXPECT_EQ(c.exchange(kRequest), kRefused) << "the card is gone";
    return reply;
  }
};

TEST_F(TornWriteTest, LeavesOldNewOrMixedBytesAndNoCard) {
  Block fresh;
  fresh.fill(0xA5);
  Block old = card.block(45), mixed = old;
  // Five new bytes in front and the eleven old ones behind, matching the 5 passed to the mixed
  // tear.
  std::fill_n(mixed.begin(), 5, 0xA5);
  struct Row {
    const char *id;
    Fault fault;
    Block expect;
  };
  const Row rows[] = {{"old", Fault::TornWrite(Fault::Tear::Old), old},
                      {"new", Fault::TornWrite(Fault::Tear::New), fresh},
                      {"mixed 5", Fault::TornWrite(Fault::Tear::Mixed, 5), mixed}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    // Each tear takes the card away, so every row starts again with the unchanged original.
    sim->placeCard(card);
    EXPECT_EQ(writeTorn(r.fault, fresh), kRefused);
    EXPECT_FALSE(sim->card());
    // Must stop the test on failure, because the next line dereferences the removed card.
    ASSERT_TRUE(sim->removedCard());
    EXPECT_EQ(sim->removedCard()->block(45), r.expect);
  }
}

TEST_F(TornWriteTest, WaitsForAWriteRequest) {
  Block fresh;
  fresh.fill(0x11);
  // Aimed at the next request, the fault lets the reads before it pass.
  PortClient c(link());
  sim->injectFault(Fault::TornWrite(Fault::Tear::New).atRequest(1));
  select(c);
  EXPECT_EQ(c.exchange(LoadSystemKeyB11()), kOk);
  EXPECT_EQ(c.exchange(kAuthB11), kOk);
  // The whole block still comes back (count byte plus 0x11), so the waiting fault does not touch a
  // read, even one of the block to be torn.
  EXPECT_EQ(c.exchange({0x02, 0x08, 0x2D}).size(), 18u);
  Bytes write = {0x12, 0x09, 0x2D};
  write.insert(write.end(), fresh.begin(), fresh.end());
  EXPECT_EQ(c.exchange(write), kRefused);
  EXPECT_EQ(sim->removedCard()->block(45), fresh);
}

TEST_F(SimulatorTest, CorruptedRepliesKeepTheirLength) {
  PortClient c(link());
  sim->injectFault(Fault::Corrupt());
  // The first data byte is inverted: 01 becomes FE. Count and status stay, so the frame still
  // reads as complete and successful.
  EXPECT_EQ(c.exchange(kIdentify), (Bytes{0x03, 0x00, 0xFE, 0x00}));
  sim->injectFault(Fault::Corrupt(2, 0x0F));
  // Two data bytes, each combined with 0F by exclusive or: 01 gives 0E and 00 gives 0F.
  EXPECT_EQ(c.exchange(kIdentify), (Bytes{0x03, 0x00, 0x0E, 0x0F}));
  sim->injectFault(Fault::Corrupt());
  EXPECT_EQ(c.exchange(kBeep), kRefused) << "no data: the status flips, and still completes";
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, AnotherCardArrivesAtRequestN) {
  PortClient c(link());
  MintOptions o;
  o.uid = Uid{0x0A, 0x0B, 0x0C, 0x0D};
  Card other = Card::Mint(o);
  // The swap happens before the second request is served, so the anticollision already meets the
  // new card.
  sim->injectFault(Fault::SwapCard(other).atRequest(2));
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(c.exchange(kAnticoll), kRefused) << "the new card has not answered a request";
  EXPECT_EQ(c.exchange(kRequest), (Bytes{0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(c.exchange(kAnticoll), (Bytes{0x05, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(sim->card(), other);
  EXPECT_EQ(sim->removedCard(), card);
}

TEST_F(SimulatorTest, DelayHoldsBackOneReply) {
  PortClient c(link());
  sim->injectFault(Fault::Delay(250ms).atRequest(2));
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  EXPECT_EQ(c.exchange(kBeep), kOk);
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  // Setting the fault writes an event to the log, so only the frames are kept. Even indexes are
  // then requests and odd ones replies, and frames[3] is the delayed answer to the beep.
  std::vector<LogEntry> frames;
  for (const auto &e : sim->requestLog())
    if (e.kind != LogEntry::Kind::Event) frames.push_back(e);
  ASSERT_EQ(frames.size(), 6u);
  // `due` is the planned time and `time` the real one. Without pacing a reply is due together with
  // its request, so any difference comes from the fault.
  EXPECT_EQ(frames[1].due - frames[0].due, Clock::duration::zero());
  EXPECT_EQ(frames[3].due - frames[2].due, 250ms) << "the schedule";
  EXPECT_GE(frames[3].time - frames[2].time, 250ms) << "the line, as a lower bound";
  EXPECT_EQ(frames[5].due - frames[4].due, Clock::duration::zero());
}

TEST_F(SimulatorTest, GarbledRequestIsTakenAsItArrived) {
  PortClient c(link());
  sim->injectFault(Fault::Garble());
  EXPECT_EQ(c.exchange(kIdentify), kRefused) << "01 0F is no command";
  EXPECT_TRUE(HasEvent(sim->requestLog(), "fault set: garble"));
  auto requests = sim->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The log holds what the encoder took in, not what the client sent: 0E arrived as 0F.
  EXPECT_EQ(requests[0], (Bytes{0x01, 0x0F}));
  sim->injectFault(Fault::Garble(0, 0x02));
  EXPECT_EQ(c.exchange(kBeep), kRefused) << "a count byte that does not fit";
  // A normal answer here shows that nothing of the damaged beep was left over to be joined to this
  // request.
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, UnpluggedEncoderComesBackOnANewDevice) {
  std::string before = sim->devicePath();
  {
    // The inner block closes this client before the link is opened again, as its descriptor
    // belongs to the device that went away.
    PortClient c(link());
    EXPECT_EQ(c.exchange(kIdentify), kIdentity);
    sim->injectFault(Fault::Unplug(100ms).atRequest(1));
    c.send(kBeep);
    // The line hangs up: the client reads end of file or an error, not a reply.
    pollfd p{c.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // poll reports a hangup even though only POLLIN was asked for.
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t byte;
    EXPECT_LE(::read(c.fd(), &byte, 1), 0);
  }
  ASSERT_TRUE(sim->waitForLog(
      [](const auto &log) { return HasEvent(log, "encoder plugged back in"); }, 10s));
  EXPECT_EQ(sim->replugCount(), 1);
  EXPECT_NE(sim->devicePath(), before);
  EXPECT_EQ(fs::read_symlink(link()), fs::path(sim->devicePath()));
  EXPECT_EQ(sim->beepCount(), 0) << "the request went with the encoder";
  PortClient again(link());
  EXPECT_EQ(again.exchange(kIdentify), kIdentity);
  EXPECT_EQ(sim->card(), card) << "the card stayed on the encoder";

  // The same by a call, as a test that unplugs between two exports would.
  sim->unplug(0ms);
  ASSERT_TRUE(sim->waitForLog(
      [](const auto &log) {
        // The first replug is still in the log, so a plain search for its text would succeed at
        // once. Waiting for the second entry is what proves the second replug.
        int n = 0;
        for (const auto &e : log) n += e.note.find("plugged back in") != std::string::npos;
        return n == 2;
      },
      10s));
}

// --- the line ---

TEST(LineMismatch, ChecksWhatChangesTheBytesOnly) {
  // Each row changes a copy of this accepted setting, so a complaint can come only from the row's
  // own change.
  termios raw{};
  cfmakeraw(&raw);
  cfsetspeed(&raw, B9600);
  raw.c_cflag |= CLOCAL | CREAD;
  struct Row {
    const char *id;
    void (*change)(termios &);
    const char *complaint;  // nothing: accepted
  };
  const Row rows[] = {
      {"raw 9600 8N1", [](termios &) {}, nullptr},
      {"Wine's leftovers",
       [](termios &t) {
         // These settings have no effect on the bytes here: the echo flags need ECHO or ICANON,
         // NOFLSH needs ISIG, and ONLCR needs OPOST, all of which are off in raw mode.
         t.c_lflag |= ECHOE | ECHOK | ECHOCTL | ECHOKE | NOFLSH;
         t.c_iflag |= IGNBRK;
         t.c_oflag |= ONLCR;
       },
       nullptr},
      {"input speed 0 follows output", [](termios &t) { cfsetispeed(&t, B0); }, nullptr},
      {"115200", [](termios &t) { cfsetspeed(&t, B115200); }, "115200 baud 8N1"},
      {"7E2 RTS/CTS",
       [](termios &t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS; },
       "9600 baud 7E2 RTS/CTS"},
      {"odd parity", [](termios &t) { t.c_cflag |= PARENB | PARODD; }, "9600 baud 8O1"},
      {"XON/XOFF", [](termios &t) { t.c_iflag |= IXON; }, "XON/XOFF"},
      {"cooked", [](termios &t) { t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN; },
       "ICANON ECHO ISIG IEXTEN"},
      {"output processing", [](termios &t) { t.c_oflag |= OPOST | ONLCR; }, "OPOST"},
      {"input mapping", [](termios &t) { t.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP; },
       "ICRNL INLCR IGNCR ISTRIP"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    termios t = raw;
    r.change(t);
    auto complaint = LineMismatch(t);
    if (!r.complaint) {
      // The streamed text is evaluated only when the check fails, that is, when there is a
      // complaint to dereference.
      EXPECT_FALSE(complaint) << *complaint;
      continue;
    }
    ASSERT_TRUE(complaint);
    EXPECT_NE(complaint->find(r.complaint), std::string::npos) << *complaint;
    EXPECT_NE(complaint->find("the encoder speaks 9600 baud 8N1"), std::string::npos);
  }
}

TEST_F(SimulatorTest, ClientThatSetsNothingUpGetsNoReply) {
  PortClient c(link(), false);
  c.send(kIdentify);
  c.send(kIdentify);
  // Two identify frames of two bytes each. Waiting for requests would not end, since nothing is
  // taken as a request while the settings are wrong.
  ASSERT_TRUE(sim->waitForBytes(4, 10s));
  auto log = sim->requestLog();
  int complaints = 0;
  for (const auto &e : log) {
    EXPECT_NE(e.kind, LogEntry::Kind::Sent);
    EXPECT_NE(e.kind, LogEntry::Kind::Received) << "nothing is understood";
    complaints += e.note.find("line settings do not match") != std::string::npos;
  }
  EXPECT_EQ(complaints, 1) << "one line, not one per request";
  EXPECT_TRUE(HasEvent(log, "the client set 38400 baud 8N1")) << FormatLogEntry(log.back());
  EXPECT_TRUE(HasEvent(log, "ICANON ECHO ISIG IEXTEN OPOST ICRNL"));
  // Set up properly, the same port answers.
  c.configure([](termios &t) {
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
  });
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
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
  // Leaves exactly the read and its reply in the log, so log[0] and log[1] below need no search.
  sim->clearLog();
  EXPECT_EQ(c.exchange(read45).size(), 18u);
  auto log = sim->requestLog();
  ASSERT_EQ(log.size(), 2u);
  // The schedule: the reply's last byte is due 18 byte times after the
  // request's last byte, plus processing and the card's read time.
  EXPECT_EQ(log[0].due - log[0].time, kByteTime9600 * 3);
  // At 9600 baud 8N1 a byte is ten bits, about 1.04 ms, so the 18 reply bytes alone take about
  // 18.75 ms.
  EXPECT_EQ(log[1].due - log[0].due, kByteTime9600 * 18 + 3ms + CardTimes{}.read);
  // The line, only as a lower bound: never before its due time.
  EXPECT_GE(log[1].time, log[1].due);
}

TEST_F(PacedSimulatorTest, TwoRequestsInOneWriteAreEachChargedTheirLineTime) {
  PortClient c(link());
  Bytes both = kIdentify;
  both.insert(both.end(), kBeep.begin(), kBeep.end());
  c.send(both);
  EXPECT_EQ(c.readFrame(), kIdentity);
  EXPECT_EQ(c.readFrame(), kOk);
  std::vector<LogEntry> f;
  for (const auto &e : sim->requestLog())
    if (e.kind != LogEntry::Kind::Event) f.push_back(e);
  ASSERT_EQ(f.size(), 4u);
  // Both requests were taken in before the first reply went out, so the order is two received,
  // then two sent. The indexes below depend on it.
  ASSERT_EQ(f[1].kind, LogEntry::Kind::Received);
  const auto bt = kByteTime9600;
  Clock::time_point taken = f[0].time;  // both read at once
  EXPECT_EQ(f[0].due, taken + bt * 2);
  EXPECT_EQ(f[1].due, taken + bt * 5) << "the beep's 3 bytes follow the identify's 2";
  // The identify reply (4 bytes) starts once identify is in and processed;
  // the beep reply follows it on the line.
  EXPECT_EQ(f[2].due, f[0].due + 3ms + bt * 4);
  // The beep is processed about 6.1 ms after f[0].due: about 3.1 ms for its bytes and 3 ms of
  // work. The identify reply holds the line until about 7.2 ms, so the line decides when the
  // second reply starts.
  EXPECT_EQ(f[3].due, f[2].due + bt * 2);
  for (const auto &e : f) {
    if (e.kind == LogEntry::Kind::Sent) {
      EXPECT_GE(e.time, e.due);
    }
  }
}

TEST(LineSchedule, EachDirectionIsOneByteAfterAnother) {
  // One millisecond a byte lets the expected times be counted off directly.
  const auto bt = std::chrono::milliseconds(1);
  LineSchedule s(bt);
  Clock::time_point t0{};
  auto in = s.inbound(t0 + 10ms, 3);
  EXPECT_EQ(in, (std::vector<Clock::time_point>{t0 + 11ms, t0 + 12ms, t0 + 13ms}));
  // Bytes written while the line is busy wait for it.
  EXPECT_EQ(s.inbound(t0 + 11ms, 2).back(), t0 + 15ms);
  // The encoder takes one request at a time.
  EXPECT_EQ(s.work(t0 + 13ms, 5ms), t0 + 18ms);
  // The work before ends at 18 ms. This request is in at 15 ms but starts only then: 18 + 5 = 23.
  EXPECT_EQ(s.work(t0 + 15ms, 5ms), t0 + 23ms);
  // A reply's first byte is due one byte time after it starts, its last
  // byte n byte times after.
  EXPECT_EQ(s.outbound(t0 + 18ms, 4),
            (std::vector<Clock::time_point>{t0 + 19ms, t0 + 20ms, t0 + 21ms, t0 + 22ms}));
  // The four bytes before occupy the line until 22 ms, so a reply ready at 20 ms has its first
  // byte due at 23 ms.
  EXPECT_EQ(s.outbound(t0 + 20ms, 2).front(), t0 + 23ms) << "after the reply before";
  s.reset();
  // Without the reset this byte would follow the earlier ones and be due at 16 ms.
  EXPECT_EQ(s.inbound(t0, 1).back(), t0 + 1ms);
  // With no byte time given, all three bytes are due at the moment the reply starts.
  LineSchedule unpaced;
  EXPECT_EQ(unpaced.outbound(t0 + 5ms, 3).back(), t0 + 5ms);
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
  // Only the child gives up its rights; the test process stays root and learns the result from the
  // exit code.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, since a process that is no longer root may not change it. Code 2 keeps
    // this failure apart from a refused open, and _exit leaves without running the test program's
    // exit handlers.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SimulatorTest, PortCanBeOpenedAgainAfterAnExclusiveUserCloses) {
  // Opened by hand because PortClient lifts the exclusive mode in its destructor, which is just
  // what this user must not do.
  int fd = ::open(link().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
  ::close(fd);  // without TIOCNXCL, as a careless or crashed program leaves it
  // The simulator notices the close a moment later, so the next open waits for its event instead
  // of racing it.
  ASSERT_TRUE(sim->waitForLog([](const auto &log) { return HasEvent(log, "port closed"); }, 10s));
  EXPECT_TRUE(OpenUnprivileged(sim->devicePath()));
  PortClient c(link());
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
}

TEST_F(SimulatorTest, LinkReplacesOnlyOlderLinks) {
  zvtest::WriteFile("precious", "keep me");
  Simulator other;
  // An ordinary file in the link's place is refused and left alone. The same simulator object can
  // still be started afterwards on another path.
  EXPECT_THROW(other.start(workdir_.path() / "precious"), std::runtime_error);
  EXPECT_EQ(zvtest::ReadFile("precious"), "keep me");

  // The target does not exist, so this is a link left dangling, and start may replace it.
  fs::create_symlink("/nonexistent/device", "stale");
  other.start(workdir_.path() / "stale");
  EXPECT_EQ(fs::read_symlink("stale"), fs::path(other.devicePath()));
  PortClient c(workdir_.path() / "stale");
  EXPECT_EQ(c.exchange(kIdentify), kIdentity);
  other.stop();
  // symlink_status looks at the link itself. A check that follows it would also report "gone" for
  // a link that was still there and pointed nowhere.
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
  // Stopped before the comparison, so that neither the log nor `seen` grows while they are
  // compared.
  sim->stop();
  std::vector<std::string> want;
  bool after = false;
  for (const auto &e : sim->requestLog()) {
    // Stays true from the first "port opened" on. Entries from before the trace was set are in the
    // log but not in `seen`, so the comparison starts at the client's opening.
    after = after || (e.kind == LogEntry::Kind::Event && e.note == "port opened");
    if (after) want.push_back(FormatLogEntry(e));
  }
  ASSERT_FALSE(want.empty());
  // Guards the subtraction below, which would step before the start of `seen` if it were shorter.
  ASSERT_GE(seen.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<long>(want.size()), seen.end()),
            want);
  // want[0] is the opening of the port, so the request is at 1 and its reply at 2.
  EXPECT_NE(want[1].find("<- 01 0E   identify"), std::string::npos) << want[1];
  EXPECT_NE(want[2].find("-> 03 00 01 00"), std::string::npos) << want[2];
}

}  // namespace
