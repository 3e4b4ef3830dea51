// Reading hotel.ini the way Windows reads a private-profile file: section
// and key names compare without regard to case, blanks around names and
// values are dropped, one pair of enclosing quotes is removed, and a value
// is read through a 2048-byte buffer. Values are GB2312 bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cardmaker {

// The value of `key` in `section`; empty when the file, section or key is
// missing.
std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key);

}  // namespace cardmaker
