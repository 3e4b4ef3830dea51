// The installation's site key: four bytes that every card of this
// installation carries and that no other installation's cards share. It is
// kept in the registry (HKEY_CURRENT_USER\Class, values "10".."14") and in
// sys.ini (sys_sqcode1..4, sys_codecheck).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zv {

// Stored form of the site key: byte i is kept as byte + kSiteKeyAddends[i]
// (a plain sum, may pass 255). Installations in use depend on these values.
inline constexpr std::array<int, 4> kSiteKeyAddends = {13, 29, 47, 71};
// A new key never has these values at their positions.
inline constexpr std::array<uint8_t, 4> kSiteKeyReserved = {0x5A, 0xA5, 0x3C, 0xC3};
// Registry key (HKEY_CURRENT_USER) of the site key, values "10".."14".
inline constexpr char kSiteKeyRegistryKey[] = "Class";

struct LoadedSiteKey {
  std::array<uint8_t, 4> key{};  // [0] is byte 1
  bool made = false;             // no key was stored: this one is new
};

// The key from the registry; when one of its four values is missing or
// empty, a new key, stored at once in the registry and in `sysIni`.
LoadedSiteKey LoadOrMakeSiteKey(const std::filesystem::path &sysIni);

// Writes `key` to the registry and to `sysIni`.
void StoreSiteKey(const std::array<uint8_t, 4> &key, const std::filesystem::path &sysIni);

// A new site key from `below` (a uniform draw from 0 to bound - 1): bytes
// 1-2 below 255, bytes 3-4 below 254, each redrawn while at its reserved
// value. The operating system's random source unless a test gives one.
std::array<uint8_t, 4> DrawSiteKey(const std::function<uint32_t(uint32_t)> &below = nullptr);

// Check text of a key: its byte sum as 4 upper-case hex digits, then its
// exclusive-or as 2 (5B C4 17 9E gives "01D416"). Stored beside the key.
std::string SiteKeyCheck(const std::array<uint8_t, 4> &key);

// The key from the registry's texts of values "10".."13" and, when present,
// "14". Throws Failure (ZV_REASON_REGISTRY), naming the values, for a number
// that is not one or a check text that disagrees (compared without regard to
// case) with the key: a mix of two keys is refused.
std::array<uint8_t, 4> StoredSiteKey(const std::array<std::string, 4> &numbers,
                                     const std::optional<std::string> &check);

}  // namespace zv
