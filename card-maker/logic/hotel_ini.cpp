#include "card-maker/logic/hotel_ini.h"

#include <cstdlib>

#include "common/ini.h"
#include "desk-kit/logic/texts.h"

namespace cardmaker {

std::filesystem::path HotelIniPath(const std::filesystem::path &programFolder) {
  if (const char *file = std::getenv("ZOMVARA_HOTEL_INI"); file != nullptr && *file != '\0') {
    return file;
  }
  return programFolder / "hotel.ini";
}

std::string ReadProfileString(const std::filesystem::path &file, std::string_view section,
                              std::string_view key) {
  return zv::ProfileText::Parse(zv::ReadProfileBytes(file)).ReadString(section, key, "");
}

HotelValues ReadHotelIni(const std::filesystem::path &file) {
  const zv::ProfileText hotel =
      zv::ProfileText::Parse(desk::SettingsTextToUtf8(zv::ReadProfileBytes(file)));
  auto value = [&](const char *key) { return hotel.ReadString("MAIN", key, ""); };
  return {value("roomno"), value("leavedate"), value("leavetime"), value("coid"), value("fh")};
}

}  // namespace cardmaker
