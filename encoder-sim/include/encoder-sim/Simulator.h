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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encoder-sim/Card.h"
#include "encoder-sim/Encoder.h"
#include "encoder-sim/Waker.h"

namespace zv::sim {

using Clock = std::chrono::steady_clock;

// Faults for reliability tests. A fault lets `after` matching requests pass,
// then acts on the next `times` of them (0: until cleared). Requests match
// every kind except RefuseAuth, which counts authentication requests only.
struct Fault {
  enum class Kind {
    Silent,         // the encoder ignores the request: nothing done, nothing sent
    DropReply,      // the request is carried out, its reply is lost
    SplitReply,     // the reply goes out in `pieces` deliveries, `gap` apart
    TrailingBytes,  // `count` bytes follow the reply
    BadStatus,      // the reply's status byte becomes `status` (16 or more)
    RefuseAuth,     // authentication refused as if the key were wrong
    RemoveCard,     // the card is taken away before the request
    LineNoise,      // `count` random bytes go out before the reply
  };
  Kind kind = Kind::Silent;
  int after = 0;
  int times = 1;
  int pieces = 2;
  std::chrono::milliseconds gap{5};
  int count = 1;
  uint8_t status = 0x10;

  static Fault Silent() { return {.kind = Kind::Silent, .times = 0}; }
  static Fault DropReplies(int n) { return {.kind = Kind::DropReply, .times = n}; }
  static Fault SplitReplies(int pieces, std::chrono::milliseconds gap, int times = 1) {
    return {.kind = Kind::SplitReply, .times = times, .pieces = pieces, .gap = gap};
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
};

std::string FormatLogEntry(const LogEntry &entry);

struct SimulatorOptions {
  // Send replies at the pace of a 9600-baud 8N1 line (10 bits a byte), and
  // count the request's own bytes on the line before the encoder starts.
  bool pace = false;
  // Time the encoder spends on each request before it answers.
  std::chrono::microseconds processingTime{0};
  // A partial request older than this is thrown away, as an encoder's
  // inter-byte timeout would; zero keeps it for ever.
  std::chrono::milliseconds frameTimeout{200};
  uint8_t encoderId1 = kDefaultEncoderId1;
  uint8_t encoderId2 = kDefaultEncoderId2;
};

// One byte on a 9600-baud 8N1 line.
inline constexpr std::chrono::nanoseconds kByteTime9600{1'041'667};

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
  std::filesystem::path linkPath() const;
  std::string devicePath() const;

  void placeCard(Card card);
  void removeCard();
  std::optional<Card> card() const;

  void setIdentity(uint8_t id1, uint8_t id2);
  std::array<uint8_t, 2> identity() const;
  void loadKey(uint8_t sector, KeyType type, const Key &key);
  Key key(uint8_t sector, KeyType type) const;
  CardState cardState() const;
  int beepCount() const;

  void injectFault(const Fault &fault);
  void clearFaults();
  std::vector<Fault> faults() const;

  void setPacing(bool pace);
  void setProcessingTime(std::chrono::microseconds time);
  SimulatorOptions options() const;

  std::vector<LogEntry> requestLog() const;
  // The request frames received so far, in order.
  std::vector<std::vector<uint8_t>> requests() const;
  void clearLog();
  // Blocks until `count` requests have been received since start or the last
  // clearLog, or the timeout passes; true when they have.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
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

  void run();
  void onReadable();
  void onPortEvents();
  void takeFrames(Clock::time_point now);
  void answer(std::vector<uint8_t> frame, Clock::time_point now);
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
  std::function<void(const LogEntry &)> trace_;
  std::vector<LogEntry> traceQueue_;
  std::mutex traceMutex_;  // taken before mutex_, keeps trace calls in order
  std::mt19937 rng_{std::random_device{}()};

  // Owned by the encoder thread while it runs.
  std::vector<uint8_t> rx_;
  Clock::time_point rxLast_{};
  std::deque<Delivery> tx_;
  Clock::time_point lineFree_{};
  int portUsers_ = 0;

  std::filesystem::path link_;
  std::string device_;
  int master_ = -1;
  int slave_ = -1;
  int notify_ = -1;
  Waker waker_;
  std::thread thread_;
};

}  // namespace zv::sim
