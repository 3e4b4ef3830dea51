// The settings as a JSON report (zv_GetSettingsJson), with every password
// left out.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/failure.h"
#include "core/strings.h"
#include "platform/serial.h"
#include "register/register.h"
#include "settings/settings.h"

namespace zv {
namespace {

// `device`: the serial device the port number names, or zv_SetDevice's.
nlohmann::json SettingsJson(const Settings &s, const std::string &device) {
  using nlohmann::json;
  // Settings texts are held in GB2312, but the JSON library works in UTF-8 and its dump throws on
  // invalid bytes, so stored text has to pass through here first.
  auto text = [](const std::string &gb) { return Gb2312ToUtf8(gb); };
  // Keeps the order of the list, so the array position equals the key number in ic.ini.
  auto texts = [&](const std::vector<std::string> &list) {
    json a = json::array();
    for (const auto &t : list) a.push_back(text(t));
    return a;
  };
  // The position in this array is the section number in SetCard.ini.
  json cardTypes = json::array();
  for (const CardTypeEntry &e : s.CardTypeTable) {
    cardTypes.push_back({{"card_type", e.card_type},
                         {"card_status", e.card_status},
                         {"card_name", text(e.card_name)},
                         {"card_memo", e.card_memo},
                         {"card_info", text(e.card_info)},
                         {"card_right", e.card_right}});
  }
  const DateTimeParts checkout = SplitOleDate(s.CheckoutTime);
  // Room for more than the usual eight characters and NUL of "12:00:00"; snprintf cuts anything
  // longer.
  char checkoutText[16];
  std::snprintf(checkoutText, sizeof checkoutText, "%02d:%02d:%02d", checkout.hour, checkout.minute,
                checkout.second);
  nlohmann::json resolved = device;
  // A device passed in is reported as given and the port lookup is skipped.
  if (device.empty()) {
    try {
      // Only Failure is turned into null, so the rest of the report still comes out; other
      // exceptions reach the caller.
      resolved = platform::SerialDevice(s.ComPort, TSystem::SysIniPath()).string();
    } catch (const Failure &) {
      resolved = nullptr;  // an unreadable [ports]: the open says why
    }
  }
  // The JSON library makes an object of a braced list only if every element is a pair starting
  // with a string; one entry of another shape would turn that whole level into an array. Secrets
  // are kept out by hand: the password shows only whether it is set, and "keys" carries the mask
  // but neither the system key nor the check key. Waits go back to the file's unit, so 15000 shows
  // as 15. A new setting appears only once it is added here.
  return {
      {"device", resolved},
      {"files",
       {{"sys.ini", std::filesystem::absolute(TSystem::SysIniPath()).lexically_normal().string()},
        {"ic.ini", TSystem::IcIniPath().string()},
        {"SetCard.ini", TSystem::SetCardIniPath().string()}}},
      {"sys",
       {{"checkout_time", checkoutText},
        {"max_card", s.MaxCard},
        {"database", text(s.DatabaseName)},
        {"cols_num", s.ColsNum},
        {"xp", s.XpValue},
        {"font_size", s.FontSize},
        {"com", s.ComPort},
        {"sys_num", s.SysNum},
        {"sys_type", s.SysType},
        {"chainNo", text(s.ChainNo)},
        {"IssueBackDays", s.IssueBackDays},
        {"password", s.DbPassword.empty() ? "" : "***"},
        {"User ID", text(s.DbUser)},
        {"Initial Catalog", text(s.DbCatalog)},
        {"Data Source", text(s.DbServer)},
        {"WorkstationID", text(s.DbWorkstation)},
        {"sector", s.SectorNo}}},
      {"keys", {{"image_mask", s.ImageMask}}},
      // The password of a connection string never leaves the library.
      {"register",
       {{"connection", text(RedactConnection(s.RegisterConnection))},
        {"lock_wait", s.RegisterLockWaitMs / 1000},
        {"statement_time_limit", s.RegisterStatementLimitMs / 1000}}},
      {"code",
       {{"room_empty", text(s.room_empty)},
        {"room_used", text(s.room_used)},
        {"GC_AVAILABLE", text(s.GC_AVAILABLE)},
        {"GC_ISCANCEL", text(s.GC_ISCANCEL)}}},
      {"card_types", cardTypes},
      {"error_texts", texts(s.ErrorTexts)},
  };
}

}  // namespace

// Indents by two spaces. The library's default object type sorts its keys, so the output order is
// alphabetical and not that of the list above.
std::string SettingsJsonText(const Settings &s, const std::string &device) {
  return SettingsJson(s, device).dump(2);
}

}  // namespace zv
