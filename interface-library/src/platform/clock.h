// The millisecond tick count: monotonic, wraps around at 2^32.
#pragma once

#include <cstdint>

namespace zv::platform {

uint32_t TickCount();

}  // namespace zv::platform
