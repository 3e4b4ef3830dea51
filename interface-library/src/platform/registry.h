// The registry under HKEY_CURRENT_USER. Windows has its own; elsewhere it is
// kept as an INI file: a key is a section, its values are keys. The file is
// $ZOMVARA_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/zomvara/registry.ini,
// private to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

#ifndef _WIN32
std::filesystem::path RegistryFile();
#endif

// The value as text; nullopt when the key or value does not exist. Throws
// ProfileError when the registry cannot be read.
std::optional<std::string> ReadRegistryValue(std::string_view key, std::string_view name);

// Stores a text value, creating the key (and, off Windows, the file, mode
// 0600, in a folder of mode 0700) when missing. Throws ProfileError on failure.
void WriteRegistryValue(std::string_view key, std::string_view name, std::string_view value);

}  // namespace zv::platform
