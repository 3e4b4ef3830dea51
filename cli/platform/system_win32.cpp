// The tool on Windows: its Chinese catalogue from its own resources, chosen
// by the user's UI language; the console written in UTF-16; its folder by
// GetModuleFileNameW.
#include <windows.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

#include "checks.h"
#include "output.h"
#include "platform/catalogue.h"
#include "platform/system.h"

namespace zvcli {
namespace {

std::optional<Catalogue> catalogue;

// The catalogue compiled into the program (cli/CMakeLists.txt).
std::optional<Catalogue> ChineseCatalogue() {
  HRSRC found = FindResourceW(nullptr, L"ZV_CATALOGUE_ZH", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return Catalogue::Parse(
      std::string_view(static_cast<const char *>(bytes), SizeofResource(nullptr, found)));
}

// The tool's texts are UTF-8. A console takes them as UTF-16 (its code page
// is seldom UTF-8); a file or pipe gets the UTF-8 bytes themselves.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      pending_ += traits_type::to_char_type(c);
      if (c == '\n') Write();
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char *text, std::streamsize n) override {
    pending_.append(text, static_cast<size_t>(n));
    if (pending_.find('\n') != std::string::npos) Write();
    return n;
  }

  int sync() override {
    Write();
    return 0;
  }

 private:
  // Whole characters only: a character cut between two writes waits for
  // its other bytes.
  void Write() {
    size_t whole = pending_.size();
    for (size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back) whole = pending_.size() - back;
      break;
    }
    if (whole == 0) return;
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(whole), wide.data(), units);
    DWORD written = 0;
    WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    pending_.erase(0, whole);
  }

  HANDLE console_;
  std::string pending_;
};

// A console stream writes through WriteConsoleW from now on. The buffer is
// never freed: the stream still flushes into it when the program ends.
void WriteToConsole(std::ostream &stream, DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
  stream.flush();
  stream.rdbuf(new ConsoleBuffer(handle));
}

}  // namespace

const char *Tr(const char *msgid) {
  if (!catalogue) return msgid;
  const char *text = catalogue->Find(msgid);
  return text != nullptr ? text : msgid;
}

void SetUpMessages() {
  // As gettext's "zh" serves every zh_* locale on Linux.
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE) catalogue = ChineseCatalogue();
  WriteToConsole(std::cout, STD_OUTPUT_HANDLE);
  WriteToConsole(std::cerr, STD_ERROR_HANDLE);
}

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
