// Whole-file I/O of the profile files, the part of them the system does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The file's bytes; nullopt when it does not exist. Only a regular file of at
// most kProfileFileMax bytes is read; anything else, and any other failure,
// throws Failure (ZV_REASON_SETTINGS).
std::optional<std::string> ReadWholeFile(const std::filesystem::path &path);

// Throws Failure (ZV_REASON_SETTINGS) when `path` exists but is not a regular file that this
// process may write.
void CheckWritable(const std::filesystem::path &path);

// Replaces the file's content at once, creating a missing file: the new
// content goes to a temporary file beside it, which then takes its place, so
// a crash mid-write never leaves a truncated file. The file keeps its
// permissions, or with `ownerOnly` becomes readable by its owner alone (on
// POSIX; Windows files take their folder's access rights). Throws
// Failure (ZV_REASON_SETTINGS).
void ReplaceWholeFile(const std::filesystem::path &path, std::string_view content, bool ownerOnly);

}  // namespace zv::platform
