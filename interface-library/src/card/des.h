// DES block cipher and the hexadecimal text codec built on it.
//
// MakeSubkeys and CryptBlock are plain DES (FIPS 46-3). The text operations
// encipher short byte strings block by block in ECB mode with NUL padding;
// the card engine deciphers a card's protected block with DecryptHex.
//
// Texts are byte strings: any byte, NUL included, may occur inside them.
// Errors are Failure (ZV_REASON_ARGUMENT) with the messages below.
//
// Threads: the subkey table is rewritten by every text operation. It is kept
// per thread, so concurrent callers on different threads do not disturb each
// other; one thread sees one table, as the codec was designed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv {

enum class DesDirection : int { Encipher = 0, Decipher = 1 };

using DesSubkeys = std::array<std::array<uint8_t, 6>, 16>;

inline constexpr std::string_view kDesNulLastError = "Error: the last char is NULL char.";
inline constexpr std::string_view kDesNotHexError = "Error: not a Hex String";

// Fills this thread's subkey table from an 8-byte key; parity bits are ignored.
void MakeSubkeys(std::span<const uint8_t, 8> key);

// The subkey table as MakeSubkeys left it: round 1 first, 48 bits each,
// most significant bit of the first byte is bit 1 of the subkey.
const DesSubkeys &Subkeys();

// Enciphers (subkeys 1 to 16) or deciphers (16 to 1) one block in place with
// the current subkey table.
void CryptBlock(DesDirection direction, std::span<uint8_t, 8> block);

// Enciphers data padded with NULs to a multiple of 8 bytes, each block on its
// own (ECB). Empty data gives an empty text. Data ending in NUL raises
// kDesNulLastError. The key is the first 8 bytes of `key`, NUL-padded.
std::string EncryptText(std::string_view data, std::string_view key);

// Deciphers every whole 8-byte block (a partial last block is ignored) and
// drops the NULs at the end of the result.
std::string DecryptText(std::string_view data, std::string_view key);

// EncryptText as lower-case hexadecimal, two digits per byte.
std::string EncryptHex(std::string_view data, std::string_view key);

// Value of a hexadecimal text (either case; empty gives 0), kept modulo 2^32
// like the 32-bit integer it was. Any other character raises kDesNotHexError.
uint32_t HexValue(std::string_view text);

// Turns each pair of hexadecimal digits into one byte (a last single digit is
// ignored) and deciphers the bytes with DecryptText.
std::string DecryptHex(std::string_view hex, std::string_view key);

}  // namespace zv
