// Hexadecimal text of byte strings, for dumps, traces and commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sim {

std::string HexBytes(std::span<const uint8_t> bytes, std::string_view separator = " ",
                     bool upper = true);
// Pairs of hexadecimal digits, nothing else; nothing for an odd count or any
// other character.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text);

}  // namespace zv::sim
