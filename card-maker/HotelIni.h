// Reading hotel.ini the way Windows reads a private-profile file: section
// and key names compare without regard to case, blanks around names and
// values are dropped, one pair of enclosing quotes is removed, and a value
// is read through a 2048-byte buffer. Values are the file's bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cardmaker {

// The value of `key` in `section`; empty when the file, section or key is
// missing.
std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key);
// The same, from the text of a profile file.
std::string ReadProfileText(std::string_view text, std::string_view section, std::string_view key);

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path &file);

// Where CardMaker reads hotel.ini: $ZOMVARA_HOTEL_INI when set (an installed
// program's folder belongs to root), else beside the program.
std::filesystem::path HotelIniPath(const std::filesystem::path &programFolder);

}  // namespace cardmaker
