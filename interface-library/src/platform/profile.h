// Private-profile (INI) files, as the Windows profile API treats them.
//
// Section and key names compare without regard to ASCII case; a value is
// seen through a 2048-byte buffer (2047 characters); the first matching
// section and key win. Reads accept LF and CR LF; a write keeps every other
// line of the file and its line ends, and creates a missing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Failure.h"

namespace zv::platform {

// Longest value a read returns: the Windows API's 2048-byte buffer less its NUL.
inline constexpr size_t kProfileValueMax = 2047;

// Largest settings or registry file the library reads (1 MiB). A larger one,
// or one that is not a regular file (a FIFO, a device), is refused with
// Failure (ZV_REASON_SETTINGS) rather than read: it would hang a load or exhaust memory.
inline constexpr size_t kProfileFileMax = 1 << 20;

// One parsed snapshot of a profile file. Loading once and looking up many
// keys is what makes a settings load cheap; the result is the same as
// reading each key from the file.
class ProfileFile {
 public:
  // A missing file is an empty profile; an unreadable one throws Failure
  // (ZV_REASON_SETTINGS) naming the file and the system's error.
  static ProfileFile Load(const std::filesystem::path &path);

  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Decimal with an optional minus, or hexadecimal after 0x; else `fallback`.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections_;
};

// Sets one key, keeping every other line. Section, key and value must not
// hold line breaks (they would forge other keys); such a write, like one
// that cannot be stored, throws Failure (ZV_REASON_SETTINGS).
void WriteProfileString(const std::filesystem::path &path, std::string_view section,
                        std::string_view key, std::string_view value);

struct ProfileEntry {
  std::string_view key;
  std::string_view value;
};

// Who may read a profile file after a write.
enum class ProfileAccess {
  kKeep,       // as it was (a new file: readable by all, writable by its owner)
  kOwnerOnly,  // the owner alone, whatever it was before (the registry)
};

// Sets several keys of one section in one replacement of the file: a reader
// (or a crash) sees all of them or none. As WriteProfileString otherwise.
void WriteProfileStrings(const std::filesystem::path &path, std::string_view section,
                         std::span<const ProfileEntry> entries,
                         ProfileAccess access = ProfileAccess::kKeep);

// Integer text of a profile value, Windows style: decimal with an optional
// minus, or 0x/0X and up to 8 hexadecimal digits (taken as 32-bit two's
// complement). Surrounding blanks are ignored.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

}  // namespace zv::platform
