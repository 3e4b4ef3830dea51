// hotel.ini, where a front-desk program leaves the guest's values for
// CardMaker, read the way Windows reads a private-profile file
// (common/ini.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cardmaker {

// The value of `key` in `section` as the file's bytes; empty when the file,
// section or key is missing.
std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key);

// Where CardMaker reads hotel.ini: $ZOMVARA_HOTEL_INI when set (an installed
// program's folder belongs to root), else beside the program.
std::filesystem::path HotelIniPath(const std::filesystem::path &programFolder);

// The values of section MAIN, as UTF-8 (the file may be GB2312 or UTF-8).
struct HotelValues {
  std::string roomno, leavedate, leavetime, coid, fh;
  // Empty when the file and its keys are there; else what is wrong and
  // what to do, for the user.
  std::string problem;
  bool fileMissing = false;  // missing or unreadable, not only keys
};
HotelValues ReadHotelIni(const std::filesystem::path &file);

}  // namespace cardmaker
