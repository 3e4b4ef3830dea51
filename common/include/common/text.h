// Text conversion between GB2312 texts, held in Windows code page 936 (GBK,
// which holds GB2312), and UTF-8 / UTF-16. A conversion never fails: what
// does not convert is replaced and the rest goes on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A byte that starts no code page 936 character becomes `replacement`
// (UTF-8), one for each such byte.
std::string Gb2312ToUtf8(std::string_view text, std::string_view replacement = "?");
std::u16string Gb2312ToUtf16(std::string_view text);
// A character that code page 936 lacks, or a byte sequence that is not
// UTF-8, becomes one '?'.
std::string Utf8ToGb2312(std::string_view text);
// A UTF-16 code unit that does not convert becomes '?'.
std::string Utf16ToGb2312(std::u16string_view text);

// True when all of `text` is valid UTF-8.
bool IsUtf8(std::string_view text);
// True when all of `text` is GB2312: ASCII, and pairs of bytes A1-F7 A1-FE
// that code page 936 holds.
bool IsGb2312(std::string_view text);

// The characters of a UTF-8 text that code page 936 cannot hold (each once,
// in order); a text that is not UTF-8 gives its first bad byte as "\xNN".
std::vector<std::string> CharactersOutsideGbk(std::string_view utf8);

// The system's text for errno value `err`, in UTF-8 and in the language of
// the process's messages (LC_MESSAGES), whatever its character type.
std::string SystemErrorMessage(int err);

}  // namespace zv
