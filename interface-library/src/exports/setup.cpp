// Exports that set the library up and identify it, and the zv_ extras for
// memory and messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Failure.h"
#include "Progress.h"
#include "Register.h"
#include "Text.h"
#include "Texts.h"
#include "TheSystem.h"
#include "Un_main.h"
#include "common/text.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "platform/serial.h"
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
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// `device`: the serial device the port number names, or zv_SetDevice's.
nlohmann::json SettingsJson(const Settings &s, const std::string &device) {
  using nlohmann::json;
  auto text = [](const std::string &gb) { return Gb2312ToUtf8(gb); };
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
  const DateTimeParts checkout = SplitOleDate(s.CheckoutTime);
  char checkoutText[16];
  std::snprintf(checkoutText, sizeof checkoutText, "%02d:%02d:%02d", checkout.hour, checkout.minute,
                checkout.second);
  nlohmann::json resolved = device;
  if (device.empty()) {
    try {
      resolved = platform::SerialDevice(s.ComPort, TSystem::SysIniPath()).string();
    } catch (const Failure &) {
      resolved = nullptr;  // an unreadable [ports]: the open says why
    }
  }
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

extern "C" {

ZV_API const char *GetCardMsg(int32_t code) {
  ClearLastFailure();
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
  return Export<int32_t>("GetDLLInfo", rcException, [&] {
    if (buffer == nullptr) return MissingArgument<int32_t>(rcException);
    std::memcpy(buffer, kDllInfo, sizeof kDllInfo);
    return int32_t{rcOk};
  });
}

ZV_API uint8_t initconnect(void) {
  return Export<uint8_t>("initconnect", 0, [] { return LoadSettingsNoting() ? 1 : 0; });
}

ZV_API uint8_t init(int32_t connType, const char *path) {
  return Export<uint8_t>("init", 0, [&]() -> uint8_t {
    if (path == nullptr) return MissingArgument<uint8_t>(0);
    platform::InitialiseCom();
    WriteSys(TSystem::CardIniPath(), "conn_type", std::to_string(connType));
    WriteSys(TSystem::CardIniPath(), "path", path);
    return LoadSettingsNoting() ? 1 : 0;
  });
}

ZV_API uint8_t InitPort(int32_t port) {
  return Export<uint8_t>("InitPort", 0, [&] {
    platform::InitialiseCom();
    WriteSys(TSystem::CardIniPath(), "com", std::to_string(port));
    return 1;
  });
}

ZV_API uint8_t setserver(const char *server, const char *user, const char *password) {
  return Export<uint8_t>("setserver", 0, [&]() -> uint8_t {
    if (server == nullptr || user == nullptr || password == nullptr) {
      return MissingArgument<uint8_t>(0);
    }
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

ZV_API uint8_t SetCard(const char *name) {
  return Export<uint8_t>("SetCard", 0, [&]() -> uint8_t {
    if (name == nullptr) return MissingArgument<uint8_t>(0);
    if (!IsPlainName(name)) {
      // Appended, not "literal" + std::string: GCC 12 at -O3 misreads that as
      // an overlapping copy (-Wrestrict).
      std::string text(1, '"');
      text.append(name).append("\" is not a plain file name");
      NoteFailure(ZV_REASON_ARGUMENT, text);
      return 0;
    }
    const std::string dllName = std::string(name) + "DLL";
    platform::InitialiseCom();
    WriteSys(TSystem::SysIniPath(), "dll", dllName);
    const std::filesystem::path from = std::filesystem::path(".") / dllName / (dllName + ".DLL");
    // Not a failure of SetCard: the host is told only through the note.
    if (!platform::CopyFileReplacing(from, "./ICDLL.dll")) {
      NoteFailure(ZV_REASON_FILE, from.string() + " could not be copied to ./ICDLL.dll");
    }
    return 1;
  });
}

ZV_API void zv_FreeWideString(char16_t *text) {
  ClearLastFailure();
  platform::FreeWideString(text);
}

ZV_API void zv_SetMessageHandler(zv_message_handler handler, void *context) {
  ClearLastFailure();
  platform::SetMessageHandler(handler, context);
}

ZV_API int32_t zv_GetSettingsJson(char *buffer, int32_t size) {
  return Export<int32_t>("zv_GetSettingsJson", -1, [&]() -> int32_t {
    return CopyForHost(SettingsJson(State().settings, State().Device).dump(2), buffer, size);
  });
}

ZV_API void zv_SetProgressCallback(zv_progress_callback callback, void *context) {
  ClearLastFailure();
  SetProgressCallback(callback, context);
}

ZV_API int32_t zv_GetLastError(char *buffer, int32_t size) {
  const LastFailureRecord &last = LastFailure();
  if (buffer != nullptr && size > 0) {
    size_t n = std::min(static_cast<size_t>(size) - 1, std::strlen(last.text));
    // Never half a UTF-8 character.
    while (n > 0 && (static_cast<unsigned char>(last.text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, last.text, n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(last.reason);
}

}  // extern "C"
