#include <windows.h>

#include <climits>

#include "CardFileSystem.h"

namespace telvoro::os {
namespace {

// An environment variable as a path; empty when it is not set.
std::filesystem::path EnvPath(const wchar_t *name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

// Closes the handle on every path out.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = data.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::filesystem::path CardFilePath() {
  std::filesystem::path card = EnvPath(L"TELVORO_CARD");
  if (!card.empty()) return card;
  std::filesystem::path settings = EnvPath(L"APPDATA");
  if (settings.empty()) settings = EnvPath(L"USERPROFILE");
  return settings / L"telvoro" / L"card.txt";
}

std::filesystem::path TracePath() { return EnvPath(L"TELVORO_TRACE"); }

ReadState ReadHead(const std::filesystem::path &path, std::size_t limit, std::string *data) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return absent ? ReadState::kAbsent : ReadState::kFailed;
  }
  char buf[512];
  while (data->size() < limit) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return ReadState::kFailed;
    if (n == 0) break;
    data->append(buf, n);
  }
  return ReadState::kRead;
}

bool WriteWhole(const std::filesystem::path &path, std::string_view content) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = L".";
  wchar_t temp[MAX_PATH];
  if (GetTempFileNameW(folder.c_str(), L"tv", 0, temp) == 0) return false;
  Handle file(
      CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  bool ok = file.valid() && WriteAll(file.get(), content) && FlushFileBuffers(file.get());
  if (file.valid()) ok = file.Close() && ok;
  if (ok) {
    ok = MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) DeleteFileW(temp);
  return ok;
}

void AppendLine(const std::filesystem::path &path, std::string_view line) {
  Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) WriteAll(file.get(), line);
}

}  // namespace telvoro::os
