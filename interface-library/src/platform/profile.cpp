// Private-profile files: the text is parsed and edited by common/ini.h; the
// file I/O itself is the system's (profile_io.h).
#include "platform/profile.h"

#include "core/failure.h"
#include "platform/profile_io.h"

namespace zv::platform {

// Loads a profile as a parsed snapshot, and writes one by reading the whole text, editing it in
// memory and replacing the file. A single-key write is passed on as a span of one entry, so both
// writers go through the same checks. Those checks run before the replacement, so a refused write
// leaves the file as it was.
ProfileFile ProfileFile::Load(const std::filesystem::path &path) {
  ProfileFile profile;
  if (const std::optional<std::string> content = ReadWholeFile(path)) {
    static_cast<ProfileText &>(profile) = ProfileText::Parse(*content);
  }
  return profile;
}

void WriteProfileString(const std::filesystem::path &path, std::string_view section,
                        std::string_view key, std::string_view value) {
  const ProfileEntry entry{key, value};
  WriteProfileStrings(path, section, std::span(&entry, 1));
}

void WriteProfileStrings(const std::filesystem::path &path, std::string_view section,
                         std::span<const ProfileEntry> entries, ProfileAccess access) {
  for (const ProfileEntry &e : entries) {
    if (!IsWritableEntry(section, e)) {
      throw Failure(ZV_REASON_SETTINGS, path.string() +
                                            ": refused to write an entry holding a line break or "
                                            "no key name");
    }
  }
  std::error_code ec;
  std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec) target = path;

  CheckWritable(target);
  const std::string content = ReadWholeFile(target).value_or(std::string());
  const std::string updated = SetProfileEntries(content, section, entries);
  // A file past the read limit would be refused by every later load.
  if (updated.size() > kProfileFileMax) {
    throw Failure(ZV_REASON_SETTINGS,
                  path.string() + ": refused to write a value that would make the file " +
                      std::to_string(updated.size()) + " bytes, past its limit of " +
                      std::to_string(kProfileFileMax / 1024) +
                      " KiB; nothing was written: give a shorter value");
  }
  ReplaceWholeFile(target, updated, access == ProfileAccess::kOwnerOnly);
}

}  // namespace zv::platform
