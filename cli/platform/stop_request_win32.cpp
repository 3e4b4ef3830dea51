// Ctrl-C, Ctrl-Break and the console's close: a console control handler
// sets an event that Wait blocks on.
#include <windows.h>

#include "platform/stop_request.h"

namespace zvcli {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(stopEvent);
  return TRUE;  // handled: the process stays to stop the service cleanly
}

}  // namespace

StopRequest::StopRequest() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  CloseHandle(stopEvent);
  stopEvent = nullptr;
}

void StopRequest::Wait() const { WaitForSingleObject(stopEvent, INFINITE); }

}  // namespace zvcli
