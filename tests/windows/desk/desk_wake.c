/* Loaded into a desk tool by the test's hook: after each message a window
 * of the tool has handled, it sets the event the test waits on, so that the
 * test looks again only when the tool has changed something. */
#include <wchar.h>
#include <windows.h>

static HANDLE wake;

__declspec(dllexport) LRESULT CALLBACK zv_DeskToolHandled(int code, WPARAM wParam, LPARAM lParam) {
  if (code >= 0) {
    if (wake == NULL) {
      wchar_t name[64];
      swprintf(name, 64, L"Local\\zv-desk-wake-%lu", (unsigned long)GetCurrentProcessId());
      wake = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    }
    if (wake != NULL) SetEvent(wake);
  }
  return CallNextHookEx(NULL, code, wParam, lParam);
}
