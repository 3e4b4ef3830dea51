// Serial ports on POSIX: termios, exclusive holding and kernel-blocking waits.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/failure.h"
#include "platform/eintr.h"
#include "platform/profile.h"
#include "platform/serial.h"

namespace zv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A write that cannot go out within this time is a port fault: with no flow
// control a real port always drains, so only a stuck device gets here.
constexpr std::chrono::milliseconds kWriteStall{1000};

// "serial port <device>: [<what>: ]<system error>".
[[noreturn]] void Fail(const std::filesystem::path &device, const std::string &what, int err,
                       zv_reason reason = ZV_REASON_PORT) {
  const std::string where = "serial port " + device.string();
  throw Failure(reason, SystemErrorText(what.empty() ? where : where + ": " + what, err));
}

timespec ToTimespec(std::chrono::nanoseconds left) {
  if (left < std::chrono::nanoseconds::zero()) left = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((left - seconds).count())};
}

// Blocks in ppoll until `fd` shows `events` or `deadline`; restarts after a
// signal with the time left. Returns the revents, 0 on timeout. A negative
// fd just sleeps until the deadline.
short PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const timespec ts = ToTimespec(deadline - Clock::now());
    const int r = ::ppoll(&p, fd >= 0 ? 1 : 0, &ts, nullptr);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
    if (Clock::now() >= deadline) return 0;
  }
}

int DefaultOpen(const char *path, int flags) { return ::open(path, flags); }
long DefaultWrite(int fd, const void *data, size_t size) { return ::write(fd, data, size); }
long DefaultRead(int fd, void *data, size_t size) { return ::read(fd, data, size); }
int DefaultIoctl(int fd, unsigned long request) { return ::ioctl(fd, request); }

}  // namespace

SerialCalls &SerialSystemCalls() {
  static SerialCalls calls{DefaultOpen, ::close, DefaultWrite, DefaultRead, DefaultIoctl};
  return calls;
}

std::filesystem::path SerialDevice(int port, const std::filesystem::path &sysIni) {
  if (port <= 0) {
    throw Failure(ZV_REASON_PORT, "serial port number " + std::to_string(port) +
                                      " names no device: set \"com\" in section [sys] of " +
                                      sysIni.string());
  }
  const std::string key = "COM" + std::to_string(port);
  const auto configured = ProfileFile::Load(sysIni).Find("ports", key);
  if (configured && !configured->empty()) return *configured;
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialPort::SerialPort(const std::filesystem::path &device) : device_(device) {
  SerialCalls &sys = SerialSystemCalls();
  const int fd = RetryOnEintr(
      [&] { return sys.open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) Fail(device, "in use by another program", err, ZV_REASON_PORT_BUSY);
    Fail(device, "", err);
  }
  auto reject = [&](const std::string &what, zv_reason reason = ZV_REASON_PORT) {
    const int err = errno;
    sys.close(fd);
    Fail(device, what, err, reason);
  };
  // TIOCEXCL alone is not enough: it is ignored for privileged processes and
  // only bars opens that come after it, so two openers racing both get in.
  // The flock settles the race; TIOCEXCL then keeps out programs that do not
  // take the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) reject("in use by another program", ZV_REASON_PORT_BUSY);
  if (sys.ioctl(fd, TIOCEXCL) != 0) reject("is not a serial port");
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) reject("is not a serial port");
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    reject("cannot be set to 9600 8N1");
  }
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
}

SerialPort::~SerialPort() {
  try {
    Close();
  } catch (const Failure &) {
    // Nothing a destructor could do; the descriptor is gone either way.
  }
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  // The exclusive flag can outlive this descriptor on a pty whose other end
  // stays open; clear it so the next open of the same device works.
  SerialSystemCalls().ioctl(fd, TIOCNXCL);
  // No retry on EINTR: Linux has released the descriptor already.
  if (SerialSystemCalls().close(fd) != 0 && errno != EINTR) Fail(device_, "close failed", errno);
}

void SerialPort::Write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) throw Failure(ZV_REASON_PORT, "serial port " + device_.string() + ": not open");
  const auto deadline = Clock::now() + kWriteStall;
  while (!bytes.empty()) {
    const long n =
        RetryOnEintr([&] { return SerialSystemCalls().write(fd_, bytes.data(), bytes.size()); });
    if (n > 0) {
      bytes = bytes.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN) Fail(device_, "write failed", errno);
    const short revents = PollUntil(fd_, POLLOUT, deadline);
    if ((revents & POLLOUT) == 0) {
      Fail(device_, "write did not go out", revents == 0 ? ETIMEDOUT : EIO);
    }
  }
}

bool SerialPort::WaitReadable(std::chrono::nanoseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const short revents = PollUntil(hungUp_ ? -1 : fd_, POLLIN, deadline);
  if (revents & POLLHUP) hangUpSeen_ = true;
  if (revents & POLLIN) return true;
  if (revents != 0) {
    // Hung up or failed with nothing to read: sleep out the wait instead of
    // spinning on a descriptor that reports the same state at once.
    MarkHungUp();
    PollUntil(-1, 0, deadline);
  }
  return false;
}

size_t SerialPort::ReadAvailable(std::span<uint8_t> buffer) {
  if (fd_ < 0 || hungUp_ || buffer.empty()) return 0;
  const long n =
      RetryOnEintr([&] { return SerialSystemCalls().read(fd_, buffer.data(), buffer.size()); });
  if (n > 0) return static_cast<size_t>(n);
  // In raw mode with VMIN 0 a read of nothing returns 0: only after a
  // hang-up does it mean the end.
  if (n == 0) {
    if (hangUpSeen_) MarkHungUp();
  } else if (errno == EIO) {
    MarkHungUp();
  } else if (errno != EAGAIN) {
    Fail(device_, "read failed", errno);
  }
  return 0;
}

void SerialPort::DiscardInput() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

}  // namespace zv::platform
