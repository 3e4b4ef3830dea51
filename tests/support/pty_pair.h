// A bare pseudo-terminal for tests that play the encoder's end byte by byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    device_ = name;
    // Held open so that the device's input queue can be watched without
    // taking bytes from it, and the master never sees a hang-up.
    probe_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (probe_ < 0) throw std::runtime_error("cannot open " + device_);
  }
  ~PtyPair() {
    CloseMaster();
    if (probe_ >= 0) ::close(probe_);
  }
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  const std::string &device() const { return device_; }
  int master() const { return master_; }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Sends `bytes` to the device and blocks until at least `queued` bytes
  // wait in its input queue, so a following wait of the link finds them.
  void Send(const std::vector<uint8_t> &bytes, int queued) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("pty write failed");
    }
    for (int rounds = 0; Queued() < queued; ++rounds) {
      if (rounds > 1000) throw std::runtime_error("bytes never reached the pty device");
      pollfd p{probe_, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }

  int Queued() const {
    int n = 0;
    ::ioctl(probe_, FIONREAD, &n);
    return n;
  }

  // What the device side has written, waiting up to `timeoutMs` for `count` bytes.
  std::vector<uint8_t> Receive(size_t count, int timeoutMs = 2000) {
    std::vector<uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) break;
      uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

 private:
  int master_ = -1;
  int probe_ = -1;
  std::string device_;
};

}  // namespace zvtest
