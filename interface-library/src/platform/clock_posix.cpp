// The tick count, waits and local time, on Linux.
#include "platform/clock.h"

#include <time.h>

#include <thread>

namespace zv::platform {

uint32_t TickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so 4294967301 ms reads as 5; unsigned subtraction of two ticks still
  // gives the elapsed time across one wrap.
  return static_cast<uint32_t>(ms);
}

void WaitDispatching(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  // Fills the caller's own struct, where localtime would share one static buffer between threads.
  localtime_r(&t, &local);
  return local;
}

}  // namespace zv::platform
