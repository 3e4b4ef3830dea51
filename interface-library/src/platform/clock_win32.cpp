// The tick count, waits that keep window messages flowing, and local time,
// on Windows.
#include <windows.h>

#include "platform/clock.h"
#include "platform/fp_state.h"
#include "platform/wait_win32.h"

namespace zv::platform {
namespace {

using Clock = std::chrono::steady_clock;

void DispatchPendingMessages() {
  // The window procedures are the host's.
  const HostFpScope hostState;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The host's own loop must still see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Milliseconds to `deadline`, rounded up so that a wait never ends early and
// then spins on a remainder below one millisecond.
DWORD MillisecondsTo(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

uint32_t TickCount() { return GetTickCount(); }

bool WaitDispatching(HANDLE object, Clock::time_point deadline) {
  for (;;) {
    const DWORD ms = MillisecondsTo(deadline);
    const DWORD count = object != nullptr ? 1 : 0;
    const DWORD r = MsgWaitForMultipleObjectsEx(count, count ? &object : nullptr, ms, QS_ALLINPUT,
                                                MWMO_INPUTAVAILABLE);
    if (count == 1 && r == WAIT_OBJECT_0) return true;
    if (r == WAIT_OBJECT_0 + count) {
      DispatchPendingMessages();
      continue;
    }
    if (r == WAIT_TIMEOUT || ms == 0) return false;
    // WAIT_FAILED: nothing to wait on that could work; sleep out the time.
    Sleep(MillisecondsTo(deadline));
    return false;
  }
}

std::chrono::nanoseconds ThreadCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  auto ticks = [](const FILETIME &t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);  // 100 ns units
}

void WaitDispatching(std::chrono::nanoseconds span) {
  WaitDispatching(nullptr, Clock::now() + std::chrono::duration_cast<Clock::duration>(span));
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace zv::platform
