// Built-in values of the keys that sys.ini's [keys] section may replace.
//
// One definition for the library and the simulated encoder: a card minted by
// the simulator with these defaults is read by a library with no [keys]
// section.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zv {

// Key B of the card sector: loaded into the encoder and written into every
// trailer. Cards written with one value are readable only with the same one.
inline constexpr std::array<uint8_t, 6> kDefaultSystemKeyB = {0x5A, 0x17, 0xC3, 0x8E, 0x42, 0xD9};

// DES key text that deciphers a card's protected block (NUL-padded to 8).
inline constexpr std::string_view kDefaultCardCheckKey = "KVZ";

// Exclusive-or mask of the image-only issue's card data.
inline constexpr uint8_t kDefaultImageMask = 0x3C;

// The transport key A of blank MIFARE Classic cards.
inline constexpr std::array<uint8_t, 6> kTransportKeyA = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace zv
