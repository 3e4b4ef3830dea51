// Files and folders outside the current directory, on Windows.
#include <windows.h>

#include <string>

#include "platform/files.h"

namespace zv::platform {

std::filesystem::path SystemDir() {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  // A buffer that is too small makes the call return the size needed, terminating null included;
  // on success n is the length without it, which the final resize relies on.
  if (n > dir.size()) {
    dir.resize(n);
    n = GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  }
  dir.resize(n);
  return dir;
}

std::filesystem::path ExecutableDir() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return std::filesystem::current_path();
    // A truncated path returns the full buffer size, so only a smaller n proves it whole: 260
    // characters hold at most 259 and the null.
    if (n < exe.size()) {
      exe.resize(n);
      return std::filesystem::path(exe).parent_path();
    }
    exe.resize(exe.size() * 2);  // truncated: try a larger buffer
  }
}

void MakeOwnerOnly(const std::filesystem::path &) {}

bool CopyFileReplacing(const std::filesystem::path &from, const std::filesystem::path &to) {
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // FALSE lets the copy replace an existing target.
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

}  // namespace zv::platform
