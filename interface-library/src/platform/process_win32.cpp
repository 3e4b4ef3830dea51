// Starting outside programs on Windows.
#include <windows.h>

#include <string>

#include "platform/process.h"

namespace zv::platform {

bool StartProgram(const std::filesystem::path &path) {
  // The program by its full path, no command interpreter; its command line
  // is just its own quoted name, as Windows programs expect in argv[0].
  std::wstring commandLine = L"\"" + path.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  // Not waited for: the handles are all the library would keep of it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace zv::platform
