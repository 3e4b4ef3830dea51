// What the card file and the trace need of the operating system: where the
// files are, reading the head of one, replacing one whole, appending a line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvoro::os {

// $TELVORO_CARD, else the card file in the user's settings folder.
std::filesystem::path CardFilePath();
// $TELVORO_TRACE; empty when not set.
std::filesystem::path TracePath();

enum class ReadState { kRead, kAbsent, kFailed };
// Up to `limit` bytes from the start of the file (a little more may come).
ReadState ReadHead(const std::filesystem::path &path, std::size_t limit, std::string *data);

// Writes `content` to a new file beside `path` and renames it over `path`;
// false on any failure, in which case `path` is left as it was.
bool WriteWhole(const std::filesystem::path &path, std::string_view content);

// Appends `line` to the file, made when missing; failures are ignored.
void AppendLine(const std::filesystem::path &path, std::string_view line);

}  // namespace telvoro::os
