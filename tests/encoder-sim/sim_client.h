// The library's end of the line, for tests that drive the simulator through
// its pseudo-terminal: opens the link as the library does (exclusive, raw)
// and reads replies by the library's rule (length byte + 1 bytes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

// Generous: a reply that never comes fails the test instead of hanging it;
// nothing here measures speed.
inline constexpr int kPatienceMs = 10000;

class PortClient {
 public:
  // `raw` false leaves the line as the port has it, for tests of what the
  // encoder does with a client that sets nothing up.
  explicit PortClient(const std::filesystem::path &link, bool raw = true) {
    fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + link.string());
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd_, TIOCEXCL) != 0)
      throw std::runtime_error("cannot take " + link.string() + " exclusively");
    if (raw)
      configure([](termios &t) {
        cfmakeraw(&t);
        cfsetspeed(&t, B9600);
      });
    tcflush(fd_, TCIOFLUSH);
  }
  // Changes the line settings as `change` says.
  template <typename Change>
  void configure(Change change) {
    termios t{};
    tcgetattr(fd_, &t);
    change(t);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("cannot set the line");
  }
  int fd() const { return fd_; }
  ~PortClient() {
    if (fd_ >= 0) {
      ::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
    }
  }
  PortClient(const PortClient &) = delete;
  PortClient &operator=(const PortClient &) = delete;

  void send(const std::vector<uint8_t> &bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("short write to the pty");
  }
  // Exactly n bytes, or fewer if they do not come within the patience.
  std::vector<uint8_t> read(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) break;
      uint8_t buf[256];
      ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  std::vector<uint8_t> readFrame() {
    auto head = read(1);
    if (head.empty()) return {};
    auto rest = read(head[0]);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }
  std::vector<uint8_t> exchange(const std::vector<uint8_t> &request) {
    send(request);
    return readFrame();
  }

 private:
  int fd_ = -1;
};

}  // namespace simtest
