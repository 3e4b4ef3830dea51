// Telvoro's functions, found in the library beside the tool when it starts:
// the tools load it at run time, as they did the vendor's DLL
// (libTelvoro.so here, Telvoro.dll on Windows).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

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

#if defined(_WIN32)
inline constexpr const char *kTelvoroFile = "Telvoro.dll";
#else
inline constexpr const char *kTelvoroFile = "libTelvoro.so";
#endif

// Loads Telvoro from `folder`. The library stays loaded for the life of
// the process. On failure `error` (UTF-8) says what is missing and what to
// do.
std::optional<TelvoroApi> LoadTelvoro(const std::filesystem::path &folder, std::string *error);

using TextBuffer = std::array<char, TELVORO_TEXT_SIZE>;
using ShortBuffer = std::array<char, TELVORO_SHORT_TEXT_SIZE>;

}  // namespace desk
