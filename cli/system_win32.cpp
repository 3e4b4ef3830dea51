// The tool on Windows: no message catalogue (messages stay English), the
// system's converters for the GBK check, GetModuleFileNameW for its folder.
#include <windows.h>

#include <algorithm>
#include <string>

#include "checks.h"
#include "output.h"
#include "system.h"

namespace zvcli {

const char *Tr(const char *msgid) { return msgid; }

void SetUpMessages() {}

std::filesystem::path ProgramDir() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return {};
    // n == size means the path was cut short, so the buffer is doubled and the call repeated.
    if (n < exe.size()) {
      exe.resize(n);
      return std::filesystem::path(exe).parent_path();
    }
    exe.resize(exe.size() * 2);
  }
}

bool IsRunnableFile(const std::filesystem::path &file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Goes through the text character by character, from UTF-8 to UTF-16 to code page 936, and returns
// each character that has no form there once. A malformed byte is reported as \xNN and ends the
// scan.
std::vector<std::string> CharactersOutsideGbk(std::string_view utf8) {
  std::vector<std::string> bad;
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    size_t length = byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    if (length == 0 || i + length > utf8.size()) length = 0;
    // Two units are enough: a character above U+FFFF is a surrogate pair.
    wchar_t wide[2];
    int units = 0;
    if (length > 0) {
      // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here; without it a replacement character
      // could take its place.
      units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + i,
                                  static_cast<int>(length), wide, 2);
    }
    if (units <= 0) {
      bad.push_back(Format("\\x%02X", byte));
      break;
    }
    BOOL lost = FALSE;
    char gbk[8];
    // WC_NO_BEST_FIT_CHARS stops Windows from quietly putting a similar character in place of a
    // missing one; the default character is used instead, which sets lost.
    if (WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, units, gbk, sizeof gbk, nullptr,
                            &lost) <= 0 ||
        lost) {
      std::string ch(utf8.substr(i, length));
      if (std::find(bad.begin(), bad.end(), ch) == bad.end()) bad.push_back(ch);
    }
    i += length;
  }
  return bad;
}

}  // namespace zvcli
