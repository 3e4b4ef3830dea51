// Uniform draws from the system's random source.
#include <limits>

#include "platform/random.h"

namespace zv::platform {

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
