/*
 * Loads the encoder library from the given folder and fills a TelvoroApi with its function
 * pointers. The caller gets either a complete table or nullopt with a message in error, never a
 * partly filled one.
 */
#include "desk-kit/telvoro_api.h"

#include <dlfcn.h>

namespace desk {
namespace {

// Looks up one function; on failure its name joins the comma-separated list in missing and slot
// keeps its value.
template <typename Fn>
bool Resolve(void *handle, const char *name, Fn *slot, QString *missing) {
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    *missing += (missing->isEmpty() ? "" : ", ") + QString::fromLatin1(name);
    return false;
  }
  *slot = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::optional<TelvoroApi> LoadTelvoro(const QString &folder, QString *error) {
  QString path = folder + "/" + kTelvoroFile;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  void *handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = QStringLiteral(
                 "无法加载发卡器函数库 %1：\n%2\n请把 %3 放在程序所在的文件夹，然后重新启动程序。")
                 .arg(path, QString::fromLocal8Bit(dlerror()), kTelvoroFile);
    return std::nullopt;
  }
  TelvoroApi api;
  QString missing;
  bool ok = Resolve(handle, "initializeUSB", &api.initializeUSB, &missing);
  // &= does not short-circuit, so one message can list every missing function.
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
    dlclose(handle);
    *error =
        QStringLiteral("发卡器函数库 %1 缺少函数：%2\n请换用与本程序配套的 %3，然后重新启动程序。")
            .arg(path, missing, kTelvoroFile);
    return std::nullopt;
  }
  // The library stays loaded, since api's pointers lead into it.
  return api;
}

}  // namespace desk
