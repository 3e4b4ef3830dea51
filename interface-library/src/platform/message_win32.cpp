// The default message box on Windows: a modal MessageBoxW. The GB2312 texts
// are converted to UTF-16 so they read right on any system code page.
#include <windows.h>

#include <string>

#include "common/text.h"
#include "platform/message.h"

namespace zv::platform {
namespace {

UINT IconStyle(int icon) {
  switch (static_cast<MessageIcon>(icon)) {
    case MessageIcon::kInformation:
      return MB_ICONINFORMATION;
    case MessageIcon::kWarning:
      return MB_ICONWARNING;
    case MessageIcon::kError:
      return MB_ICONERROR;
    case MessageIcon::kNone:
      break;
  }
  return 0;
}

std::wstring Wide(const char *gb) {
  const std::u16string u = Gb2312ToUtf16(gb);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

void DefaultMessageHandler(const char *text, const char *caption, int icon, void * /*context*/) {
  // Owned by the host's active window on this thread, so the box is modal
  // to it; with none, the box stands alone.
  MessageBoxW(GetActiveWindow(), Wide(text).c_str(), Wide(caption).c_str(),
              MB_OK | IconStyle(icon));
}

}  // namespace zv::platform
