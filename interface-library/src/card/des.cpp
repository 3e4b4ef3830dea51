// DES after FIPS 46-3, bit by bit from the standard's tables, and the text
// operations on top of it.
//
// Bits are numbered as in the standard: bit 1 is the most significant bit of
// the first byte. A 64-bit block lives in a uint64_t with bit 1 at bit 63.
#include "card/des.h"

#include "common/hex.h"
#include "core/failure.h"

namespace zv {
namespace {

// clang-format off
constexpr uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Undoes kIp: kIp moves input bit 1 to position 40, and the first entry here fetches bit 40 back
// to position 1. A change to one table needs the matching change in the other.
constexpr uint8_t kIpInverse[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41,  9, 49, 17, 57, 25};

// Widens the 32-bit half to 48 bits by using the edge bits of each group of four twice, so
// neighbouring S-boxes share input. The first and last entries wrap round to bits 32 and 1.
constexpr uint8_t kExpansion[48] = {
    32,  1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32,  1};

constexpr uint8_t kPermutation[32] = {
    16,  7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
     2,  8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25};

// The first 28 entries make half C and the last 28 half D. Bits 8, 16, up to 64 are absent, which
// is how the parity bits drop out.
constexpr uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4};

// Entries 1-24 draw only on bits 1-28 (half C) and entries 25-48 only on bits 29-56 (half D), so C
// must stay in the upper part of the joined value.
constexpr uint8_t kPc2[48] = {
    14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8, 16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The steps add up to 28, so after round 16 both halves are back where they started.
constexpr uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored flat as four rows of 16, which is why Feistel indexes it with row * 16 +
// column.
constexpr uint8_t kSBoxes[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};
// clang-format on

thread_local DesSubkeys subkeys{};

// Output bit i is input bit table[i]; inputs are `width` bits wide, bit 1 the
// most significant.
template <size_t N>
uint64_t Permute(uint64_t input, int width, const uint8_t (&table)[N]) {
  uint64_t out = 0;
  // Standard bit `from` sits at shift width - from: with width 32, bit 1 is at shift 31 and bit 32
  // at shift 0. A wrong width would pick wrong bits without any error. The result is N bits wide,
  // right-aligned.
  for (uint8_t from : table) out = (out << 1) | ((input >> (width - from)) & 1);
  return out;
}

uint64_t Load(std::span<const uint8_t, 8> bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return v;
}

void Store(uint64_t v, std::span<uint8_t, 8> bytes) {
  // Fills from the last byte backwards, since the low byte of v is the last one of the block.
  for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<uint8_t>(v);
}

uint32_t Rotate28(uint32_t half, int by) {
  // Needs a half below 2^28. The mask removes what the left shift pushes past bit 28: 0x8000001 by
  // 1 gives 0x10000003, masked to 3.
  return ((half << by) | (half >> (28 - by))) & 0x0FFFFFFF;
}

uint32_t Feistel(uint32_t right, uint64_t subkey) {
  uint64_t x = Permute(right, 32, kExpansion) ^ subkey;
  uint32_t s = 0;
  for (int box = 0; box < 8; ++box) {
    // Box 0 takes the top six of the 48 bits (shift 42), box 7 the lowest six (shift 0).
    unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3F;
    // The outer two bits choose the row and the inner four the column: 101100 gives row 2, column
    // 6, hence entry 38.
    unsigned row = ((six >> 4) & 2) | (six & 1);
    unsigned column = (six >> 1) & 0xF;
    s = (s << 4) | kSBoxes[box][row * 16 + column];
  }
  return static_cast<uint32_t>(Permute(s, 32, kPermutation));
}

// The DES key of a key text: its first 8 bytes, NUL-padded.
std::array<uint8_t, 8> KeyOfText(std::string_view key) {
  // The zero fill is the padding: "abc" becomes 61 62 63 and five zero bytes. Key texts that agree
  // in their first 8 bytes are the same key.
  std::array<uint8_t, 8> k{};
  for (size_t i = 0; i < k.size() && i < key.size(); ++i) k[i] = static_cast<uint8_t>(key[i]);
  return k;
}

// Runs CryptBlock over every whole block of `data` under the key text.
std::string CryptBlocks(DesDirection direction, std::string_view data, std::string_view key) {
  // Replaces the thread's table even when there is no whole block to process, so subkeys set
  // earlier by a direct MakeSubkeys call do not survive a text operation.
  MakeSubkeys(KeyOfText(key));
  std::string out;
  out.reserve(data.size() - data.size() % 8);
  // With 20 bytes the blocks at 0 and 8 are processed and the last 4 bytes are left out.
  // EncryptText pads beforehand, so only deciphering can meet such a rest.
  for (size_t at = 0; at + 8 <= data.size(); at += 8) {
    std::array<uint8_t, 8> block;
    for (size_t i = 0; i < 8; ++i) block[i] = static_cast<uint8_t>(data[at + i]);
    CryptBlock(direction, block);
    out.append(reinterpret_cast<const char *>(block.data()), block.size());
  }
  return out;
}

}  // namespace

void MakeSubkeys(std::span<const uint8_t, 8> key) {
  uint64_t cd = Permute(Load(key), 64, kPc1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    // The rotations accumulate: each round turns the halves left by the round before, so the
    // subkeys must be made in order from the first.
    c = Rotate28(c, kRotations[round]);
    d = Rotate28(d, kRotations[round]);
    uint64_t k = Permute((uint64_t{c} << 28) | d, 56, kPc2);
    for (int i = 5; i >= 0; --i, k >>= 8) subkeys[round][i] = static_cast<uint8_t>(k);
  }
}

// Refers to the calling thread's live table, not a snapshot: the next MakeSubkeys or text
// operation on that thread changes what the caller sees.
const DesSubkeys &Subkeys() { return subkeys; }

// MakeSubkeys must have run on this same thread first; a thread's table starts as all zeros, and
// nothing here checks for that.
void CryptBlock(DesDirection direction, std::span<uint8_t, 8> block) {
  uint64_t x = Permute(Load(block), 64, kIp);
  uint32_t left = static_cast<uint32_t>(x >> 32);
  uint32_t right = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    // Deciphering is the same sixteen rounds with the subkeys taken backwards; round 0 then uses
    // entry 15.
    const auto &sk = subkeys[direction == DesDirection::Encipher ? round : 15 - round];
    uint64_t k = 0;
    for (uint8_t b : sk) k = (k << 8) | b;
    uint32_t next = left ^ Feistel(right, k);
    left = right;
    right = next;
  }
  // The halves are exchanged after the last round: R16 L16 enters IP^-1.
  Store(Permute((uint64_t{right} << 32) | left, 64, kIpInverse), block);
}

std::string EncryptText(std::string_view data, std::string_view key) {
  // Refused because DecryptText strips trailing NULs and could not tell a NUL of the data from
  // padding.
  if (!data.empty() && data.back() == '\0')
    throw Failure(ZV_REASON_ARGUMENT, std::string(kDesNulLastError));
  std::string padded(data);
  // Rounds up to whole blocks: 9 bytes become 16, 8 stay 8 with no extra block, and 0 stay 0.
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  return CryptBlocks(DesDirection::Encipher, padded, key);
}

std::string DecryptText(std::string_view data, std::string_view key) {
  std::string plain = CryptBlocks(DesDirection::Decipher, data, key);
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  // Only the end is stripped, so NULs inside the text survive: "ABC" padded to 8 bytes comes back
  // as "ABC".
  return plain;
}

std::string EncryptHex(std::string_view data, std::string_view key) {
  // The cipher text may hold NUL bytes, so its length must come from size(). Three characters of
  // data give one block, hence 16 digits.
  const std::string cipher = EncryptText(data, key);
  return LowerHex({reinterpret_cast<const uint8_t *>(cipher.data()), cipher.size()});
}

uint32_t HexValue(std::string_view text) {
  // Checks the whole text before it is shortened, so a wrong character among the leading digits
  // still raises. For "1ABCDEF01" the value is that of "ABCDEF01".
  if (text.find_first_not_of(kHexDigits) != std::string_view::npos)
    throw Failure(ZV_REASON_ARGUMENT, std::string(kDesNotHexError));
  // The last eight digits are the 32-bit value; the ones before it wrap away.
  return static_cast<uint32_t>(
      ParseHex(text.substr(text.size() - std::min<size_t>(text.size(), 8))).value_or(0));
}

std::string DecryptHex(std::string_view hex, std::string_view key) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // In "4A6" only "4A" is converted; the single digit left over is not even checked for being
  // hexadecimal. Two digits never exceed 255, so the cast to char loses nothing.
  for (size_t at = 0; at + 2 <= hex.size(); at += 2)
    bytes += static_cast<char>(HexValue(hex.substr(at, 2)));
  // Fewer than 16 digits make no whole block, and the result is then empty.
  return DecryptText(bytes, key);
}

}  // namespace zv
