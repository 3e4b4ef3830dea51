// The library's waits on Windows: blocked in MsgWaitForMultipleObjectsEx,
// dispatching the calling thread's window messages whenever they come, so
// that the host's user interface stays responsive (Windows only).
#pragma once

#include <windows.h>

#include <chrono>

namespace zv::platform {

// Until `object` is signalled (true) or `deadline` has passed (false). With
// a null `object` it waits out the time.
bool WaitDispatching(HANDLE object, std::chrono::steady_clock::time_point deadline);

}  // namespace zv::platform
