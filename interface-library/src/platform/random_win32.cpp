// The random source on Windows: the system-preferred generator of CNG.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include "core/failure.h"
#include "platform/random.h"

namespace zv::platform {

uint32_t RandomWord() {
  uint32_t word = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw Failure(ZV_REASON_SYSTEM, "the system random source (BCryptGenRandom) failed");
  }
  return word;
}

}  // namespace zv::platform
