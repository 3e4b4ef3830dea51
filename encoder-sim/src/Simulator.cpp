// The encoder thread: pty, request framing, faults, pacing and the log.
#include "encoder-sim/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Hex.h"

namespace zv::sim {
namespace fs = std::filesystem;
namespace {

std::runtime_error SysError(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void CloseFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Points `link` at `target` in one step, replacing an older symbolic link but
// never a file or folder of the user's.
void PlaceLink(const fs::path &link, const std::string &target) {
  std::error_code ec;
  auto st = fs::symlink_status(link, ec);
  if (!ec && fs::exists(st) && !fs::is_symlink(st))
    throw std::runtime_error(link.string() +
                             " exists and is not a symbolic link; choose another path");
  fs::path tmp = link;
  tmp += ".zvsim-" + std::to_string(getpid());
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) throw std::runtime_error("cannot create the link " + link.string() + ": " + ec.message());
  fs::rename(tmp, link, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot create the link " + link.string() + ": " + ec.message());
  }
}

// Raw 9600 8N1, as the library sets it; until then no echo may turn a reply
// back into a request.
void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) throw SysError("cannot read the pty settings");
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
  if (tcsetattr(fd, TCSANOW, &t) != 0) throw SysError("cannot set the pty to raw mode");
}

std::string Millis(std::chrono::nanoseconds d) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(3);
  s << std::chrono::duration<double, std::milli>(d).count();
  return s.str();
}

}  // namespace

const char *FaultKindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::Silent:
      return "silent";
    case Fault::Kind::DropReply:
      return "drop";
    case Fault::Kind::SplitReply:
      return "split";
    case Fault::Kind::TrailingBytes:
      return "trailing";
    case Fault::Kind::BadStatus:
      return "status";
    case Fault::Kind::RefuseAuth:
      return "refuse-auth";
    case Fault::Kind::RemoveCard:
      return "remove-card";
    case Fault::Kind::LineNoise:
      return "noise";
  }
  return "?";
}

std::string DescribeFault(const Fault &f) {
  std::string d = FaultKindName(f.kind);
  switch (f.kind) {
    case Fault::Kind::SplitReply:
      d += " into " + std::to_string(f.pieces) + " pieces " + std::to_string(f.gap.count()) +
           " ms apart";
      break;
    case Fault::Kind::TrailingBytes:
    case Fault::Kind::LineNoise:
      d += " " + std::to_string(f.count) + " bytes";
      break;
    case Fault::Kind::BadStatus:
      d += " " + HexBytes(std::span(&f.status, 1));
      break;
    case Fault::Kind::Silent:
    case Fault::Kind::DropReply:
    case Fault::Kind::RefuseAuth:
    case Fault::Kind::RemoveCard:
      break;
  }
  if (f.after > 0) d += ", after " + std::to_string(f.after) + " requests";
  d += f.times == 0 ? ", until cleared" : ", " + std::to_string(f.times) + " times";
  return d;
}

std::string FormatLogEntry(const LogEntry &e) {
  std::string arrow = e.kind == LogEntry::Kind::Received ? "<-"
                      : e.kind == LogEntry::Kind::Sent   ? "->"
                                                         : "--";
  std::string line = Millis(e.sinceStart) + " ms " + arrow;
  if (!e.bytes.empty()) line += " " + HexBytes(e.bytes);
  if (!e.note.empty()) line += (e.bytes.empty() ? " " : "   ") + e.note;
  return line;
}

Simulator::Simulator(SimulatorOptions options) : options_(options), started_(Clock::now()) {
  encoder_.setIdentity(options.encoderId1, options.encoderId2);
}

Simulator::~Simulator() { stop(); }

void Simulator::start(const fs::path &link) {
  if (thread_.joinable()) throw std::runtime_error("the simulator is already running");
  try {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) throw SysError("cannot open a pseudo-terminal");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw SysError("cannot unlock the pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
      throw SysError("cannot name the pseudo-terminal");
    device_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) throw SysError("cannot open " + device_);
    MakeRaw(slave_);
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_ < 0 || inotify_add_watch(notify_, name, IN_OPEN | IN_CLOSE) < 0)
      throw SysError("cannot watch " + device_);
    waker_.arm();
    PlaceLink(link, device_);
  } catch (...) {
    CloseFd(notify_);
    CloseFd(slave_);
    CloseFd(master_);
    throw;
  }
  link_ = link;
  {
    std::lock_guard lock(mutex_);
    record(entry(LogEntry::Kind::Event, {}, "serving " + link.string() + " -> " + device_,
                 Clock::now()));
  }
  deliverTrace();
  thread_ = std::thread(&Simulator::run, this);
}

void Simulator::stop() {
  if (!thread_.joinable()) return;
  waker_.stopAndJoin(thread_);
  std::error_code ec;
  if (fs::read_symlink(link_, ec) == fs::path(device_)) fs::remove(link_, ec);
  CloseFd(notify_);
  CloseFd(slave_);
  CloseFd(master_);
}

bool Simulator::running() const { return thread_.joinable(); }
fs::path Simulator::linkPath() const { return link_; }
std::string Simulator::devicePath() const { return device_; }

LogEntry Simulator::entry(LogEntry::Kind kind, std::vector<uint8_t> bytes, std::string note,
                          Clock::time_point at) const {
  return {kind, at, std::chrono::duration_cast<std::chrono::microseconds>(at - started_),
          std::move(bytes), std::move(note)};
}

void Simulator::record(LogEntry e) {
  if (e.kind == LogEntry::Kind::Received) ++requestCount_;
  log_.push_back(e);
  if (trace_) traceQueue_.push_back(std::move(e));
  changed_.notify_all();
}

void Simulator::deliverTrace() {
  std::lock_guard order(traceMutex_);
  std::vector<LogEntry> batch;
  std::function<void(const LogEntry &)> trace;
  {
    std::lock_guard lock(mutex_);
    batch.swap(traceQueue_);
    trace = trace_;
  }
  if (trace)
    for (const auto &e : batch) trace(e);
}

void Simulator::run() {
  while (!waker_.stopping()) {
    Clock::time_point now = Clock::now();
    timespec ts{}, *tsp = nullptr;
    if (auto deadline = nextDeadline(now)) {
      auto wait = std::max(*deadline - now, Clock::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    bool wantWrite = !tx_.empty() && tx_.front().due <= now;
    pollfd fds[3] = {{waker_.fd(), POLLIN, 0},
                     {notify_, POLLIN, 0},
                     {master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    int n = ppoll(fds, 3, tsp, nullptr);
    if (n < 0 && errno != EINTR) break;
    if (waker_.stopping()) break;
    // Port events first: a close must discard the old session's replies
    // before requests of a new session are answered.
    if (n > 0 && (fds[1].revents & POLLIN)) onPortEvents();
    if (n > 0 && (fds[2].revents & POLLIN)) onReadable();
    if (n > 0 && (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[2].revents & POLLIN)) {
      // Cannot happen while the slave is held open; stop rather than spin.
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, {}, "pseudo-terminal failed; encoder stopped",
                   Clock::now()));
      break;
    }
    now = Clock::now();
    if (!rx_.empty() && options_.frameTimeout.count() > 0 &&
        now - rxLast_ >= options_.frameTimeout) {
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, rx_, "incomplete request discarded", now));
      rx_.clear();
    }
    flushDue(now);
    deliverTrace();
  }
  deliverTrace();
}

std::optional<Clock::time_point> Simulator::nextDeadline(Clock::time_point now) const {
  std::optional<Clock::time_point> d;
  // A delivery already due waits for POLLOUT, not for a timer that has passed.
  if (!tx_.empty() && tx_.front().due > now) d = tx_.front().due;
  if (!rx_.empty() && options_.frameTimeout.count() > 0) {
    auto t = rxLast_ + options_.frameTimeout;
    if (!d || t < *d) d = t;
  }
  return d;
}

void Simulator::onPortEvents() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(notify_, buf, sizeof buf);
    if (n <= 0) break;
    for (char *p = buf; p < buf + n;) {
      auto *ev = reinterpret_cast<inotify_event *>(p);
      p += sizeof(inotify_event) + ev->len;
      std::lock_guard lock(mutex_);
      if (ev->mask & IN_OPEN) {
        ++portUsers_;
        record(entry(LogEntry::Kind::Event, {}, "port opened", Clock::now()));
      }
      if ((ev->mask & IN_CLOSE) && portUsers_ > 0 && --portUsers_ == 0) {
        // A pty keeps TIOCEXCL after the last close; without this only root
        // could open the port again. Replies nobody read go too.
        ioctl(slave_, TIOCNXCL);
        tcflush(slave_, TCIFLUSH);
        rx_.clear();
        tx_.clear();
        lineFree_ = {};
        record(entry(LogEntry::Kind::Event, {}, "port closed", Clock::now()));
      }
    }
  }
}

void Simulator::onReadable() {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    rx_.insert(rx_.end(), buf, buf + n);
    rxLast_ = Clock::now();
    {
      std::lock_guard lock(mutex_);
      bytesReceived_ += static_cast<size_t>(n);
      changed_.notify_all();
    }
    takeFrames(rxLast_);
  }
}

void Simulator::takeFrames(Clock::time_point now) {
  while (!rx_.empty()) {
    size_t count = rx_[0];
    if (count == 0) {
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, {0x00}, "empty request (count 0) ignored", now));
      rx_.erase(rx_.begin());
      continue;
    }
    if (rx_.size() < count + 1) break;
    std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + static_cast<long>(count) + 1);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(count) + 1);
    answer(std::move(frame), now);
  }
}

void Simulator::answer(std::vector<uint8_t> frame, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  record(entry(LogEntry::Kind::Received, frame, DescribeRequest(frame), now));

  bool isAuth = frame[1] == 0x05;
  std::vector<Fault> acting;
  for (auto &a : faults_) {
    if (a.fault.kind == Fault::Kind::RefuseAuth && !isAuth) continue;
    if (++a.seen <= a.fault.after) continue;
    if (a.fault.times != 0 && a.applied >= a.fault.times) continue;
    ++a.applied;
    acting.push_back(a.fault);
  }
  std::erase_if(faults_, [](const ActiveFault &a) {
    return a.fault.times != 0 && a.applied >= a.fault.times;
  });
  auto has = [&](Fault::Kind k) -> const Fault * {
    for (const auto &f : acting)
      if (f.kind == k) return &f;
    return nullptr;
  };
  auto event = [&](std::string note) {
    record(entry(LogEntry::Kind::Event, {}, "fault: " + std::move(note), now));
  };

  if (has(Fault::Kind::RemoveCard)) {
    encoder_.removeCard();
    event("card taken away");
  }
  if (has(Fault::Kind::Silent)) {
    event("encoder silent, request ignored");
    return;
  }
  Encoder::Reply reply = has(Fault::Kind::RefuseAuth)
                             ? encoder_.refuseAuthentication("authentication refused by fault")
                             : encoder_.handle(frame);
  if (has(Fault::Kind::DropReply)) {
    event("reply " + HexBytes(reply.frame) + " dropped (" + reply.outcome + ")");
    return;
  }
  if (const Fault *f = has(Fault::Kind::BadStatus)) reply.frame[1] = f->status;

  struct Piece {
    std::vector<uint8_t> bytes;
    std::string note;
    std::chrono::nanoseconds gapBefore{0};
  };
  std::vector<Piece> pieces;
  if (const Fault *f = has(Fault::Kind::LineNoise)) {
    std::vector<uint8_t> noise(static_cast<size_t>(std::max(f->count, 0)));
    for (auto &b : noise) b = static_cast<uint8_t>(rng_());
    pieces.push_back({noise, "fault: line noise", {}});
  }
  std::vector<uint8_t> out = reply.frame;
  std::string note = reply.outcome;
  if (const Fault *f = has(Fault::Kind::TrailingBytes)) {
    out.insert(out.end(), static_cast<size_t>(std::max(f->count, 0)), 0x55);
    note += " + fault: " + std::to_string(f->count) + " trailing bytes";
  }
  const Fault *split = has(Fault::Kind::SplitReply);
  size_t parts =
      split ? std::clamp<size_t>(static_cast<size_t>(std::max(split->pieces, 1)), 1, out.size())
            : 1;
  for (size_t i = 0, at = 0; i < parts; ++i) {
    size_t len = out.size() / parts + (i < out.size() % parts ? 1 : 0);
    std::string pieceNote = note;
    if (parts > 1)
      pieceNote += " (fault: piece " + std::to_string(i + 1) + "/" + std::to_string(parts) + ")";
    pieces.push_back({std::vector<uint8_t>(out.begin() + static_cast<long>(at),
                                           out.begin() + static_cast<long>(at + len)),
                      pieceNote,
                      i > 0 ? std::chrono::nanoseconds(split->gap) : std::chrono::nanoseconds{}});
    at += len;
  }

  Clock::time_point t = now + options_.processingTime;
  if (options_.pace) t += kByteTime9600 * static_cast<long>(frame.size());
  t = std::max(t, lineFree_);
  for (auto &p : pieces) {
    t += p.gapBefore;
    if (!options_.pace) {
      tx_.push_back({t, p.bytes, entry(LogEntry::Kind::Sent, p.bytes, p.note, t)});
      continue;
    }
    for (size_t i = 0; i < p.bytes.size(); ++i, t += kByteTime9600) {
      std::optional<LogEntry> log;
      if (i + 1 == p.bytes.size()) log = entry(LogEntry::Kind::Sent, p.bytes, p.note, t);
      tx_.push_back({t, {p.bytes[i]}, std::move(log)});
    }
  }
  lineFree_ = t;
}

void Simulator::flushDue(Clock::time_point now) {
  while (!tx_.empty() && tx_.front().due <= now) {
    Delivery &d = tx_.front();
    if (d.log) {
      // Logged as it goes out, so whoever has read the bytes finds them logged.
      std::lock_guard lock(mutex_);
      d.log->time = Clock::now();
      d.log->sinceStart =
          std::chrono::duration_cast<std::chrono::microseconds>(d.log->time - started_);
      record(std::move(*d.log));
      d.log.reset();
    }
    ssize_t n = ::write(master_, d.bytes.data(), d.bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: the next poll waits for room
    }
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + n);
    if (!d.bytes.empty()) break;
    tx_.pop_front();
  }
}

void Simulator::placeCard(Card card) {
  {
    std::lock_guard lock(mutex_);
    std::string note = std::string("card placed: ") +
                       (card.kind() == CardKind::Classic1K ? "1K" : "4K") + " UID " +
                       HexBytes(card.uid());
    encoder_.placeCard(std::move(card));
    record(entry(LogEntry::Kind::Event, {}, note, Clock::now()));
  }
  deliverTrace();
}

void Simulator::removeCard() {
  {
    std::lock_guard lock(mutex_);
    encoder_.removeCard();
    record(entry(LogEntry::Kind::Event, {}, "card removed", Clock::now()));
  }
  deliverTrace();
}

std::optional<Card> Simulator::card() const {
  std::lock_guard lock(mutex_);
  return encoder_.card();
}

void Simulator::setIdentity(uint8_t id1, uint8_t id2) {
  std::lock_guard lock(mutex_);
  encoder_.setIdentity(id1, id2);
  options_.encoderId1 = id1;
  options_.encoderId2 = id2;
}

std::array<uint8_t, 2> Simulator::identity() const {
  std::lock_guard lock(mutex_);
  return encoder_.identity();
}

void Simulator::loadKey(uint8_t sector, KeyType type, const Key &k) {
  std::lock_guard lock(mutex_);
  encoder_.loadKey(sector, type, k);
}

Key Simulator::key(uint8_t sector, KeyType type) const {
  std::lock_guard lock(mutex_);
  return encoder_.key(sector, type);
}

CardState Simulator::cardState() const {
  std::lock_guard lock(mutex_);
  return encoder_.state();
}

int Simulator::beepCount() const {
  std::lock_guard lock(mutex_);
  return encoder_.beeps();
}

void Simulator::injectFault(const Fault &fault) {
  {
    std::lock_guard lock(mutex_);
    faults_.push_back({fault});
    record(entry(LogEntry::Kind::Event, {}, "fault set: " + DescribeFault(fault), Clock::now()));
  }
  deliverTrace();
}

void Simulator::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<Fault> Simulator::faults() const {
  std::lock_guard lock(mutex_);
  std::vector<Fault> out;
  for (const auto &a : faults_) out.push_back(a.fault);
  return out;
}

void Simulator::setPacing(bool pace) {
  std::lock_guard lock(mutex_);
  options_.pace = pace;
}

void Simulator::setProcessingTime(std::chrono::microseconds time) {
  std::lock_guard lock(mutex_);
  options_.processingTime = time;
}

SimulatorOptions Simulator::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::vector<LogEntry> Simulator::requestLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::vector<uint8_t>> Simulator::requests() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<uint8_t>> out;
  for (const auto &e : log_)
    if (e.kind == LogEntry::Kind::Received) out.push_back(e.bytes);
  return out;
}

void Simulator::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
  requestCount_ = 0;
}

bool Simulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requestCount_ >= count; });
}

bool Simulator::waitForBytes(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return bytesReceived_ >= count; });
}

bool Simulator::waitForLog(const std::function<bool(const std::vector<LogEntry> &)> &ready,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(log_); });
}

void Simulator::setTrace(std::function<void(const LogEntry &)> trace) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(trace);
}

std::string Simulator::describe() const {
  std::lock_guard lock(mutex_);
  std::ostringstream s;
  s << "encoder: identity " << HexBytes(encoder_.identity()) << ", pacing "
    << (options_.pace ? "9600 baud" : "off") << ", processing " << Millis(options_.processingTime)
    << " ms, beeps " << encoder_.beeps() << "\n";
  if (thread_.joinable()) s << "port: " << link_.string() << " -> " << device_ << "\n";
  s << "key store (other slots hold FF FF FF FF FF FF):";
  if (encoder_.loadedKeys().empty()) s << " nothing loaded";
  s << "\n";
  for (const auto &[slot, k] : encoder_.loadedKeys())
    s << "  sector " << int(slot.first) << (slot.second == KeyType::A ? " key A " : " key B ")
      << HexBytes(k) << "\n";
  s << "faults:" << (faults_.empty() ? " none" : "") << "\n";
  for (const auto &a : faults_) s << "  " << DescribeFault(a.fault) << "\n";
  const auto &card = encoder_.card();
  if (!card) {
    s << "card: none\n";
    return s.str();
  }
  s << "card: " << (card->kind() == CardKind::Classic1K ? "1K" : "4K") << " UID "
    << HexBytes(card->uid()) << ", " << CardStateName(encoder_.state());
  if (encoder_.state() == CardState::Authenticated)
    s << " sector " << encoder_.authenticatedSector()
      << (encoder_.authenticatedKey() == KeyType::A ? " with key A" : " with key B");
  s << "\n";
  for (int sector = 0; sector < card->sectorCount(); ++sector) {
    Block t = card->block(TrailerOfSector(sector));
    s << "  sector " << (sector < 10 ? " " : "") << sector << ": key A "
      << HexBytes(card->keyA(sector), "") << "  access " << HexBytes(std::span(t).subspan(6, 4), "")
      << "  key B " << HexBytes(card->keyB(sector), "");
    if (auto c = card->access(sector)) {
      s << "  (";
      for (int g = 0; g < 4; ++g)
        s << (g ? " " : "") << int((*c)[g] >> 2) << int((*c)[g] >> 1 & 1) << int((*c)[g] & 1);
      s << ")";
    } else {
      s << "  (invalid access bits: sector blocked)";
    }
    s << "\n";
  }
  return s.str();
}

}  // namespace zv::sim
