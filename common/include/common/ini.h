// Private-profile (INI) text, as the Windows profile API treats it.
//
// Section and key names compare without regard to ASCII case; a value is
// seen through a 2048-byte buffer (2047 characters); the first matching
// section and key win. Reads accept LF and CR LF; an edit keeps every other
// line of the text and its line ends. Reading and writing the file is the
// caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Longest value a read returns: the Windows API's 2048-byte buffer less its NUL.
inline constexpr size_t kProfileValueMax = 2047;

// One parsed profile. Parsing once and looking up many keys is what makes a
// settings load cheap; the result is the same as reading each key alone.
class ProfileText {
 public:
  static ProfileText Parse(std::string_view content);

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Decimal with an optional minus, or hexadecimal after 0x; else `fallback`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // The keys and values of the section, in their order.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  const Section *FindSection(std::string_view name) const;
  std::vector<Section> sections_;
};

// The bytes of a profile file for a program that goes on without it: empty
// when the file is missing or cannot be read.
std::string ReadProfileBytes(const std::filesystem::path &file);

// Integer text of a profile value, Windows style: decimal with an optional
// minus, or 0x/0X and up to 8 hexadecimal digits (taken as 32-bit two's
// complement). Surrounding blanks are ignored.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

struct ProfileEntry {
  std::string_view key;
  std::string_view value;
};

// True when an entry may be written: no line break in the section, key or
// value (it would forge other keys) and a key name.
bool IsWritableEntry(std::string_view section, const ProfileEntry &entry);

// `content` with the keys of one section set, every other line kept; a
// missing section is added at the end.
std::string SetProfileEntries(std::string_view content, std::string_view section,
                              std::span<const ProfileEntry> entries);

}  // namespace zv
