// The registry's stand-in on Linux: an INI file of keys and values (the site
// key's store).
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/failure.h"
#include "platform/eintr.h"
#include "platform/profile.h"

namespace zv::platform {

// Keeps registry keys as sections of one INI file, on top of the profile functions. The file's
// path is worked out from the environment again at every call, so a changed variable takes effect
// at the next read or write. Reads look values up in a freshly loaded snapshot; writes first make
// sure that the folder and file exist, then replace the file for its owner alone.
std::filesystem::path RegistryFile() {
  // A variable that is set but empty counts as unset, here and below. With just HOME=/home/u set,
  // the result is /home/u/.config/zomvara/registry.ini.
  if (const char *explicitPath = std::getenv("ZOMVARA_REGISTRY"); explicitPath && *explicitPath) {
    return explicitPath;
  }
  std::filesystem::path base;
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char *home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // Without any of the variables the path is relative to the current directory.
    base = ".";
  }
  return base / "zomvara" / "registry.ini";
}

std::string RegistryLocation() { return RegistryFile().string(); }

namespace {

// A failure of the file underneath, told as the registry's.
template <typename Work>
auto AsRegistry(Work &&work) {
  try {
    return work();
  } catch (const Failure &f) {
    // A failure that already has the registry's reason passes unchanged, so its text does not get
    // the prefix twice.
    if (f.reason() == ZV_REASON_REGISTRY) throw;
    throw Failure(ZV_REASON_REGISTRY, std::string("registry ") + f.what());
  }
}

}  // namespace

std::optional<std::string> ReadRegistryValue(std::string_view key, std::string_view name) {
  return AsRegistry([&] { return ProfileFile::Load(RegistryFile()).Find(key, name); });
}

std::vector<std::optional<std::string>> ReadRegistryValues(std::string_view key,
                                                           std::span<const std::string> names) {
  // One snapshot serves all the names, and the result holds one element per name in the same
  // order, nullopt for a missing one.
  const ProfileFile registry = AsRegistry([] { return ProfileFile::Load(RegistryFile()); });
  std::vector<std::optional<std::string>> values;
  for (const std::string &name : names) values.push_back(registry.Find(key, name));
  return values;
}

void WriteRegistryValue(std::string_view key, std::string_view name, std::string_view value) {
  const ProfileEntry entry{name, value};
  WriteRegistryValues(key, std::span(&entry, 1));
}

void WriteRegistryValues(std::string_view key, std::span<const ProfileEntry> values) {
  const std::filesystem::path file = RegistryFile();
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path())) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec || ::chmod(file.parent_path().c_str(), 0700) != 0) {
      const int err = ec ? ec.value() : errno;
      throw Failure(
          ZV_REASON_REGISTRY,
          SystemErrorText("registry " + file.parent_path().string() + ": cannot be created", err));
    }
  }
  // Created empty first so that it never exists with wider permissions.
  const int fd = RetryOnEintr(
      [&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw Failure(ZV_REASON_REGISTRY,
                  SystemErrorText("registry " + file.string() + ": cannot be created", errno));
  }
  AsRegistry([&] {
    WriteProfileStrings(file, key, values, ProfileAccess::kOwnerOnly);
    return 0;
  });
}

}  // namespace zv::platform
