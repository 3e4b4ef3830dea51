// COM apartments on Windows: the library's own is released with the link.
#include <windows.h>
// after windows.h
#include <objbase.h>

#include "platform/com_apartment.h"

namespace zv::platform {
namespace {

// Successful initialisations of this thread not yet released. A thread
// whose host chose another apartment model gets RPC_E_CHANGED_MODE, which
// counts for nothing and is left alone.
thread_local int initialised = 0;

}  // namespace

void InitialiseCom() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr == S_OK || hr == S_FALSE) ++initialised;
}

void ReleaseCom() {
  if (initialised == 0) return;
  --initialised;
  CoUninitialize();
}

}  // namespace zv::platform
