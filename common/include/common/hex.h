// Hexadecimal digits: one parser (std::from_chars) and one formatter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The hexadecimal digits, either case.
inline constexpr std::string_view kHexDigits = "0123456789ABCDEFabcdef";

// A whole text of hexadecimal digits (either case; no sign, blank or 0x) as
// a number; nullopt when empty, for any other character, or when too large.
std::optional<uint64_t> ParseHex(std::string_view digits);

// Each pair of hexadecimal digits as one byte; nullopt for an odd count or
// any other character.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view digits);

// Bytes as hexadecimal digits, two a byte, no separator.
std::string UpperHex(std::span<const uint8_t> bytes);
std::string LowerHex(std::span<const uint8_t> bytes);

}  // namespace zv
