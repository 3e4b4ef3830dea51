// Reading hotel.ini the way Windows reads a private-profile file
// (common/ini.h). Values are the file's bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cardmaker {

// The value of `key` in `section`; empty when the file, section or key is
// missing.
std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key);

// Where CardMaker reads hotel.ini: $ZOMVARA_HOTEL_INI when set (an installed
// program's folder belongs to root), else beside the program.
std::filesystem::path HotelIniPath(const std::filesystem::path &programFolder);

}  // namespace cardmaker
