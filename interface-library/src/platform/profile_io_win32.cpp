// Profile file I/O on Windows. The profile functions of the system
// (GetPrivateProfileStringW and kin) are not used: they decode the file
// through the system code page, which turns GB2312 texts into others.
#include <windows.h>

#include <string>

#include "core/failure.h"
#include "platform/profile.h"
#include "platform/profile_io.h"

namespace zv::platform {
namespace {

// Reads a profile file as raw bytes within a size limit, and replaces one by writing a temporary
// file in the same folder and moving it over the target. System error codes are fetched right
// after the failing call and handed to Fail, which turns them into text for a Failure with the
// settings reason. File handles live in a small owner class, so a throw in the middle of a read
// still closes them.
std::string WindowsErrorText(DWORD err) {
  wchar_t *text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast; LocalFree below releases it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string result = "system error " + std::to_string(err);
  if (n > 0 && text != nullptr) {
    std::wstring w(text, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    // The path conversion gives the message the same narrow encoding as the file name beside it.
    result = std::filesystem::path(w).string();
  }
  LocalFree(text);
  return result;
}

[[noreturn]] void Fail(const char *what, const std::filesystem::path &path, DWORD err) {
  throw Failure(ZV_REASON_SETTINGS,
                std::string(what) + " " + path.string() + ": " + WindowsErrorText(err));
}

// Owns one file handle and closes it at the end of the scope. Copying is off, since two owners
// would close the same handle twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so that value stands for
    // "nothing to close".
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }
  bool Close() {
    const HANDLE h = h_;
    // Cleared before closing, so the destructor does not close the handle again even when this
    // close fails.
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path &path) {
  // Full sharing lets other programs write, rename or delete the file while it is being read.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    Fail("cannot open", path, err);
  }
  // Only a plain disk file of settings size: never a device or a pipe.
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
    throw Failure(ZV_REASON_SETTINGS, "cannot read " + path.string() +
                                          ": not a regular file; replace it with a settings file");
  }
  const auto tooLarge = [&] {
    return Failure(ZV_REASON_SETTINGS, "cannot read " + path.string() + ": larger than " +
                                           std::to_string(kProfileFileMax / 1024) +
                                           " KiB, which no settings file is; replace it");
  };
  if (static_cast<uint64_t>(size.QuadPart) > kProfileFileMax) throw tooLarge();
  std::string content;
  char chunk[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr))
      Fail("cannot read", path, GetLastError());
    // A successful read of 0 bytes is the end of the file.
    if (n == 0) break;
    content.append(chunk, n);
    if (content.size() > kProfileFileMax) throw tooLarge();  // grew while read
  }
  return content;
}

void CheckWritable(const std::filesystem::path &path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // When no attributes can be had, as for a missing file, the check passes and the write itself
  // reports any failure.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    throw Failure(ZV_REASON_SETTINGS, "cannot write " + path.string() + ": not a writable file");
  }
}

void ReplaceWholeFile(const std::filesystem::path &path, std::string_view content,
                      bool /*ownerOnly*/) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent path, but GetTempFileNameW needs a folder.
  if (folder.empty()) folder = L".";
  wchar_t temp[MAX_PATH + 1];
  // Creates a file of a new name in the target's folder.
  if (GetTempFileNameW(folder.c_str(), L"zv", 0, temp) == 0) {
    Fail("cannot write", path, GetLastError());
  }
  bool ok = false;
  DWORD err = 0;
  {
    // GetTempFileNameW has already created the file, so it is opened as an existing one.
    Handle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ok = file.get() != INVALID_HANDLE_VALUE;
    size_t done = 0;
    while (ok && done < content.size()) {
      DWORD n = 0;
      // WriteFile takes a 32-bit count, so the content goes out in pieces of at most 1 MiB:
      // 2500000 bytes go as 1048576, 1048576 and 402848.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
      ok = WriteFile(file.get(), content.data() + done, chunk, &n, nullptr) != 0;
      done += n;
    }
    // Flushed before the move, so the target's name does not come to stand for data still in the
    // cache.
    if (ok) ok = FlushFileBuffers(file.get()) != 0;
    // Taken before the handle is closed, because closing may change the last error.
    if (!ok) err = GetLastError();
    // The handle shares nothing, so it must be closed before the move below can succeed. A failed
    // close counts only when no earlier error is being kept.
    if (file.get() != INVALID_HANDLE_VALUE && !file.Close() && ok) {
      ok = false;
      err = GetLastError();
    }
  }
  if (ok && MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  if (ok) err = GetLastError();
  DeleteFileW(temp);
  Fail("cannot write", path, err);
}

}  // namespace zv::platform
