// The operating system's random source.
#pragma once

#include <cstdint>

namespace zv::platform {

// A number drawn uniformly from 0 to bound - 1 (bound at least 1). Throws
// Failure (ZV_REASON_SYSTEM) when the system cannot supply random bytes.
uint32_t RandomBelow(uint32_t bound);

// 32 bits from the system's random source; throws Failure (ZV_REASON_SYSTEM) when
// it cannot supply them.
uint32_t RandomWord();

}  // namespace zv::platform
