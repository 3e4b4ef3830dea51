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

// Reads errno when called, so it has to run straight after the failed call, before anything else
// can change errno.
std::runtime_error SysError(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Takes the descriptor by reference and leaves -1 behind, so a second close of the same field does
// nothing and cannot hit a number the system has since reused.
void CloseFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Points `link` at `target` in one step, replacing an older symbolic link but
// never a file or folder of the user's.
void PlaceLink(const fs::path &link, const std::string &target) {
  // The new link is made under a temporary name and then renamed over `link`, so a client sees
  // either the old link or the new one and never a gap.
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone, such as one left by
  // an ended run, still counts as a link and gets replaced.
  auto st = fs::symlink_status(link, ec);
  if (!ec && fs::exists(st) && !fs::is_symlink(st))
    throw std::runtime_error(link.string() +
                             " exists and is not a symbolic link; choose another path");
  // The temporary name is `link` plus a suffix, which keeps it in the same directory: a rename
  // works only within one filesystem. The process id keeps two running simulators apart.
  fs::path tmp = link;
  tmp += ".zvsim-" + std::to_string(getpid());
  // Clears a leftover of an earlier process with the same id. create_symlink fails on an existing
  // name and then sets `ec` anew, so the result of this removal does not matter.
  fs::remove(tmp, ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) throw std::runtime_error("cannot create the link " + link.string() + ": " + ec.message());
  fs::rename(tmp, link, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("cannot create the link " + link.string() + ": " + ec.message());
  }
}

// A speed_t is a termios code and need not equal the baud rate, so the text comes from a table
// instead of from printing the number.
std::string Speed(speed_t speed) {
  static constexpr std::pair<speed_t, const char *> kSpeeds[] = {
      {B0, "0"},         {B50, "50"},         {B75, "75"},         {B110, "110"},
      {B134, "134"},     {B150, "150"},       {B200, "200"},       {B300, "300"},
      {B600, "600"},     {B1200, "1200"},     {B1800, "1800"},     {B2400, "2400"},
      {B4800, "4800"},   {B9600, "9600"},     {B19200, "19200"},   {B38400, "38400"},
      {B57600, "57600"}, {B115200, "115200"}, {B230400, "230400"}, {B460800, "460800"}};
  for (const auto &[code, text] : kSpeeds)
    if (code == speed) return text;
  return "an unusual speed";
}

// Takes nanoseconds, to which the coarser chrono durations convert implicitly, and prints three
// decimals: 2500 microseconds become "2.500".
std::string Millis(std::chrono::nanoseconds d) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(3);
  s << std::chrono::duration<double, std::milli>(d).count();
  return s.str();
}

}  // namespace

// The switch has no default label, so a compiler can warn when a new fault kind gets no name here;
// "?" covers values outside the enumeration.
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
    case Fault::Kind::TornWrite:
      return "torn-write";
    case Fault::Kind::CorruptReply:
      return "corrupt";
    case Fault::Kind::SwapCard:
      return "swap-card";
    case Fault::Kind::DelayReply:
      return "delay-reply";
    case Fault::Kind::Unplug:
      return "unplug";
    case Fault::Kind::GarbleRequest:
      return "garble";
  }
  return "?";
}

std::string DescribeFault(const Fault &f) {
  std::string d = FaultKindName(f.kind);
  switch (f.kind) {
    case Fault::Kind::SplitReply:
      if (f.cuts.empty()) {
        d += " into " + std::to_string(f.pieces) + " pieces";
      } else {
        d += " after byte";
        for (size_t i = 0; i < f.cuts.size(); ++i)
          d += (i == 0 ? f.cuts.size() > 1 ? "s " : " " : ", ") + std::to_string(f.cuts[i]);
      }
      d += " " + std::to_string(f.gap.count()) + " ms apart";
      break;
    case Fault::Kind::TrailingBytes:
    case Fault::Kind::LineNoise:
      d += " " + std::to_string(f.count) + " bytes";
      break;
    case Fault::Kind::BadStatus:
      d += " " + HexBytes(std::span(&f.status, 1));
      break;
    case Fault::Kind::TornWrite:
      d += f.tear == Fault::Tear::Old ? " leaving the old bytes"
           : f.tear == Fault::Tear::New
               ? " leaving the new bytes"
               : " leaving " + std::to_string(f.count) + " new bytes, then old ones";
      break;
    case Fault::Kind::CorruptReply:
      d += " " + std::to_string(f.count) + " bytes with " + HexBytes(std::span(&f.mask, 1));
      break;
    case Fault::Kind::SwapCard:
      if (f.card) d += " to UID " + HexBytes(f.card->uid());
      break;
    case Fault::Kind::DelayReply:
      d += " by " + std::to_string(f.gap.count()) + " ms";
      break;
    case Fault::Kind::Unplug:
      d += " for " + std::to_string(f.gap.count()) + " ms";
      break;
    case Fault::Kind::GarbleRequest:
      d += (f.offset < 0 ? " last byte" : " byte " + std::to_string(f.offset)) + " with " +
           HexBytes(std::span(&f.mask, 1));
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

// Arrows are seen from the encoder: "<-" is a request coming in, "->" a reply going out, "--" an
// event. Either the bytes or the note may be empty.
std::string FormatLogEntry(const LogEntry &e) {
  std::string arrow = e.kind == LogEntry::Kind::Received ? "<-"
                      : e.kind == LogEntry::Kind::Sent   ? "->"
                                                         : "--";
  std::string line = Millis(e.sinceStart) + " ms " + arrow;
  if (!e.bytes.empty()) line += " " + HexBytes(e.bytes);
  if (!e.note.empty()) line += (e.bytes.empty() ? " " : "   ") + e.note;
  return line;
}

// Returns nothing when the settings fit, otherwise one text naming the client's settings.
// lineMatches() compares this text with the last one it logged, so equal settings must always give
// equal text.
std::optional<std::string> LineMismatch(const termios &t) {
  speed_t out = cfgetospeed(&t), in = cfgetispeed(&t);
  // In termios an input speed of B0 means "same as the output speed", so 9600 out with B0 in is a
  // match.
  bool speedOk = out == B9600 && (in == B9600 || in == B0);
  tcflag_t size = t.c_cflag & CSIZE;
  bool framingOk = size == CS8 && !(t.c_cflag & (PARENB | CSTOPB));
  std::string flags;
  // Collects the names of settings that should be off but are on; an empty string at the end means
  // that none of them was found.
  auto flag = [&](bool set, const char *name) {
    if (set) flags += std::string(" ") + name;
  };
  flag(t.c_cflag & CRTSCTS, "RTS/CTS");
  flag(t.c_iflag & (IXON | IXOFF), "XON/XOFF");
  flag(t.c_lflag & ICANON, "ICANON");
  flag(t.c_lflag & ECHO, "ECHO");
  flag(t.c_lflag & ISIG, "ISIG");
  flag(t.c_lflag & IEXTEN, "IEXTEN");
  flag(t.c_oflag & OPOST, "OPOST");
  flag(t.c_iflag & ICRNL, "ICRNL");
  flag(t.c_iflag & INLCR, "INLCR");
  flag(t.c_iflag & IGNCR, "IGNCR");
  flag(t.c_iflag & ISTRIP, "ISTRIP");
  if (speedOk && framingOk && flags.empty()) return std::nullopt;
  // CSIZE is a two-bit field, so whatever is not 5, 6 or 7 bits is 8.
  std::string bits = size == CS5 ? "5" : size == CS6 ? "6" : size == CS7 ? "7" : "8";
  std::string parity = !(t.c_cflag & PARENB) ? "N" : (t.c_cflag & PARODD) ? "O" : "E";
  std::string speed = Speed(out);
  // Both speeds are shown only if they really differ, for example "9600/19200" for output and
  // input.
  if (in != out && in != B0) speed += "/" + Speed(in);
  return "line settings do not match the encoder: the client set " + speed + " baud " + bits +
         parity + (t.c_cflag & CSTOPB ? "2" : "1") + flags +
         "; the encoder speaks 9600 baud 8N1, raw (no ICANON, ECHO, ISIG, IEXTEN, OPOST, ICRNL, "
         "INLCR, IGNCR, ISTRIP), no flow control. Requests are not understood and get no reply";
}

// answer() adds this time only while pacing is on. Commands without a case here cost no card time.
std::chrono::microseconds CardTimes::of(uint8_t command) const {
  switch (command) {
    case 0x02:
      return request;
    case 0x03:
      return anticollision;
    case 0x04:
      return select;
    case 0x05:
      return authenticate;
    case 0x08:
      return read;
    case 0x09:
      return write;
    default:
      return std::chrono::microseconds::zero();
  }
}

// The pointer leads into this object, so the caller can change the time through it, and it is
// valid only as long as the object. An unknown name gives nullptr.
std::chrono::microseconds *CardTimes::byName(std::string_view name) {
  if (name == "request") return &request;
  if (name == "anticollision") return &anticollision;
  if (name == "select") return &select;
  if (name == "authenticate") return &authenticate;
  if (name == "read") return &read;
  if (name == "write") return &write;
  return nullptr;
}

// Gives the moment at which each byte has fully crossed the line. Bytes queue behind earlier ones:
// with a byte time of 1 ms, arrival at 100 and the line busy until 102, three bytes are due at
// 103, 104 and 105.
std::vector<Clock::time_point> LineSchedule::inbound(Clock::time_point at, size_t count) {
  std::vector<Clock::time_point> due;
  Clock::time_point t = std::max(at, inFree_);
  for (size_t i = 0; i < count; ++i) due.push_back(t += byteTime_);
  inFree_ = t;
  return due;
}

// The encoder does one request at a time. A request complete at 10 ms that meets an encoder busy
// until 15 ms and takes 5 ms is done at 20 ms, and the next one cannot start before that.
Clock::time_point LineSchedule::work(Clock::time_point requestEnd, Clock::duration time) {
  encoderFree_ = std::max(requestEnd, encoderFree_) + time;
  return encoderFree_;
}

// Has its own busy time, apart from inbound(), since the two directions of a serial line do not
// hold each other up.
std::vector<Clock::time_point> LineSchedule::outbound(Clock::time_point ready, size_t count) {
  std::vector<Clock::time_point> due;
  Clock::time_point t = std::max(ready, outFree_);
  for (size_t i = 0; i < count; ++i) due.push_back(t += byteTime_);
  // With no bytes the result still holds one time, because answer() reads due.back(), which is
  // undefined on an empty vector.
  if (count == 0) due.push_back(t);
  outFree_ = t;
  return due;
}

// The clock's epoch lies before the times passed in, so std::max then picks those and the line and
// the encoder count as free.
void LineSchedule::reset() { inFree_ = encoderFree_ = outFree_ = {}; }

// Without pacing the byte time is zero, so the bytes of a request or reply all fall due at the
// same moment.
Simulator::Simulator(SimulatorOptions options)
    : options_(options),
      started_(Clock::now()),
      schedule_(options.pace ? kByteTime9600 : Clock::duration::zero()) {
  encoder_.setIdentity(options.encoderId1, options.encoderId2);
  encoder_.setAuthAddressing(options.authAddressing);
}

// The thread uses the members, so it must be joined before they are destroyed; destroying a
// joinable std::thread would also end the program.
Simulator::~Simulator() { stop(); }

// Throws at the first step that fails and leaves what it has opened in the members. Both callers,
// start() and doUnplug(), then call closePty().
void Simulator::openPty() {
  // The line is left as the kernel makes it (cooked, with echo), as a real
  // port is after boot: the client has to set it up.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) throw SysError("cannot open a pseudo-terminal");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw SysError("cannot unlock the pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw SysError("cannot name the pseudo-terminal");
  // The simulator keeps the slave open itself, so the master does not report a hang-up whenever a
  // client closes the port. The descriptor also serves to read the line settings and to flush.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) throw SysError(std::string("cannot open ") + name);
  // The watch is added after the slave has been opened above, so the simulator's own open is not
  // counted as a client in portUsers_.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0 || inotify_add_watch(notify_, name, IN_OPEN | IN_CLOSE) < 0)
    throw SysError(std::string("cannot watch ") + name);
  // Other threads read device_ through devicePath(), so it is written under the lock.
  std::lock_guard lock(mutex_);
  device_ = name;
}

// Works on a half-opened set too, since CloseFd() skips descriptors that are still -1.
void Simulator::closePty() {
  CloseFd(notify_);
  CloseFd(slave_);
  CloseFd(master_);
}

// The order matters: the link needs the device name from openPty(), and the thread starts last, so
// it finds the descriptors and link_ already set. If a step before that throws, the pty is closed
// again and start() can be called once more.
void Simulator::start(const fs::path &link) {
  if (thread_.joinable()) throw std::runtime_error("the simulator is already running");
  try {
    openPty();
    waker_.arm();
    PlaceLink(link, device_);
  } catch (...) {
    closePty();
    throw;
  }
  link_ = link;
  {
    std::lock_guard lock(mutex_);
    record(entry(LogEntry::Kind::Event, {}, "serving " + link.string() + " -> " + device_,
                 Clock::now()));
  }
  // Called after the block above has released mutex_, because deliverTrace() takes that lock
  // itself.
  deliverTrace();
  thread_ = std::thread(&Simulator::run, this);
}

// Does nothing if no thread was started, so it may be called twice, as when the destructor follows
// an explicit stop.
void Simulator::stop() {
  if (!thread_.joinable()) return;
  // The thread is joined before the descriptors are closed; otherwise it could poll or write on
  // closed numbers.
  waker_.stopAndJoin(thread_);
  std::error_code ec;
  // The link is removed only while it still points at this device, so a link that something else
  // has since placed there stays.
  if (fs::read_symlink(link_, ec) == fs::path(device_)) fs::remove(link_, ec);
  closePty();
}

// Stays true until stop() has joined the thread, even if run() has ended by itself after an error.
bool Simulator::running() const { return thread_.joinable(); }
std::string Simulator::devicePath() const {
  std::lock_guard lock(mutex_);
  return device_;
}

// Sets both the logged time and the due time to `at`. Callers that need them apart change one
// afterwards: answer() the due time of a request, flushDue() the time of a reply.
LogEntry Simulator::entry(LogEntry::Kind kind, std::vector<uint8_t> bytes, std::string note,
                          Clock::time_point at) const {
  return {kind,
          at,
          std::chrono::duration_cast<std::chrono::microseconds>(at - started_),
          std::move(bytes),
          std::move(note),
          at};
}

// The caller must hold mutex_. The trace callback is not run here but fed through traceQueue_, so
// it never runs under that lock; deliverTrace() has to follow once the lock is released.
void Simulator::record(LogEntry e) {
  if (e.kind == LogEntry::Kind::Received) ++requestCount_;
  log_.push_back(e);
  if (trace_) traceQueue_.push_back(std::move(e));
  changed_.notify_all();
}

// traceMutex_ is held from taking the batch to the last call, so batches from the encoder thread
// and from callers such as placeCard() reach the callback in log order. mutex_ is free meanwhile,
// so the callback may use getters such as card(), but not methods that end in deliverTrace()
// themselves.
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

void Simulator::wake() {
  if (thread_.joinable()) waker_.poke();
}

// One pass waits for a descriptor or the next deadline, then handles port events, input,
// unplugging, the frame timeout and due output, in that order. The thread alone touches the pty
// descriptors, rx_ and tx_ while it runs, so other threads ask for work through flags and wake().
void Simulator::run() {
  while (!waker_.stopping()) {
    Clock::time_point now = Clock::now();
    timespec ts{}, *tsp = nullptr;
    // Without a deadline tsp stays null and ppoll waits until a descriptor is ready. ppoll is used
    // with a timespec because the whole milliseconds of poll would be too coarse for the pacing of
    // single bytes.
    if (auto deadline = nextDeadline(now)) {
      // A deadline already passed becomes a wait of zero; ppoll rejects a negative time.
      auto wait = std::max(*deadline - now, Clock::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    // POLLOUT is asked for only when a delivery is due. The master is writable nearly all the
    // time, so asking always would make ppoll return at once and the loop spin.
    bool wantWrite = !tx_.empty() && tx_.front().due <= now;
    pollfd fds[3] = {{waker_.fd(), POLLIN, 0},
                     {notify_, POLLIN, 0},
                     {master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    int n = ppoll(fds, 3, tsp, nullptr);
    // After EINTR n is -1 and the revents fields mean nothing, which is why each check below asks
    // for n > 0 first; the timed work is still done.
    if (n < 0 && errno != EINTR) break;
    if (waker_.stopping()) break;
    // The waker has to be emptied, or the next ppoll would return at once for the same poke.
    if (n > 0 && (fds[0].revents & POLLIN)) waker_.drain();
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
    // Time has passed in ppoll and in the handlers, so the clock is read again before the
    // deadlines are checked.
    now = Clock::now();
    std::optional<std::chrono::milliseconds> unplug;
    {
      std::lock_guard lock(mutex_);
      // The swap takes the request and clears it in one step under the lock, so each request is
      // carried out once.
      unplug.swap(unplugRequest_);
    }
    try {
      if (unplug) doUnplug(now, *unplug);
      // Comes after doUnplug(), so an absence of 0 ms is over within the same pass.
      if (replugAt_ && now >= *replugAt_) doReplug(now);
    } catch (const std::exception &e) {
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, {}, std::string("encoder stopped: ") + e.what(), now));
      break;
    }
    // An unfinished request is dropped when no byte has come for frameTimeout; each read moves
    // rxLast_ on. Without this a lost byte would make the next request be read as the rest of the
    // old one. A timeout of 0 turns it off.
    if (!rx_.empty() && options_.frameTimeout.count() > 0 &&
        now - rxLast_ >= options_.frameTimeout) {
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, rx_, "incomplete request discarded", now));
      rx_.clear();
      rxDue_.clear();
      partial_ = false;
    }
    flushDue(now);
    deliverTrace();
  }
  // Brings out entries recorded just before a break, such as the reason why the encoder stopped.
  deliverTrace();
}

// The earliest moment at which run() has something to do without input: sending, dropping an
// unfinished request, or plugging back in. No value means that it may wait without limit.
std::optional<Clock::time_point> Simulator::nextDeadline(Clock::time_point now) const {
  std::optional<Clock::time_point> d;
  auto earliest = [&](Clock::time_point t) {
    if (!d || t < *d) d = t;
  };
  // A delivery already due waits for POLLOUT, not for a timer that has passed.
  if (!tx_.empty() && tx_.front().due > now) earliest(tx_.front().due);
  if (!rx_.empty() && options_.frameTimeout.count() > 0) earliest(rxLast_ + options_.frameTimeout);
  if (replugAt_) earliest(*replugAt_);
  return d;
}

// The caller must hold mutex_, since quiet() reads queued_ and partial_. Only the state of the
// line goes: card, keys and faults live on into the next session. Clearing lineComplaint_ lets a
// new session log the same mismatch again.
void Simulator::resetSession() {
  rx_.clear();
  rxDue_.clear();
  tx_.clear();
  queued_ = 0;
  partial_ = false;
  schedule_.reset();
  lineComplaint_.clear();
}

// Swaps in a fresh pty at once but leaves the link away until doReplug(). If no new pty can be
// opened, the old one is put back and the exception goes on to run(), which stops the encoder.
void Simulator::doUnplug(Clock::time_point now, std::chrono::milliseconds away) {
  // The new pty is opened before the old one is closed, so that it gets
  // another number, as a replugged USB adapter may.
  int oldMaster = master_, oldSlave = slave_, oldNotify = notify_;
  std::string oldDevice = devicePath();
  // With the members at -1, closePty() in the failure path closes only what openPty() has newly
  // opened, not the saved old descriptors.
  master_ = slave_ = notify_ = -1;
  try {
    openPty();
  } catch (...) {
    closePty();
    master_ = oldMaster, slave_ = oldSlave, notify_ = oldNotify;
    std::lock_guard lock(mutex_);
    device_ = oldDevice;
    throw;
  }
  std::error_code ec;
  if (fs::read_symlink(link_, ec) == fs::path(oldDevice)) fs::remove(link_, ec);
  CloseFd(oldNotify);
  CloseFd(oldSlave);
  CloseFd(oldMaster);  // every user of the old device sees a hang-up
  // The old watch is closed, so closes of the old device will not be seen. Without this reset the
  // count would never get back to 0.
  portUsers_ = 0;
  replugAt_ = now + away;
  std::lock_guard lock(mutex_);
  resetSession();
  record(entry(LogEntry::Kind::Event, {},
               "encoder unplugged: " + oldDevice + " hung up and " + link_.string() +
                   " removed; back in " + std::to_string(away.count()) + " ms",
               now));
}

// The link gets the device that doUnplug() opened; devicePath() takes mutex_ itself, so it is
// called before the lock below. replugs_ rises only once the link is in place, so a caller that
// sees the new count can open it.
void Simulator::doReplug(Clock::time_point now) {
  replugAt_.reset();
  std::string device = devicePath();
  PlaceLink(link_, device);
  std::lock_guard lock(mutex_);
  ++replugs_;
  record(entry(LogEntry::Kind::Event, {},
               "encoder plugged back in: " + link_.string() + " -> " + device, now));
}

void Simulator::onPortEvents() {
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(notify_, buf, sizeof buf);
    // The descriptor is non-blocking, so the loop ends when there are no more events to read.
    if (n <= 0) break;
    for (char *p = buf; p < buf + n;) {
      auto *ev = reinterpret_cast<inotify_event *>(p);
      // Events vary in size: a name of ev->len bytes may follow the fixed part, so the step has to
      // include it.
      p += sizeof(inotify_event) + ev->len;
      std::lock_guard lock(mutex_);
      if (ev->mask & IN_OPEN) {
        ++portUsers_;
        record(entry(LogEntry::Kind::Event, {}, "port opened", Clock::now()));
      }
      // Only the last close ends the session. With two opens the first close takes the count from
      // 2 to 1 and nothing else happens, the second takes it to 0. The test for > 0 keeps a close
      // without a counted open from going negative.
      if ((ev->mask & IN_CLOSE) && portUsers_ > 0 && --portUsers_ == 0) {
        // A pty keeps TIOCEXCL after the last close; without this only root
        // could open the port again. Replies nobody read go too.
        ioctl(slave_, TIOCNXCL);
        tcflush(slave_, TCIFLUSH);
        resetSession();
        record(entry(LogEntry::Kind::Event, {}, "port closed", Clock::now()));
      }
    }
  }
}

// The caller must hold mutex_, as this may call record(). If the check is off or the settings
// cannot be read, the line counts as matching.
bool Simulator::lineMatches(Clock::time_point now) {
  if (!options_.checkLine) return true;
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return true;
  auto mismatch = LineMismatch(t);
  if (!mismatch) {
    lineComplaint_.clear();
    return true;
  }
  // The same mismatch is logged once and not again for every read; it is logged anew after the
  // settings were right in between or have changed.
  if (*mismatch != lineComplaint_) {
    lineComplaint_ = *mismatch;
    record(entry(LogEntry::Kind::Event, {}, *mismatch, now));
  }
  return false;
}

void Simulator::onReadable() {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    Clock::time_point now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      bytesReceived_ += static_cast<size_t>(n);
      partial_ = true;  // until takeFrames has answered what they complete
      changed_.notify_all();
      // The encoder's UART makes nothing of bytes sent with other settings.
      if (!lineMatches(now)) {
        // Bytes of a request begun under matching settings go too, since the rest of that request
        // is lost.
        rx_.clear();
        rxDue_.clear();
        partial_ = false;
        continue;
      }
      // Needs the lock because setPacing() may replace schedule_ from another thread. rxDue_ gets
      // one time for each byte of rx_, and the two must stay the same length.
      auto due = schedule_.inbound(now, static_cast<size_t>(n));
      rxDue_.insert(rxDue_.end(), due.begin(), due.end());
    }
    rx_.insert(rx_.end(), buf, buf + n);
    rxLast_ = now;
    // Called without the lock, since takeFrames() and answer() take it themselves.
    takeFrames(now);
    std::lock_guard lock(mutex_);
    partial_ = !rx_.empty();
    // The pty is about to be replaced, so what is still unread on it is left for run() to drop
    // with the old device.
    if (unplugRequest_) break;
  }
}

// The first byte of a request is the number of bytes after it. If rx_ holds six bytes and starts
// with 0x03, the first four are one frame and the other two start the next. Several requests from
// one read are answered in turn.
void Simulator::takeFrames(Clock::time_point now) {
  while (!rx_.empty()) {
    size_t count = rx_[0];
    // Only the zero byte itself is dropped; the byte after it is then tried as a count.
    if (count == 0) {
      std::lock_guard lock(mutex_);
      record(entry(LogEntry::Kind::Event, {0x00}, "empty request (count 0) ignored", now));
      rx_.erase(rx_.begin());
      rxDue_.erase(rxDue_.begin());
      continue;
    }
    // The frame is not complete yet: it stays in rx_ until more bytes come or the frame timeout in
    // run() drops it.
    if (rx_.size() < count + 1) break;
    auto len = static_cast<long>(count) + 1;
    std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + len);
    // Index `count` is the last byte of the frame, so this is when the whole request has crossed
    // the line and the encoder can begin.
    Clock::time_point end = rxDue_[count];
    rx_.erase(rx_.begin(), rx_.begin() + len);
    rxDue_.erase(rxDue_.begin(), rxDue_.begin() + len);
    if (!answer(std::move(frame), now, end)) {
      // The encoder was unplugged: whatever followed is lost with it.
      rx_.clear();
      rxDue_.clear();
      return;
    }
  }
}

namespace {

// A refused authentication needs command 0x05. A torn write needs command 0x09 with its full 19
// bytes: count, command, block number and 16 data bytes. The other kinds fit every request.
bool FaultAppliesTo(Fault::Kind kind, std::span<const uint8_t> frame) {
  if (kind == Fault::Kind::RefuseAuth) return frame.size() > 1 && frame[1] == 0x05;
  if (kind == Fault::Kind::TornWrite) return frame.size() == 19 && frame[1] == 0x09;
  return true;
}

const char *TearName(Fault::Tear tear) {
  return tear == Fault::Tear::Old ? "old" : tear == Fault::Tear::New ? "new" : "mixed";
}

}  // namespace

bool Simulator::answer(std::vector<uint8_t> frame, Clock::time_point now,
                       Clock::time_point requestEnd) {
  std::lock_guard lock(mutex_);
  std::vector<Fault> acting;
  for (auto &a : faults_) {
    if (++a.seen <= a.fault.after) continue;
    if (!FaultAppliesTo(a.fault.kind, frame)) continue;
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

  std::string received = DescribeRequest(frame);
  if (const Fault *f = has(Fault::Kind::GarbleRequest)) {
    size_t at = f->offset < 0 ? frame.size() - 1
                              : std::min(static_cast<size_t>(f->offset), frame.size() - 1);
    std::string was = HexBytes(frame);
    frame[at] ^= f->mask;
    received = DescribeRequest(frame) + " (fault: garbled on the line from " + was + ")";
  }
  LogEntry in = entry(LogEntry::Kind::Received, frame, received, now);
  in.due = requestEnd;
  record(std::move(in));

  if (has(Fault::Kind::Unplug)) {
    unplugRequest_ = has(Fault::Kind::Unplug)->gap;
    event("encoder unplugged before it could answer");
    return false;
  }
  if (has(Fault::Kind::RemoveCard)) {
    if (encoder_.card()) removed_ = encoder_.card();
    encoder_.removeCard();
    event("card taken away");
  }
  if (const Fault *f = has(Fault::Kind::SwapCard); f && f->card) {
    if (encoder_.card()) removed_ = encoder_.card();
    encoder_.placeCard(*f->card);
    event("another card laid on the encoder: UID " + HexBytes(f->card->uid()));
  }
  if (has(Fault::Kind::Silent)) {
    event("encoder silent, request ignored");
    return true;
  }
  Encoder::Reply reply;
  if (has(Fault::Kind::RefuseAuth)) {
    reply = encoder_.refuseAuthentication("authentication refused by fault");
  } else if (const Fault *f = has(Fault::Kind::TornWrite)) {
    int block = frame[2];
    auto &card = encoder_.cardInField();
    std::optional<Block> old;
    if (card && block < card->blockCount()) old = card->block(block);
    reply = encoder_.handle(frame);
    std::string what = "card torn away during the write of block " + std::to_string(block);
    if (card && old && reply.frame == std::vector<uint8_t>{0x01, 0x00}) {
      Block written = card->block(block), torn = *old;
      if (f->tear == Fault::Tear::New) torn = written;
      if (f->tear == Fault::Tear::Mixed)
        std::copy_n(written.begin(), std::clamp(f->count, 0, 16), torn.begin());
      card->setBlock(block, torn);
      what += std::string(", which holds the ") + TearName(f->tear) + " bytes " + HexBytes(torn);
    } else {
      what += " (the write itself failed: " + reply.outcome + ")";
    }
    if (card) removed_ = card;
    encoder_.removeCard();
    reply = {{0x01, 0x01}, "refused: the card left the field during the write"};
    event(what);
  } else {
    reply = encoder_.handle(frame);
  }
  if (has(Fault::Kind::DropReply)) {
    event("reply " + HexBytes(reply.frame) + " dropped (" + reply.outcome + ")");
    return true;
  }
  if (const Fault *f = has(Fault::Kind::BadStatus)) reply.frame[1] = f->status;
  if (const Fault *f = has(Fault::Kind::CorruptReply)) {
    std::string was = HexBytes(reply.frame);
    if (reply.frame.size() > 2) {
      for (size_t i = 2; i < reply.frame.size() && i < 2 + static_cast<size_t>(f->count); ++i)
        reply.frame[i] ^= f->mask;
    } else if (reply.frame.size() == 2) {
      reply.frame[1] ^= 0x01;
    }
    reply.outcome += " (fault: corrupted from " + was + ")";
  }

  struct Piece {
    std::vector<uint8_t> bytes;
    std::string note;
    Clock::duration gapBefore{};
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
  // Where each piece ends: even pieces, or the cuts asked for that fall
  // inside the reply.
  std::vector<size_t> ends;
  if (split && !split->cuts.empty()) {
    for (int cut : split->cuts)
      if (cut > 0 && static_cast<size_t>(cut) < out.size())
        ends.push_back(static_cast<size_t>(cut));
    std::ranges::sort(ends);
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    ends.push_back(out.size());
  } else {
    const size_t even =
        split ? std::clamp<size_t>(static_cast<size_t>(std::max(split->pieces, 1)), 1, out.size())
              : 1;
    for (size_t i = 0, at = 0; i < even; ++i)
      ends.push_back(at += out.size() / even + (i < out.size() % even ? 1 : 0));
  }
  const size_t parts = ends.size();
  for (size_t i = 0, at = 0; i < parts; ++i) {
    size_t len = ends[i] - at;
    std::string pieceNote = note;
    if (parts > 1)
      pieceNote += " (fault: piece " + std::to_string(i + 1) + "/" + std::to_string(parts) + ")";
    pieces.push_back({std::vector<uint8_t>(out.begin() + static_cast<long>(at),
                                           out.begin() + static_cast<long>(at + len)),
                      pieceNote, i > 0 ? Clock::duration(split->gap) : Clock::duration{}});
    at += len;
  }

  Clock::duration work = options_.processingTime;
  if (options_.pace) work += options_.cardTimes.of(frame[1]);
  if (const Fault *f = has(Fault::Kind::DelayReply)) {
    work += f->gap;
    event("reply held back " + std::to_string(f->gap.count()) + " ms");
  }
  Clock::time_point t = schedule_.work(requestEnd, work);
  for (auto &p : pieces) {
    t += p.gapBefore;
    auto due = schedule_.outbound(t, p.bytes.size());
    t = due.back();
    LogEntry sent = entry(LogEntry::Kind::Sent, p.bytes, p.note, t);
    if (!options_.pace) {
      tx_.push_back({t, p.bytes, std::move(sent)});
      ++queued_;
      continue;
    }
    // Paced: each byte is written when it has crossed the line.
    for (size_t i = 0; i < p.bytes.size(); ++i) {
      std::optional<LogEntry> log;
      if (i + 1 == p.bytes.size()) log = sent;
      tx_.push_back({due[i], {p.bytes[i]}, std::move(log)});
      ++queued_;
    }
  }
  return true;
}

// Sends from the front of tx_ as long as the front is due, which keeps the replies in order. What
// the pty does not take stays at the front, and run() then waits for POLLOUT.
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
      // If the write below fails or is partial, this delivery comes round again; with the entry
      // gone it is not logged twice.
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
    std::lock_guard lock(mutex_);
    // Counted down only after the bytes are written, so quiet() cannot report an idle line while a
    // reply is still waiting.
    --queued_;
  }
}

// Returns before anything has happened: the encoder thread does the work on its next pass. A
// caller can wait for replugCount() to rise to know that the link is back.
void Simulator::unplug(std::chrono::milliseconds away) {
  {
    std::lock_guard lock(mutex_);
    unplugRequest_ = away;
  }
  wake();
}

int Simulator::replugCount() const {
  std::lock_guard lock(mutex_);
  return replugs_;
}

// The card last taken by removeCard() or by a fault, with its content at that moment, torn bytes
// included. A card replaced through placeCard() is not kept here.
std::optional<Card> Simulator::removedCard() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

void Simulator::placeCard(Card card) {
  {
    std::lock_guard lock(mutex_);
    // The note is built first, because the card is moved away on the way into the encoder.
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
    if (encoder_.card()) removed_ = encoder_.card();
    encoder_.removeCard();
    record(entry(LogEntry::Kind::Event, {}, "card removed", Clock::now()));
  }
  deliverTrace();
}

std::optional<Card> Simulator::card() const {
  std::lock_guard lock(mutex_);
  return encoder_.card();
}

// options_ is updated along with the encoder, so that options() reports what is in force.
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

// Takes effect from the next request on: replies already queued, a card already removed and an
// unplugging under way stay as they are.
void Simulator::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Faults that have acted their full number of times are missing, as answer() erases them.
std::vector<Fault> Simulator::faults() const {
  std::lock_guard lock(mutex_);
  std::vector<Fault> out;
  for (const auto &a : faults_) out.push_back(a.fault);
  return out;
}

void Simulator::setPacing(bool pace) {
  std::lock_guard lock(mutex_);
  options_.pace = pace;
  // The new schedule starts with the line and the encoder free. Replies already in tx_ keep the
  // due times they were given.
  schedule_ = LineSchedule(pace ? kByteTime9600 : Clock::duration::zero());
}

void Simulator::setCardTimes(const CardTimes &times) {
  std::lock_guard lock(mutex_);
  options_.cardTimes = times;
}

void Simulator::setAuthAddressing(AuthAddressing addressing) {
  std::lock_guard lock(mutex_);
  options_.authAddressing = addressing;
  encoder_.setAuthAddressing(addressing);
}

void Simulator::setLineCheck(bool check) {
  std::lock_guard lock(mutex_);
  options_.checkLine = check;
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

// A request garbled by a fault appears as the encoder got it, not as the client sent it.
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
  // Counted apart from the log, so waitForRequests() starts from zero again after this.
  // bytesReceived_ runs on, so waitForBytes() and quiet() still need totals over the simulator's
  // whole life.
  requestCount_ = 0;
}

bool Simulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested under the lock before waiting, so requests that came earlier count
  // too. The result is false if the time runs out first.
  return changed_.wait_for(lock, timeout, [&] { return requestCount_ >= count; });
}

// `sent` is the total the client has written so far. All three parts are needed: bytes still in
// the pty, a request unfinished or being answered, and replies not yet written each mean that the
// line is busy.
bool Simulator::quiet(size_t sent) const {
  std::lock_guard lock(mutex_);
  return bytesReceived_ >= sent && !partial_ && queued_ == 0;
}

size_t Simulator::bytesReceived() const {
  std::lock_guard lock(mutex_);
  return bytesReceived_;
}

bool Simulator::waitForBytes(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return bytesReceived_ >= count; });
}

// `ready` runs with mutex_ held, so it must judge by the log it is given and not call methods here
// that take the lock. It runs again at each change, also when only bytes have arrived.
bool Simulator::waitForLog(const std::function<bool(const std::vector<LogEntry> &)> &ready,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(log_); });
}

// Only entries recorded while a trace is set are queued for it, so a new trace does not get the
// older log. An empty function turns tracing off.
void Simulator::setTrace(std::function<void(const LogEntry &)> trace) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(trace);
}

// Holds mutex_ throughout, so the parts of the text belong to one moment. It therefore asks
// encoder_ directly, since getters such as card() would take the lock again.
std::string Simulator::describe() const {
  std::lock_guard lock(mutex_);
  std::ostringstream s;
  const CardTimes &ct = options_.cardTimes;
  s << "encoder: identity " << HexBytes(encoder_.identity()) << ", authentication by "
    << AuthAddressingName(options_.authAddressing) << ", line check "
    << (options_.checkLine ? "on" : "off") << ", beeps " << encoder_.beeps() << "\n";
  s << "timing: pacing " << (options_.pace ? "9600 baud" : "off") << ", processing "
    << Millis(options_.processingTime) << " ms; card time (paced) request " << Millis(ct.request)
    << ", anticollision " << Millis(ct.anticollision) << ", select " << Millis(ct.select)
    << ", authenticate " << Millis(ct.authenticate) << ", read " << Millis(ct.read) << ", write "
    << Millis(ct.write) << " ms\n";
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
    // Only bytes 6 to 9 of the trailer, the access bytes, are printed from this block; the keys
    // come from keyA() and keyB().
    Block t = card->block(TrailerOfSector(sector));
    s << "  sector " << (sector < 10 ? " " : "") << sector << ": key A "
      << HexBytes(card->keyA(sector), "") << "  access " << HexBytes(std::span(t).subspan(6, 4), "")
      << "  key B " << HexBytes(card->keyB(sector), "");
    if (auto c = card->access(sector)) {
      s << "  (";
      // Each of the four values holds three bits, printed highest first, so 6 is shown as "110"
      // and 1 as "001".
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
