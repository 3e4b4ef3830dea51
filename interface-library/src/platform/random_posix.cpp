#include <sys/random.h>

#include <cerrno>
#include <limits>
#include <string>

#include "Failure.h"
#include "platform/random.h"
#include "platform/syscall.h"

namespace zv::platform {
namespace {

uint32_t RandomWord() {
  uint32_t word = 0;
  const ssize_t n = RetryOnEintr([&] { return ::getrandom(&word, sizeof word, 0); });
  if (n != static_cast<ssize_t>(sizeof word)) {
    throw Failure(ZV_REASON_SYSTEM,
                  SystemErrorText("the system random source failed", n < 0 ? errno : EIO));
  }
  return word;
}

}  // namespace

uint32_t RandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Words past the last whole multiple of `bound` would favour small results.
  const uint32_t limit =
      std::numeric_limits<uint32_t>::max() - std::numeric_limits<uint32_t>::max() % bound;
  for (;;) {
    const uint32_t word = RandomWord();
    if (word < limit) return word % bound;
  }
}

}  // namespace zv::platform
