// Exports that set the library up and identify it, and the zv_ extras for
// memory and messages.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Texts.h"
#include "TheExcept.h"
#include "TheSystem.h"
#include "Un_main.h"
#include "platform/com.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "platform/widestring.h"
#include "zomvara.h"

using namespace zv;

namespace {

constexpr char kDllInfo[] = "KV-ALL-Ver2.0";

void WriteSys(const std::filesystem::path &file, std::string_view key, std::string_view value) {
  platform::WriteProfileString(file, "sys", key, value);
}

// The name becomes part of two paths: only a plain file name is accepted.
bool IsPlainName(std::string_view name) {
  // Either slash, or ".." anywhere, refuses the name, "a..b" included; an empty name is refused
  // too.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The JSON library throws when it dumps a string that is not valid UTF-8, so GB2312 settings texts
// go through `text` first.
nlohmann::json SettingsJson(const Settings &s) {
  using nlohmann::json;
  auto text = [](const std::string &gb) { return platform::Gb2312ToUtf8(gb); };
  auto texts = [&](const std::vector<std::string> &list) {
    json a = json::array();
    for (const auto &t : list) a.push_back(text(t));
    return a;
  };
  json cardTypes = json::array();
  for (const CardTypeEntry &e : s.CardTypeTable) {
    cardTypes.push_back({{"card_type", e.card_type},
                         {"card_status", e.card_status},
                         {"card_name", text(e.card_name)},
                         {"card_memo", e.card_memo},
                         {"card_info", text(e.card_info)},
                         {"card_right", e.card_right}});
  }
  // Only the time of day is shown; half past twelve reads "12:30:00".
  const DateTimeParts checkout = SplitOleDate(s.CheckoutTime);
  char checkoutText[16];
  std::snprintf(checkoutText, sizeof checkoutText, "%02d:%02d:%02d", checkout.hour, checkout.minute,
                checkout.second);
  // The password shows only as set or not set: "***" or an empty string.
  return {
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
        {"backup_path", s.BackupPath},
        {"IssueBackDays", s.IssueBackDays},
        {"password", s.DbPassword.empty() ? "" : "***"},
        {"User ID", text(s.DbUser)},
        {"Initial Catalog", text(s.DbCatalog)},
        {"Data Source", text(s.DbServer)},
        {"WorkstationID", text(s.DbWorkstation)},
        {"sector", s.SectorNo}}},
      {"keys", {{"image_mask", s.ImageMask}}},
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

extern "C" {

// An unlisted code gives null, which the host must test for. No library state is read, so the lock
// is not taken.
ZV_API const char *GetCardMsg(int32_t code) {
  switch (code) {
    case rcOk:
      return texts::kOk;
    case rcNoCard:
      return texts::kNoCard;
    case rcDeviceFailed:
      return texts::kOpenFailed;
    case rcNewCard:
      return texts::kNewCard;
    case rcAlreadyIssued:
      return texts::kAlreadyIssued;
    case rcException:
      return texts::kException;
    default:
      return nullptr;
  }
}

ZV_API int32_t GetDLLInfo(char *buffer) {
  return Guarded<int32_t>(rcException, [&] {
    if (buffer == nullptr) return int32_t{rcException};
    // The host passes no size: its buffer must hold 14 bytes, the 13 characters and the closing
    // NUL that sizeof counts.
    std::memcpy(buffer, kDllInfo, sizeof kDllInfo);
    return int32_t{rcOk};
  });
}

// A load that throws is reported as 0. OpenPort and init call this while already holding the
// library lock, which works because that lock is recursive.
ZV_API uint8_t initconnect(void) {
  return Guarded<uint8_t>(0, [] {
    TSystem::LoadSettings();
    return 1;
  });
}

ZV_API uint8_t init(int32_t connType, const char *path) {
  return Guarded<uint8_t>(0, [&]() -> uint8_t {
    if (path == nullptr) return 0;
    platform::InitialiseCom();
    WriteSys(TSystem::CardIniPath(), "conn_type", std::to_string(connType));
    WriteSys(TSystem::CardIniPath(), "path", path);
    // The load runs after both writes, so the file is complete by then. When it fails the result
    // is 0, yet the written values stay in the file.
    return initconnect();
  });
}

// Changes the file alone: an open link and the settings in memory stay as they are until a later
// load, such as the one OpenPort makes.
ZV_API uint8_t InitPort(int32_t port) {
  return Guarded<uint8_t>(0, [&] {
    platform::InitialiseCom();
    WriteSys(TSystem::CardIniPath(), "com", std::to_string(port));
    return 1;
  });
}

// All three texts are tested before the first write, so a null leaves the file untouched, while an
// empty text is written. The settings in memory do not change here.
ZV_API uint8_t setserver(const char *server, const char *user, const char *password) {
  return Guarded<uint8_t>(0, [&]() -> uint8_t {
    if (server == nullptr || user == nullptr || password == nullptr) return 0;
    platform::InitialiseCom();
    const auto sys = TSystem::SysIniPath();
    WriteSys(sys, "Password", password);
    // The file now holds a password: keep it to its owner.
    platform::MakeOwnerOnly(sys);
    WriteSys(sys, "User ID", user);
    WriteSys(sys, "Data Source", server);
    WriteSys(sys, "Workstation", server);
    return 1;
  });
}

// The name "ABC" records "ABCDLL" as the dll entry and copies ./ABCDLL/ABCDLL.DLL over
// ./ICDLL.dll, relative to the current directory. The entry is written first, so a copy that
// throws returns 0 with the new entry in place.
ZV_API uint8_t SetCard(const char *name) {
  return Guarded<uint8_t>(0, [&]() -> uint8_t {
    if (name == nullptr || !IsPlainName(name)) return 0;
    const std::string dllName = std::string(name) + "DLL";
    platform::InitialiseCom();
    WriteSys(TSystem::SysIniPath(), "dll", dllName);
    platform::CopyFileReplacing(std::filesystem::path(".") / dllName / (dllName + ".DLL"),
                                "./ICDLL.dll");
    return 1;
  });
}

ZV_API void zv_FreeWideString(char16_t *text) { platform::FreeWideString(text); }

ZV_API void zv_SetMessageHandler(zv_message_handler handler, void *context) {
  platform::SetMessageHandler(handler, context);
}

// Call it with a null buffer to learn the size, then again with a buffer that large. The result
// counts the closing NUL: a text of 1500 bytes returns 1501. A smaller buffer is left untouched,
// so the text was copied only when the result is positive and not above `size`. Failure gives -1.
ZV_API int32_t zv_GetSettingsJson(char *buffer, int32_t size) {
  return Guarded<int32_t>(-1, [&]() -> int32_t {
    const std::string text = SettingsJson(TSystem::Current()).dump(2);
    const auto needed = static_cast<int32_t>(text.size() + 1);
    if (buffer != nullptr && size >= needed) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return needed;
  });
}

}  // extern "C"
