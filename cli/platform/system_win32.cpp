// The tool on Windows: no message catalogue (messages stay English),
// GetModuleFileNameW for its folder.
#include <windows.h>

#include <algorithm>
#include <string>

#include "checks.h"
#include "output.h"
#include "platform/system.h"

namespace zvcli {

const char *Tr(const char *msgid) { return msgid; }

void SetUpMessages() {}

std::filesystem::path ProgramDir() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    // A path that was cut short fills the buffer and gives n == size, so only a smaller n proves
    // the path is whole. Otherwise the buffer doubles, from 260 to 520 characters and on.
    if (n < exe.size()) {
      exe.resize(n);
      return std::filesystem::path(exe).parent_path();
    }
    exe.resize(exe.size() * 2);
  }
}

bool IsRunnableFile(const std::filesystem::path &file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // A path whose attributes cannot be read, such as a missing one, is not runnable.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace zvcli
