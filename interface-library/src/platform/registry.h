// The registry under HKEY_CURRENT_USER, kept as an INI file: a key is a
// section, its values are keys. The file is $ZOMVARA_REGISTRY, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/zomvara/registry.ini, private to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

std::filesystem::path RegistryFile();

// nullopt when the key or value does not exist. Throws Failure
// (ZV_REASON_REGISTRY) when the file exists but cannot be read.
std::optional<std::string> ReadRegistryValue(std::string_view key, std::string_view name);

// Creates the key (and the file, mode 0600, in a folder of mode 0700) when
// missing. Throws Failure (ZV_REASON_REGISTRY)
// on failure.
void WriteRegistryValue(std::string_view key, std::string_view name, std::string_view value);

}  // namespace zv::platform
