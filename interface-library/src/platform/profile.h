// Private-profile (INI) files, as the Windows profile API treats them: the
// text itself is common/ini.h's; here the files are read and written.
//
// A write keeps every other line of the file and its line ends, and creates
// a missing file.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "common/ini.h"
#include "core/failure.h"

namespace zv::platform {

// Largest settings or registry file the library reads (1 MiB). A larger one,
// or one that is not a regular file (a FIFO, a device), is refused with
// Failure (ZV_REASON_SETTINGS) rather than read: it would hang a load or exhaust memory.
inline constexpr size_t kProfileFileMax = 1 << 20;

// One parsed snapshot of a profile file.
class ProfileFile : public ProfileText {
 public:
  // A missing file is an empty profile; an unreadable one throws Failure
  // (ZV_REASON_SETTINGS) naming the file and the system's error.
  static ProfileFile Load(const std::filesystem::path &path);
};

// Sets one key, keeping every other line. Section, key and value must not
// hold line breaks (they would forge other keys); such a write, like one
// that cannot be stored, throws Failure (ZV_REASON_SETTINGS).
void WriteProfileString(const std::filesystem::path &path, std::string_view section,
                        std::string_view key, std::string_view value);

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

}  // namespace zv::platform
