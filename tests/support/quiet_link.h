// The link's test clock against the simulated encoder, for test programs
// that link the library's internals: while a QuietLink lives, every wait of
// the link ends as soon as the encoder has answered all it was sent, so a
// fault that leaves a reply incomplete costs no whole wait.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "encoder-sim/Simulator.h"
#include "link/test_clock.h"
#include "platform/serial.h"

namespace zvtest {

class QuietLink {
 public:
  explicit QuietLink(zv::sim::Simulator &sim) {
    Sent() = sim.bytesReceived();
    zv::platform::SerialSystemCalls().write = CountingWrite;
    zv::SetLinkQuietHook([&sim] { return sim.quiet(Sent()); });
  }
  ~QuietLink() {
    zv::SetLinkQuietHook(nullptr);
    zv::platform::SerialSystemCalls().write = [](int fd, const void *d, size_t n) -> long {
      return ::write(fd, d, n);
    };
  }
  QuietLink(const QuietLink &) = delete;
  QuietLink &operator=(const QuietLink &) = delete;

  // After an unplug: what was written to the encoder as it went never
  // arrived, so counting starts again from what it received.
  static void Resync(const zv::sim::Simulator &sim) { Sent() = sim.bytesReceived(); }

 private:
  static std::atomic<size_t> &Sent() {
    static std::atomic<size_t> sent{0};
    return sent;
  }
  static long CountingWrite(int fd, const void *data, size_t size) {
    const long n = ::write(fd, data, size);
    if (n > 0) Sent() += static_cast<size_t>(n);
    return n;
  }
};

}  // namespace zvtest
