// Small text helpers of the library: copies into host buffers, splitting and
// trimming.
#include "core/strings.h"

#include <algorithm>

#include <charconv>

namespace zv {

// Cuts, trims, parses and copies text and keeps no state between calls. SplitText empties the list
// first, so a reused list holds just the new pieces, and an empty text leaves it empty.
void SplitText(std::string_view text, char delimiter, std::vector<std::string> &list) {
  list.clear();
  size_t pos;
  while ((pos = text.find(delimiter)) != std::string_view::npos) {
    list.emplace_back(text.substr(0, pos));
    text.remove_prefix(pos + 1);
  }
  if (!text.empty()) list.emplace_back(text);
}

std::string_view TrimBlanks(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int32_t> ParseDecimalInt32(std::string_view text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without an error, so "12x" is refused only by the
  // comparison with the end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int32_t CopyForHost(std::string_view text, char *buffer, int32_t size) {
  const auto needed = static_cast<int32_t>(text.size() + 1);
  if (buffer != nullptr && size >= needed) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
  }
  return needed;
}

}  // namespace zv
