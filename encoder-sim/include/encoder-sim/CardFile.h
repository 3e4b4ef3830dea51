// Card files: raw binary dumps and Proxmark3 .eml text dumps.
//
//   raw (.bin, .mfd, .dump, anything else)  1024 or 4096 bytes, blocks in order
//   .eml                                    one block a line, 32 hex digits;
//                                           lines starting with # are skipped
//
// Both carry the trailers with their real keys, as dumping tools write them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "encoder-sim/Card.h"

namespace zv::sim {

enum class DumpFormat { Raw, Eml };

// .eml by its extension, raw otherwise.
DumpFormat FormatOfPath(const std::filesystem::path &path);

std::string ToEml(const Card &card);
// Throws std::invalid_argument naming the line at fault.
Card FromEml(std::string_view text);

// Reads a card file; a raw-looking extension holding text is read as .eml.
// Throws std::runtime_error that names the file and what is wrong with it.
Card LoadCard(const std::filesystem::path &path);
// Writes the whole file or nothing (a temporary file renamed into place).
void SaveCard(const Card &card, const std::filesystem::path &path,
              std::optional<DumpFormat> format = std::nullopt);

}  // namespace zv::sim
