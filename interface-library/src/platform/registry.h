// The registry under HKEY_CURRENT_USER. Windows has its own; elsewhere it is
// kept as an INI file: a key is a section, its values are keys. The file is
// $ZOMVARA_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/zomvara/registry.ini,
// private to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace zv::platform {

#ifndef _WIN32
std::filesystem::path RegistryFile();
#endif

// Where the values live, for messages and hosts: the file off Windows,
// HKEY_CURRENT_USER on Windows.
std::string RegistryLocation();

// nullopt when the key or value does not exist. Throws Failure
// (ZV_REASON_REGISTRY) when the registry cannot be read.
std::optional<std::string> ReadRegistryValue(std::string_view key, std::string_view name);

// Several values of one key, read together: a write between them cannot
// give a mix of old and new values.
std::vector<std::optional<std::string>> ReadRegistryValues(std::string_view key,
                                                           std::span<const std::string> names);

// Stores a text value, creating the key (and, off Windows, the file, mode
// 0600, in a folder of mode 0700) when missing. Throws Failure
// (ZV_REASON_REGISTRY) on failure. Off Windows every write leaves the file
// readable by its owner only, also one that someone had opened to others.
void WriteRegistryValue(std::string_view key, std::string_view name, std::string_view value);

// Several values of one key. Off Windows in one replacement of the file: a
// reader sees all of them or none, even when the write fails half-way. The
// Windows registry sets them one by one.
void WriteRegistryValues(std::string_view key, std::span<const ProfileEntry> values);

}  // namespace zv::platform
