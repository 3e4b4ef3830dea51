#include "card-maker/logic/hotel_ini.h"

#include <cstdlib>
#include <fstream>
#include <optional>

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
  HotelValues values;
  const std::u8string path8 = file.u8string();
  const std::string path(path8.begin(), path8.end());
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) {
    values.problem = "找不到 hotel.ini：" + path +
                     "\n前台程序应在这里写好客人的锁号和退房时间。请让前台程序写好 hotel.ini"
                     "（或用环境变量 ZOMVARA_HOTEL_INI 指定它的位置），然后重新启动本程序。";
  } else if (!std::filesystem::is_regular_file(status)) {
    values.problem = "hotel.ini 不是普通文件：" + path +
                     "\n请让前台程序在这里写好 hotel.ini，然后重新启动本程序。";
  } else if (!std::ifstream(file, std::ios::binary)) {
    values.problem = "无法读取 hotel.ini：" + path + "\n请检查文件的权限，然后重新启动本程序。";
  }
  if (!values.problem.empty()) {
    values.fileMissing = true;
    return values;
  }
  const zv::ProfileText hotel =
      zv::ProfileText::Parse(desk::SettingsTextToUtf8(zv::ReadProfileBytes(file)));
  std::string missing;
  auto value = [&](const char *key) {
    std::optional<std::string> found = hotel.Find("MAIN", key);
    if (!found && std::string_view(key) != "fh")
      missing += (missing.empty() ? "" : "、") + std::string(key);
    return found.value_or("");
  };
  values.roomno = value("roomno");
  values.leavedate = value("leavedate");
  values.leavetime = value("leavetime");
  values.coid = value("coid");
  values.fh = value("fh");
  if (!missing.empty()) {
    values.problem = "hotel.ini 的 [MAIN] 中缺少：" + missing + "（" + path +
                     "）\n请在窗口中填写，或让前台程序写好 hotel.ini 后重新启动本程序。";
  }
  return values;
}

}  // namespace cardmaker
