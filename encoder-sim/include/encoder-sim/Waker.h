// Ends a thread that waits in ppoll() with this eventfd among its descriptors.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace zv::sim {

class Waker {
 public:
  Waker() = default;
  ~Waker() { close(); }
  Waker(const Waker &) = delete;
  Waker &operator=(const Waker &) = delete;

  // Opens the eventfd for a new run of the thread; throws when it cannot.
  int arm() {
    close();
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0)
      throw std::runtime_error(std::string("cannot create an event descriptor: ") +
                               std::strerror(errno));
    stopping_ = false;
    return fd_;
  }
  int fd() const { return fd_; }
  bool stopping() const { return stopping_; }

  // Wakes the thread without stopping it; it calls drain() once awake.
  void poke() {
    uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) < 0) {
      // Fails only on counter overflow, when a wake-up is pending anyway.
    }
  }
  void drain() {
    uint64_t count;
    if (::read(fd_, &count, sizeof count) < 0) {
      // EAGAIN: nothing pending.
    }
  }

  void stopAndJoin(std::thread &thread) {
    stopping_ = true;
    uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) < 0) {
      // Fails only on counter overflow, when a wake-up is pending anyway.
    }
    thread.join();
    close();
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
};

}  // namespace zv::sim
