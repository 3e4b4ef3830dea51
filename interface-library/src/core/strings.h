// Text helpers shared by the exports: splitting and whole-text numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Splits at `delimiter`. An empty piece before a delimiter is kept; an empty
// last piece is dropped ("a||b|" gives a, "", b; "|" gives one empty piece).
void SplitText(std::string_view text, char delimiter, std::vector<std::string> &list);

// Without the characters up to blank (0x20) at either end.
std::string_view TrimBlanks(std::string_view text);

// A host's text as a 32-bit integer: optional minus, then decimal digits, the
// whole text, within range. Anything else is nullopt.
std::optional<int32_t> ParseDecimalInt32(std::string_view text);

// Copies a UTF-8 text and its NUL into a host's buffer when `size` allows
// (buffer may be NULL); returns the bytes needed, NUL included.
int32_t CopyForHost(std::string_view text, char *buffer, int32_t size);

}  // namespace zv
