// The installation's site key: loaded from the registry, or made and
// stored in the registry and in sys.ini, and checked on every load.
#include "link/site_key.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "core/failure.h"
#include "core/strings.h"
#include "platform/profile.h"
#include "platform/random.h"
#include "platform/registry.h"

namespace zv {
namespace {

// Registry value name of site key position i (0-based), and of the check text.
std::string SiteKeyValueName(size_t i) { return std::to_string(10 + i); }
constexpr char kCheckValueName[] = "14";

// The names under which each file keeps the key's four numbers and its check.
std::array<std::string, 5> RegistryNames() {
  return {SiteKeyValueName(0), SiteKeyValueName(1), SiteKeyValueName(2), SiteKeyValueName(3),
          kCheckValueName};
}
std::array<std::string, 5> SysIniNames() {
  return {"sys_sqcode1", "sys_sqcode2", "sys_sqcode3", "sys_sqcode4", "sys_codecheck"};
}

// The stored texts of `key`: its four numbers, then its check text.
std::array<std::string, 5> StoredTexts(const std::array<uint8_t, 4> &key) {
  std::array<std::string, 5> texts;
  for (size_t i = 0; i < key.size(); ++i) texts[i] = std::to_string(key[i] + kSiteKeyAddends[i]);
  texts[4] = SiteKeyCheck(key);
  return texts;
}

// Entries that refer to `names` and `texts`.
std::array<ProfileEntry, 5> Entries(const std::array<std::string, 5> &names,
                                    const std::array<std::string, 5> &texts) {
  std::array<ProfileEntry, 5> entries;
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = {names[i], texts[i]};
  return entries;
}

}  // namespace

LoadedSiteKey LoadOrMakeSiteKey(const std::filesystem::path &sysIni) {
  const std::vector<std::optional<std::string>> stored =
      platform::ReadRegistryValues(kSiteKeyRegistryKey, RegistryNames());
  const bool complete = std::all_of(stored.begin(), stored.begin() + 4,
                                    [](const auto &v) { return v && !v->empty(); });
  if (complete) {
    return {StoredSiteKey({*stored[0], *stored[1], *stored[2], *stored[3]}, stored[4]), false};
  }
  const std::array<uint8_t, 4> key = DrawSiteKey();
  StoreSiteKey(key, sysIni);
  return {key, true};
}

std::array<uint8_t, 4> StoredSiteKey(const std::array<std::string, 4> &numbers,
                                     const std::optional<std::string> &check) {
  const std::string value = "registry " + platform::RegistryLocation() + ": value ";
  const std::string where = std::string(kSiteKeyRegistryKey) + "\\";
  std::array<uint8_t, 4> key;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::optional<int32_t> number = ParseDecimalInt32(numbers[i]);
    if (!number) {
      throw Failure(ZV_REASON_REGISTRY,
                    value + SiteKeyValueName(i) + " is not a number (\"" + numbers[i] + "\" in [" +
                        kSiteKeyRegistryKey + "]): repair it from sys.ini's sys_sqcode" +
                        std::to_string(i + 1) + ", or delete it to make a new site key");
    }
    key[i] = static_cast<uint8_t>(static_cast<uint32_t>(*number) -
                                  static_cast<uint32_t>(kSiteKeyAddends[i]));
  }
  // A key whose values were not all written together (an older store that
  // failed half-way, or a hand edit) would make cards that no lock knows.
  const std::string expected = SiteKeyCheck(key);
  if (check && !std::ranges::equal(*check, expected, [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
      })) {
    throw Failure(ZV_REASON_REGISTRY,
                  value + where + kCheckValueName + " (\"" + *check +
                      "\") disagrees with the site key in " + where + "10.." + where +
                      "13, whose check text is " + expected +
                      ": the values are a mix of two keys; restore all five from sys.ini's "
                      "sys_sqcode1..4 and sys_codecheck, or from a site-key card");
  }
  return key;
}

std::array<uint8_t, 4> DrawSiteKey(const std::function<uint32_t(uint32_t)> &below) {
  constexpr std::array<uint32_t, 4> kBounds = {255, 255, 254, 254};
  std::array<uint8_t, 4> key;
  for (size_t i = 0; i < key.size(); ++i) {
    do {
      key[i] = static_cast<uint8_t>(below ? below(kBounds[i]) : platform::RandomBelow(kBounds[i]));
    } while (key[i] == kSiteKeyReserved[i]);
  }
  return key;
}

std::string SiteKeyCheck(const std::array<uint8_t, 4> &key) {
  unsigned sum = 0, exclusive = 0;
  for (const uint8_t b : key) {
    sum += b;
    exclusive ^= b;
  }
  char text[8];
  std::snprintf(text, sizeof text, "%04X%02X", sum, exclusive);
  return text;
}

void StoreSiteKey(const std::array<uint8_t, 4> &key, const std::filesystem::path &sysIni) {
  const std::array<std::string, 5> texts = StoredTexts(key);
  const std::array<std::string, 5> registryNames = RegistryNames(), sysNames = SysIniNames();
  const std::vector<std::optional<std::string>> before =
      platform::ReadRegistryValues(kSiteKeyRegistryKey, registryNames);
  // Each store is one replacement of its file: a failure leaves the old key
  // whole, never a mix of the old and the new one.
  platform::WriteRegistryValues(kSiteKeyRegistryKey, Entries(registryNames, texts));
  try {
    platform::WriteProfileStrings(sysIni, "sys", Entries(sysNames, texts));
  } catch (...) {
    // Both files keep the old key rather than one each. (Every open stores
    // a key, so there is one to put back.)
    try {
      if (std::all_of(before.begin(), before.begin() + 4,
                      [](const auto &v) { return v && !v->empty(); })) {
        const std::array<std::string, 5> old =
            StoredTexts(StoredSiteKey({*before[0], *before[1], *before[2], *before[3]}, before[4]));
        platform::WriteRegistryValues(kSiteKeyRegistryKey, Entries(registryNames, old));
      }
    } catch (...) {
    }
    throw;
  }
}

}  // namespace zv
