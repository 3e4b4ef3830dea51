// The millisecond tick count: monotonic, wraps around at 2^32.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace zv::platform {

uint32_t TickCount();

// The calendar time `t` in the computer's time zone.
std::tm LocalTime(std::time_t t);

// Waits `span`, blocked in the kernel. On Windows the calling thread's
// window messages are dispatched meanwhile, as in every wait of the library.
void WaitDispatching(std::chrono::nanoseconds span);

// CPU time the calling thread has used, for the benchmarks.
std::chrono::nanoseconds ThreadCpuTime();

}  // namespace zv::platform
