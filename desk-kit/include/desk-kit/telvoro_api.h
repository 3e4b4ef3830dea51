// Telvoro's functions, found in libTelvoro.so beside the tool when it
// starts: the tools load it at run time, as they did the vendor's DLL.
#pragma once

#include <QString>
#include <array>
#include <optional>

#include "telvoro.h"

namespace desk {

struct TelvoroApi {
  decltype(&::initializeUSB) initializeUSB = nullptr;
  decltype(&::CloseUSB) CloseUSB = nullptr;
  decltype(&::Buzzer) Buzzer = nullptr;
  decltype(&::ReadCard) ReadCard = nullptr;
  decltype(&::GuestCard) GuestCard = nullptr;
  decltype(&::LimitCard) LimitCard = nullptr;
  decltype(&::CardErase) CardErase = nullptr;
  decltype(&::GetCardTypeByCardDataStr) GetCardTypeByCardDataStr = nullptr;
  decltype(&::GetGuestLockNoByCardDataStr) GetGuestLockNoByCardDataStr = nullptr;
  decltype(&::GetGuestETimeByCardDataStr) GetGuestETimeByCardDataStr = nullptr;
  decltype(&::GetDLLVersion) GetDLLVersion = nullptr;
};

inline constexpr const char *kTelvoroFile = "libTelvoro.so";

// Loads libTelvoro.so from `folder`. The library stays loaded for the life
// of the process. On failure `error` says what is missing and what to do.
std::optional<TelvoroApi> LoadTelvoro(const QString &folder, QString *error);

using TextBuffer = std::array<char, TELVORO_TEXT_SIZE>;
using ShortBuffer = std::array<char, TELVORO_SHORT_TEXT_SIZE>;

}  // namespace desk
