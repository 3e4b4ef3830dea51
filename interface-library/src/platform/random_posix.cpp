// The random source on POSIX: getrandom.
#include <sys/random.h>

#include <cerrno>
#include <string>

#include "core/failure.h"
#include "platform/eintr.h"
#include "platform/random.h"

namespace zv::platform {

// Draws one 32-bit word with getrandom, which with flags 0 waits until the system's source is
// seeded; a short result sets no errno and is therefore reported as EIO.
uint32_t RandomWord() {
  uint32_t word = 0;
  const ssize_t n = RetryOnEintr([&] { return ::getrandom(&word, sizeof word, 0); });
  if (n != static_cast<ssize_t>(sizeof word)) {
    throw Failure(ZV_REASON_SYSTEM,
                  SystemErrorText("the system random source failed", n < 0 ? errno : EIO));
  }
  return word;
}

}  // namespace zv::platform
