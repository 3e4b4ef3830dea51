// Exports that set the library up and identify it, and the zv_ extras for
// memory and messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "core/failure.h"
#include "core/messages_gb2312.h"
#include "core/progress.h"
#include "core/strings.h"
#include "library/state.h"
#include "platform/com_apartment.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/widestring.h"
#include "register/register.h"
#include "settings/settings.h"
#include "zomvara.h"

using namespace zv;

namespace {

// Writes the host's settings to the ini files, loads them, and answers questions about messages,
// settings and the last failure. init and initconnect load the settings; InitPort, setserver and
// SetCard only write, so a host that changes values through them loads afterwards. The short
// exports that do without Export call ClearLastFailure themselves, except zv_GetLastError, which
// has to leave the record in place.
constexpr char kDllInfo[] = "KV-ALL-Ver2.0";

void WriteSys(const std::filesystem::path &file, std::string_view key, std::string_view value) {
  platform::WriteProfileString(file, "sys", key, value);
}

// The name becomes part of two paths: only a plain file name is accepted.
bool IsPlainName(std::string_view name) {
  // "KV1" and "a.b" pass; an empty name, "a/b" and "a..b" do not.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" {

// The host gets a pointer to the library's own text and must not free it. A code without a text
// gives nullptr, which the host must test for before using the result.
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
    // sizeof includes the NUL, so 14 bytes are written and the host's buffer must hold at least
    // that many.
    std::memcpy(buffer, kDllInfo, sizeof kDllInfo);
    return int32_t{rcOk};
  });
}

ZV_API uint8_t initconnect(void) {
  return Export<uint8_t>("initconnect", 0, [] { return LoadSettingsNoting() ? 1 : 0; });
}

ZV_API uint8_t init(int32_t connType, const char *path) {
  return Export<uint8_t>("init", 0, [&]() -> uint8_t {
    // Checked before the first write, so a missing path changes nothing. Once both keys are
    // written they stay, even when loading then fails and the result is 0.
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
    // One replacement of the file, kept to its owner since it holds a
    // password: a refused value leaves the file as it was.
    const ProfileEntry entries[] = {{"Password", password},
                                    {"User ID", user},
                                    {"Data Source", server},
                                    {"Workstation", server}};
    platform::WriteProfileStrings(TSystem::SysIniPath(), "sys", entries,
                                  platform::ProfileAccess::kOwnerOnly);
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
    // The name "X" stores dll=XDLL and copies ./XDLL/XDLL.DLL, relative to the current directory.
    // The key is written before the copy and stays changed if the copy fails.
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
    // Returns the bytes needed, NUL included, and writes nothing when `size` is smaller, so a host
    // can ask with a null buffer first.
    return CopyForHost(SettingsJsonText(State().settings, State().Device), buffer, size);
  });
}

ZV_API void zv_SetProgressCallback(zv_progress_callback callback, void *context) {
  ClearLastFailure();
  SetProgressCallback(callback, context);
}

// Asking does not clear the record, so a second call gives the same answer. The reason is returned
// even without a buffer.
ZV_API int32_t zv_GetLastError(char *buffer, int32_t size) {
  const LastFailureRecord &last = LastFailure();
  if (buffer != nullptr && size > 0) {
    // Unlike CopyForHost, this shortens a text that does not fit. With size 4 and "abé" (61 62 C3
    // A9), n starts at 3, where A9 continues a character, and drops to 2, so "ab" is copied. When
    // the whole text fits, last.text[n] is the NUL and n stays.
    size_t n = std::min(static_cast<size_t>(size) - 1, std::strlen(last.text));
    // Never half a UTF-8 character.
    while (n > 0 && (static_cast<unsigned char>(last.text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, last.text, n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(last.reason);
}

}  // extern "C"
