// The simulated card encoder on a pseudo-terminal.
//
//   zv::sim::Simulator sim;
//   sim.start("/tmp/zv-com3");            // [ports] COM3=/tmp/zv-com3
//   sim.placeCard(zv::sim::Card::Mint({.uid = zv::sim::Uid{1, 2, 3, 4}}));
//   ... the library talks to the encoder ...
//   sim.requestLog();                      // frames in and out, with times
//   sim.injectFault(zv::sim::Fault::DropReplies(2));
//
// The encoder runs on a thread of its own, waiting in ppoll() for request
// bytes, timers and stop; every public call is thread-safe. A request frame is
// taken when its count is complete, however many deliveries brought it.
//
// The pty slave (the device the symbolic link points at) stays open in the
// simulator too, so the master never sees a hang-up while the library has the
// port closed. When the last other user closes the device, the simulator
// clears its exclusive mode (TIOCEXCL outlives the close on a pty) so that
// the next open succeeds, and drops the replies still queued or unread.
// A client should still flush its input after opening, as the library does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include "encoder-sim/Card.h"
#include "encoder-sim/Encoder.h"
#include "encoder-sim/Waker.h"

namespace zv::sim {

using Clock = std::chrono::steady_clock;

// Faults for reliability tests. A fault counts every request that arrives
// after it was injected: it lets `after` of them pass, then acts on the next
// `times` requests it applies to (0: until cleared). Most kinds apply to any
// request; RefuseAuth applies to authentications and TornWrite to block
// writes only, so such a fault set at request N acts on the first request of
// its kind from N on. `Fault::X(...).atRequest(n)` aims a fault at the n-th
// request from now (1 = the next).
struct Fault {
  enum class Kind {
    Silent,         // the encoder ignores the request: nothing done, nothing sent
    DropReply,      // the request is carried out, its reply is lost
    SplitReply,     // the reply goes out in `pieces` deliveries (or cut after
                    // the bytes `cuts` names), `gap` apart
    TrailingBytes,  // `count` bytes follow the reply
    BadStatus,      // the reply's status byte becomes `status` (16 or more)
    RefuseAuth,     // authentication refused as if the key were wrong
    RemoveCard,     // the card is taken away before the request
    LineNoise,      // `count` random bytes go out before the reply
    TornWrite,      // the card is torn away during a block write (see `tear`)
    CorruptReply,   // `count` bytes of the reply are XORed with `mask`; length kept
    SwapCard,       // `card` replaces the card in the field before the request
    DelayReply,     // the reply goes out `gap` later than it would
    Unplug,         // the encoder is unplugged; back after `gap` on a new pty
    GarbleRequest,  // byte `offset` of the request arrives XORed with `mask`
  };
  // What a torn block write leaves in the block.
  enum class Tear { Old, New, Mixed };

  Kind kind = Kind::Silent;
  int after = 0;
  int times = 1;
  int pieces = 2;
  std::chrono::milliseconds gap{5};
  int count = 1;
  uint8_t status = 0x10;
  Tear tear = Tear::Mixed;
  int offset = -1;  // GarbleRequest: byte of the request, -1 the last
  uint8_t mask = 0xFF;
  std::shared_ptr<const Card> card = nullptr;  // SwapCard
  std::vector<int> cuts{};                     // SplitReply: cut after these bytes

  // The n-th request from now (1: the next one).
  Fault atRequest(int n) const {
    Fault f = *this;
    f.after = n > 0 ? n - 1 : 0;
    return f;
  }

  // Silent for `times` requests; the default 0 keeps it silent until cleared.
  static Fault Silent(int times = 0) { return {.kind = Kind::Silent, .times = times}; }
  static Fault DropReplies(int n) { return {.kind = Kind::DropReply, .times = n}; }
  static Fault SplitReplies(int pieces, std::chrono::milliseconds gap, int times = 1) {
    return {.kind = Kind::SplitReply, .times = times, .pieces = pieces, .gap = gap};
  }
  // The reply cut after the given bytes (1: after its length byte), the
  // pieces `gap` apart; with DelayReply it straddles a chosen moment.
  static Fault SplitRepliesAfter(std::vector<int> cuts, std::chrono::milliseconds gap,
                                 int times = 1) {
    return {.kind = Kind::SplitReply, .times = times, .gap = gap, .cuts = std::move(cuts)};
  }
  static Fault Trailing(int count, int times = 1) {
    return {.kind = Kind::TrailingBytes, .times = times, .count = count};
  }
  static Fault Status(uint8_t status, int times = 1) {
    return {.kind = Kind::BadStatus, .times = times, .status = status};
  }
  static Fault RefuseAuth(int times = 1) { return {.kind = Kind::RefuseAuth, .times = times}; }
  // The card is there for the next n requests and gone from the one after.
  static Fault RemoveCardAfter(int n) { return {.kind = Kind::RemoveCard, .after = n, .times = 1}; }
  static Fault Noise(int count, int times = 1) {
    return {.kind = Kind::LineNoise, .times = times, .count = count};
  }
  // The next block write is torn: the card leaves the field mid-write with
  // the block's old bytes, the new ones, or (Mixed) its first `newBytes` new
  // and the rest old. The encoder answers the write as refused (01 01); the
  // torn card is kept, see Simulator::removedCard().
  static Fault TornWrite(Tear tear, int newBytes = 8) {
    return {.kind = Kind::TornWrite, .count = newBytes, .tear = tear};
  }
  // `count` bytes of the reply from the first data byte on (the status byte
  // when the reply has no data) are XORed with `mask`; a status stays below
  // 16, so the reply still completes. 01 00 becomes 01 01.
  static Fault Corrupt(int count = 1, uint8_t mask = 0xFF) {
    return {.kind = Kind::CorruptReply, .count = count, .mask = mask};
  }
  static Fault SwapCard(Card card) {
    return {.kind = Kind::SwapCard, .card = std::make_shared<const Card>(std::move(card))};
  }
  static Fault Delay(std::chrono::milliseconds delay) {
    return {.kind = Kind::DelayReply, .gap = delay};
  }
  // The request is lost with the encoder; the link path names a new pty
  // `away` later.
  static Fault Unplug(std::chrono::milliseconds away) {
    return {.kind = Kind::Unplug, .gap = away};
  }
  static Fault Garble(int offset = -1, uint8_t mask = 0x01) {
    return {.kind = Kind::GarbleRequest, .offset = offset, .mask = mask};
  }
};

const char *FaultKindName(Fault::Kind kind);
std::string DescribeFault(const Fault &fault);

struct LogEntry {
  enum class Kind { Received, Sent, Event };
  Kind kind;
  Clock::time_point time;
  std::chrono::microseconds sinceStart;  // since the simulator was made
  std::vector<uint8_t> bytes;            // a whole request, a delivery, or nothing
  std::string note;                      // decoded request, outcome, or event
  // The schedule: when a request's last byte has crossed the line, or when
  // a delivery's last byte is due. Equal to `time` when pacing is off.
  Clock::time_point due{};
};

std::string FormatLogEntry(const LogEntry &entry);

// What the card itself takes for each command while pacing is on, from the
// MIFARE Classic datasheet timings (select 2.5-3 ms for the three selection
// steps, authentication 2-3 ms, read 2.5 ms, write 5.5-6 ms). Commands the
// encoder answers alone (load key, buzzer, identify) take no card time.
struct CardTimes {
  std::chrono::microseconds request{1000};
  std::chrono::microseconds anticollision{1000};
  std::chrono::microseconds select{1000};
  std::chrono::microseconds authenticate{3000};
  std::chrono::microseconds read{2500};
  std::chrono::microseconds write{6000};

  std::chrono::microseconds of(uint8_t command) const;
  // The names the console and --card-time use: request, anticollision,
  // select, authenticate, read, write. Nothing for another name.
  std::chrono::microseconds *byName(std::string_view name);
  bool operator==(const CardTimes &) const = default;
};

// One byte on a 9600-baud 8N1 line.
inline constexpr std::chrono::nanoseconds kByteTime9600{1'041'667};

// When things happen on a paced line: bytes cross it one after another in
// each direction, and the encoder works on one request at a time. A byte is
// due (readable at the far end) when its last bit has crossed. With a byte
// time of zero every time is the moment given.
class LineSchedule {
 public:
  explicit LineSchedule(Clock::duration byteTime = Clock::duration::zero()) : byteTime_(byteTime) {}
  // `count` bytes the client wrote, taken in at `at`: when each has crossed.
  std::vector<Clock::time_point> inbound(Clock::time_point at, size_t count);
  // The encoder starts on a request once its last byte has crossed and the
  // request before is done; returns when this one is done.
  Clock::time_point work(Clock::time_point requestEnd, Clock::duration time);
  // Reply bytes ready at `ready`: when each is due at the client.
  std::vector<Clock::time_point> outbound(Clock::time_point ready, size_t count);
  // A new session (port closed, encoder replugged): the line is idle.
  void reset();

 private:
  Clock::duration byteTime_;
  Clock::time_point inFree_{}, encoderFree_{}, outFree_{};
};

// What is wrong with the client's line settings for this encoder, or
// nothing. Checked is only what changes the bytes or their timing: 9600 baud,
// 8 data bits, no parity, 1 stop bit, no RTS/CTS or XON/XOFF, no ICANON, ECHO,
// ISIG or IEXTEN, no OPOST, no ICRNL, INLCR, IGNCR or ISTRIP. The rest (ECHOE,
// ECHOK, ECHOCTL, ECHOKE, NOFLSH, IGNBRK, ONLCR under OPOST off, which
// Wine's SetCommState leaves set) changes nothing on the wire and is free.
std::optional<std::string> LineMismatch(const termios &settings);

struct SimulatorOptions {
  // Pace the line at 9600 baud 8N1 (10 bits a byte, both directions) and
  // charge each request its card time: an exchange then takes the request's
  // line time, the card time, the processing time and the reply's line time.
  bool pace = false;
  // Time the encoder itself spends on each request before it answers.
  std::chrono::microseconds processingTime{0};
  CardTimes cardTimes{};
  // What an authentication opens; see AuthAddressing.
  AuthAddressing authAddressing = AuthAddressing::BySector;
  // Answer only a client whose line settings are what the encoder speaks
  // (see LineMismatch); a real encoder gives nothing useful to another.
  bool checkLine = true;
  // A partial request older than this is thrown away, as an encoder's
  // inter-byte timeout would; zero keeps it for ever.
  std::chrono::milliseconds frameTimeout{200};
  uint8_t encoderId1 = kDefaultEncoderId1;
  uint8_t encoderId2 = kDefaultEncoderId2;
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Opens a pseudo-terminal, points the symbolic link `link` at its device
  // (replacing an older link there, never another kind of file) and starts
  // the encoder thread. Throws std::runtime_error saying what failed.
  void start(const std::filesystem::path &link);
  // Stops the thread, removes the link and closes the pty. Idempotent.
  void stop();
  bool running() const;
  std::string devicePath() const;

  void placeCard(Card card);
  void removeCard();
  std::optional<Card> card() const;
  // The card last taken away (by removeCard, a fault or a torn write), as it
  // left the field.
  std::optional<Card> removedCard() const;

  // Unplugs the encoder now: the pty hangs up and the link disappears; after
  // `away` the link names a new pty (a new /dev/pts/N), as a USB encoder
  // plugged back in. Returns at once.
  void unplug(std::chrono::milliseconds away);
  // How many times the encoder has come back after an unplug.
  int replugCount() const;

  void setIdentity(uint8_t id1, uint8_t id2);
  std::array<uint8_t, 2> identity() const;
  void loadKey(uint8_t sector, KeyType type, const Key &key);
  Key key(uint8_t sector, KeyType type) const;
  int beepCount() const;

  void injectFault(const Fault &fault);
  void clearFaults();
  std::vector<Fault> faults() const;

  void setPacing(bool pace);
  void setProcessingTime(std::chrono::microseconds time);
  void setCardTimes(const CardTimes &times);
  void setAuthAddressing(AuthAddressing addressing);
  void setLineCheck(bool check);
  SimulatorOptions options() const;

  std::vector<LogEntry> requestLog() const;
  // The request frames received so far, in order.
  std::vector<std::vector<uint8_t>> requests() const;
  void clearLog();
  // Blocks until `count` requests have been received since start or the last
  // clearLog, or the timeout passes; true when they have.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // True when `sent` bytes have arrived since start, every request among
  // them has been answered (or swallowed by a fault), and no reply bytes wait
  // to go out: the encoder will send nothing more until it hears more. Tests
  // use it to end a reply wait that would otherwise run its whole length.
  bool quiet(size_t sent) const;
  // The bytes that have arrived since start. Bytes a client wrote while the
  // encoder was being unplugged may never arrive: a client that counts what
  // it sends starts again from here.
  size_t bytesReceived() const;
  // Blocks until `count` bytes have arrived since start, or the timeout passes.
  bool waitForBytes(size_t count, std::chrono::milliseconds timeout) const;
  // Blocks until the log satisfies `ready` (called with the lock held; it must
  // not call the simulator) or the timeout passes.
  bool waitForLog(const std::function<bool(const std::vector<LogEntry> &)> &ready,
                  std::chrono::milliseconds timeout) const;
  // Called for every new log entry, in order, on the encoder thread or the
  // thread whose call made the entry; it must not call the simulator.
  void setTrace(std::function<void(const LogEntry &)> trace);

  // A readable summary of the encoder, its key store, faults and card.
  std::string describe() const;

 private:
  struct Delivery {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    std::optional<LogEntry> log;  // logged when written
  };

  void openPty();  // a new master and slave, device_ and inotify watch
  void closePty();
  void doUnplug(Clock::time_point now, std::chrono::milliseconds away);
  void doReplug(Clock::time_point now);
  void wake();
  // False, after logging why once, when the client's line settings are not
  // what the encoder speaks.
  bool lineMatches(Clock::time_point now);
  void run();
  void onReadable();
  void onPortEvents();
  void takeFrames(Clock::time_point now);
  // False when the request unplugged the encoder.
  bool answer(std::vector<uint8_t> frame, Clock::time_point now, Clock::time_point requestEnd);
  void resetSession();  // a new session on the line: nothing pending
  void flushDue(Clock::time_point now);
  void record(LogEntry entry);  // with mutex_ held
  void deliverTrace();          // without mutex_ held
  LogEntry entry(LogEntry::Kind kind, std::vector<uint8_t> bytes, std::string note,
                 Clock::time_point at) const;
  std::optional<Clock::time_point> nextDeadline(Clock::time_point now) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  SimulatorOptions options_;
  Clock::time_point started_;
  Encoder encoder_;
  struct ActiveFault {
    Fault fault;
    int seen = 0;
    int applied = 0;
  };
  std::vector<ActiveFault> faults_;
  std::vector<LogEntry> log_;
  size_t requestCount_ = 0;
  size_t bytesReceived_ = 0;
  size_t queued_ = 0;     // deliveries in tx_, kept under mutex_ for quiet()
  bool partial_ = false;  // rx_ holds part of a request
  std::function<void(const LogEntry &)> trace_;
  std::vector<LogEntry> traceQueue_;
  std::mutex traceMutex_;  // taken before mutex_, keeps trace calls in order
  std::mt19937 rng_{std::random_device{}()};

  std::optional<Card> removed_;
  std::optional<std::chrono::milliseconds> unplugRequest_;
  int replugs_ = 0;

  // Owned by the encoder thread while it runs.
  std::vector<uint8_t> rx_;
  std::vector<Clock::time_point> rxDue_;  // when each byte of rx_ has crossed the line
  Clock::time_point rxLast_{};
  std::deque<Delivery> tx_;
  LineSchedule schedule_;
  int portUsers_ = 0;
  std::string lineComplaint_;  // the mismatch last logged
  std::optional<Clock::time_point> replugAt_;

  std::filesystem::path link_;
  std::string device_;
  int master_ = -1;
  int slave_ = -1;
  int notify_ = -1;
  Waker waker_;
  std::thread thread_;
};

}  // namespace zv::sim
