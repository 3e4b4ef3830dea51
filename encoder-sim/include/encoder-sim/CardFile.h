// Card files. The format goes by the file's extension; any other extension
// is refused.
//
//   .bin .mfd .dump  raw: 1024 or 4096 bytes, blocks in order (libnfc, mfoc)
//   .eml             Proxmark3 text: one block a line, 32 hex digits; lines
//                    starting with # are skipped
//   .json            Proxmark3 JSON dump: "Created", "FileType" ("mfc v2";
//                    "mfcard" and "mfc v3" are read too), "Card" with "UID",
//                    "ATQA" (wire order, LSB first) and "SAK", "blocks" "0"..,
//                    and "SectorKeys" (written, not read back)
//   .nfc             Flipper NFC device file, Mifare Classic: "UID", "ATQA"
//                    (MSB first from version 3), "SAK", "Mifare Classic type"
//                    (1K or 4K), "Block N:" lines of 16 hex bytes
//
// Every file carries the trailers with their real keys, as dumping tools
// write them. Loading checks the manufacturer block: its BCC must be the
// XOR of the UID bytes, and where a format states UID, ATQA and SAK apart
// from the blocks they must agree with block 0, which the card answers from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "encoder-sim/Card.h"

namespace zv::sim {

enum class DumpFormat { Raw, Eml, Json, Nfc };

// The format of a file name; throws std::invalid_argument for an extension
// that names none, listing the ones that do.
DumpFormat FormatOfPath(const std::filesystem::path &path);
// "raw", "eml", "json" or "nfc".
DumpFormat DumpFormatNamed(std::string_view name);

// Text forms; the readers throw std::invalid_argument saying what is wrong
// and where.
std::string ToEml(const Card &card);
Card FromEml(std::string_view text);
std::string ToProxmarkJson(const Card &card);
Card FromProxmarkJson(std::string_view text);
std::string ToFlipperNfc(const Card &card);
Card FromFlipperNfc(std::string_view text);

// Throws std::invalid_argument when block 0's BCC is not the XOR of the UID.
void CheckManufacturerBlock(const Card &card);

// Reads a card file; a raw extension holding text is read as .eml.
// Throws std::runtime_error that names the file and what is wrong with it.
Card LoadCard(const std::filesystem::path &path);
// Writes the whole file or nothing (a temporary file renamed into place), in
// `format` or the format of the file's extension.
void SaveCard(const Card &card, const std::filesystem::path &path,
              std::optional<DumpFormat> format = std::nullopt);

}  // namespace zv::sim
