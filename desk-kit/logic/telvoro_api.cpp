#include "desk-kit/logic/telvoro_api.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace desk {
namespace {

std::string PathText(const std::filesystem::path &path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#if defined(_WIN32)
using Handle = HMODULE;

Handle Open(const std::filesystem::path &path) { return LoadLibraryW(path.c_str()); }
void *Symbol(Handle handle, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(handle, name));
}
void Close(Handle handle) { FreeLibrary(handle); }

// Why the last call failed, in the system's words.
std::string LastError() {
  const DWORD code = GetLastError();
  wchar_t *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string utf8;
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                        nullptr);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
  }
  LocalFree(text);
  return utf8 + " (" + std::to_string(code) + ")";
}
#else
using Handle = void *;

Handle Open(const std::filesystem::path &path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void *Symbol(Handle handle, const char *name) { return dlsym(handle, name); }
void Close(Handle handle) { dlclose(handle); }
std::string LastError() {
  const char *text = dlerror();
  return text != nullptr ? text : "";
}
#endif

template <typename Fn>
bool Resolve(Handle handle, const char *name, Fn *slot, std::string *missing) {
  void *symbol = Symbol(handle, name);
  if (symbol == nullptr) {
    *missing += (missing->empty() ? "" : ", ") + std::string(name);
    return false;
  }
  *slot = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::optional<TelvoroApi> LoadTelvoro(const std::filesystem::path &folder, std::string *error) {
  const std::filesystem::path path = folder / kTelvoroFile;
  Handle handle = Open(path);
  if (handle == nullptr) {
    *error = "无法加载发卡器函数库 " + PathText(path) + "：\n" + LastError() + "\n请把 " +
             kTelvoroFile + " 放在程序所在的文件夹，然后重新启动程序。";
    return std::nullopt;
  }
  TelvoroApi api;
  std::string missing;
  bool ok = Resolve(handle, "initializeUSB", &api.initializeUSB, &missing);
  ok &= Resolve(handle, "CloseUSB", &api.CloseUSB, &missing);
  ok &= Resolve(handle, "Buzzer", &api.Buzzer, &missing);
  ok &= Resolve(handle, "ReadCard", &api.ReadCard, &missing);
  ok &= Resolve(handle, "GuestCard", &api.GuestCard, &missing);
  ok &= Resolve(handle, "LimitCard", &api.LimitCard, &missing);
  ok &= Resolve(handle, "CardErase", &api.CardErase, &missing);
  ok &= Resolve(handle, "GetCardTypeByCardDataStr", &api.GetCardTypeByCardDataStr, &missing);
  ok &= Resolve(handle, "GetGuestLockNoByCardDataStr", &api.GetGuestLockNoByCardDataStr, &missing);
  ok &= Resolve(handle, "GetGuestETimeByCardDataStr", &api.GetGuestETimeByCardDataStr, &missing);
  ok &= Resolve(handle, "GetDLLVersion", &api.GetDLLVersion, &missing);
  if (!ok) {
    Close(handle);
    *error = "发卡器函数库 " + PathText(path) + " 缺少函数：" + missing +
             "\n请换用与本程序配套的 " + kTelvoroFile + "，然后重新启动程序。";
    return std::nullopt;
  }
  return api;
}

}  // namespace desk
