// Card memory, sector geometry, access conditions and minting.
#include "encoder-sim/Card.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

#include <openssl/des.h>

namespace zv::sim {
namespace {

// Models a card as one flat array of 16-byte blocks and tells which key may do what with each
// block. The geometry functions map blocks to sectors and back, AccessGroup picks which of a
// sector's four conditions governs a block, and the tables turn that condition and a key type into
// rights. Minting starts from a blank card, replaces trailers, then fills the data blocks of one
// sector with an enciphered block and an erased image. The masks below are single bits, so kAB
// names both keys and 0 names neither.
constexpr uint8_t kA = 1, kB = 2, kAB = kA | kB;

// Data blocks, indexed by C1C2C3: who may read, who may write.
constexpr uint8_t kDataRead[8] = {kAB, kAB, kAB, kB, kAB, kB, kAB, 0};
constexpr uint8_t kDataWrite[8] = {kAB, 0, 0, kB, kB, 0, kB, 0};

struct TrailerRow {
  uint8_t keyAWrite, accessRead, accessWrite, keyBRead, keyBWrite;
};
// Indexed by the C1C2C3 of the trailer itself. Rows 0 to 2 let key A read key B, which is what
// KeyBReadable tests. Access bits can be rewritten under rows 1, 3 and 5; under the other rows
// neither key can change them.
constexpr TrailerRow kTrailer[8] = {{kA, kA, 0, kA, kA},  {kA, kA, kA, kA, kA}, {0, kA, 0, kA, 0},
                                    {kB, kAB, kB, 0, kB}, {kB, kAB, 0, 0, kB},  {0, kAB, kB, 0, 0},
                                    {0, kAB, 0, 0, 0},    {0, kAB, 0, 0, 0}};

bool Allows(uint8_t who, KeyType key) { return who & (key == KeyType::A ? kA : kB); }

// Keeps block() and setBlock() inside the byte array. A sector past the end is caught here too:
// keyA(16) on a 1K card asks for trailer block 67, but the last block is 63.
void CheckBlock(CardKind kind, int number) {
  if (number < 0 || number >= BlockCount(kind))
    throw std::out_of_range("block " + std::to_string(number) + " is not on a " +
                            (kind == CardKind::Classic1K ? "1K" : "4K") + " card");
}

Uid RandomUid() {
  std::random_device rd;
  Uid uid;
  // 0x88 as first byte is the cascade tag of longer UIDs; all zeros is no UID.
  do {
    for (auto &b : uid) b = static_cast<uint8_t>(rd());
  } while (uid[0] == 0x88 || uid == Uid{});
  return uid;
}

}  // namespace

int BlockCount(CardKind kind) { return kind == CardKind::Classic1K ? 64 : 256; }
int SectorCount(CardKind kind) { return kind == CardKind::Classic1K ? 16 : 40; }
// The first 32 sectors have 4 blocks and later ones 16. Block 200 is in sector 32 + 72 / 16 = 36,
// which runs from block 192 to trailer 207.
int SectorOfBlock(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
int FirstBlockOfSector(int sector) { return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16; }
int BlocksInSector(int sector) { return sector < 32 ? 4 : 16; }
int TrailerOfSector(int sector) { return FirstBlockOfSector(sector) + BlocksInSector(sector) - 1; }
bool IsTrailer(int block) { return block == TrailerOfSector(SectorOfBlock(block)); }

// Index of the condition that governs a block. In a 4-block sector each block has its own; in a
// 16-block sector offsets 0-4, 5-9 and 10-14 share groups 0, 1 and 2, and the trailer at offset 15
// takes 3.
int AccessGroup(int block) {
  int sector = SectorOfBlock(block);
  int offset = block - FirstBlockOfSector(sector);
  if (BlocksInSector(sector) == 4) return offset;
  return offset == 15 ? 3 : offset / 5;
}

// Every bit is stored twice, once inverted, and any mismatch gives nullopt. FF 07 80 yields c1 =
// 0, c2 = 0, c3 = 8, so groups 0 to 2 have condition 0 and group 3 has condition 1.
std::optional<AccessConditions> DecodeAccessBits(uint8_t b6, uint8_t b7, uint8_t b8) {
  uint8_t c1 = b7 >> 4, c2 = b8 & 0xF, c3 = b8 >> 4;
  if ((b6 & 0xF) != (~c1 & 0xF) || (b6 >> 4) != (~c2 & 0xF) || (b7 & 0xF) != (~c3 & 0xF))
    return std::nullopt;
  AccessConditions c;
  for (int g = 0; g < 4; ++g)
    c[g] = static_cast<uint8_t>(((c1 >> g) & 1) << 2 | ((c2 >> g) & 1) << 1 | ((c3 >> g) & 1));
  return c;
}

// Inverse of DecodeAccessBits: conditions 0, 0, 0, 1 give c3 = 8 and hence FF 07 80. Bits above
// the low three of a condition are dropped.
std::array<uint8_t, 3> EncodeAccessBits(const AccessConditions &conditions) {
  uint8_t c1 = 0, c2 = 0, c3 = 0;
  for (int g = 0; g < 4; ++g) {
    c1 |= ((conditions[g] >> 2) & 1) << g;
    c2 |= ((conditions[g] >> 1) & 1) << g;
    c3 |= (conditions[g] & 1) << g;
  }
  return {static_cast<uint8_t>((~c2 & 0xF) << 4 | (~c1 & 0xF)),
          static_cast<uint8_t>(c1 << 4 | (~c3 & 0xF)), static_cast<uint8_t>(c3 << 4 | c2)};
}

bool DataReadAllowed(uint8_t condition, KeyType key) {
  return Allows(kDataRead[condition & 7], key);
}
bool DataWriteAllowed(uint8_t condition, KeyType key) {
  return Allows(kDataWrite[condition & 7], key);
}

TrailerRights TrailerRightsFor(uint8_t condition, KeyType key) {
  const TrailerRow &r = kTrailer[condition & 7];
  return {Allows(r.keyAWrite, key), Allows(r.accessRead, key), Allows(r.accessWrite, key),
          Allows(r.keyBRead, key), Allows(r.keyBWrite, key)};
}

bool KeyBReadable(uint8_t condition) { return kTrailer[condition & 7].keyBRead != 0; }

Card Card::Blank(CardKind kind, const Uid &uid) {
  Card card(kind, std::vector<uint8_t>(static_cast<size_t>(BlockCount(kind)) * 16, 0));
  uint16_t atqa = kind == CardKind::Classic1K ? 0x0004 : 0x0002;
  Block b0 = {uid[0],
              uid[1],
              uid[2],
              uid[3],
              static_cast<uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]),
              static_cast<uint8_t>(kind == CardKind::Classic1K ? 0x08 : 0x18),
              static_cast<uint8_t>(atqa & 0xFF),
              static_cast<uint8_t>(atqa >> 8)};
  card.setBlock(0, b0);
  for (int s = 0; s < card.sectorCount(); ++s)
    card.setTrailer(s, kTransportKey, kTransportAccess, kTransportKey);
  return card;
}

Card Card::Mint(const MintOptions &options) {
  // Sector 0 is excluded because its first block holds the UID. On a 4K card the limit is 31, as
  // the card data is laid out for sectors with three data blocks and a trailer.
  int top = options.kind == CardKind::Classic1K ? 15 : 31;
  if (options.sector < 1 || options.sector > top)
    throw std::invalid_argument(
        "sector " + std::to_string(options.sector) + " cannot hold the card data: choose 1-" +
        std::to_string(top) +
        (options.kind == CardKind::Classic1K ? " on a 1K card" : " on a 4K card"));
  Uid uid = options.uid ? *options.uid : RandomUid();
  Key keyB = options.systemKeyB ? *options.systemKeyB : Key(kSystemKeyB);
  std::string checkKey =
      options.cardCheckKey.empty() ? std::string(kCardCheckKey) : options.cardCheckKey;

  Card card = Blank(options.kind, uid);
  for (int s = 0; s < card.sectorCount(); ++s) {
    // Sectors that fail this test keep the transport trailer that Blank gave them.
    if (s == options.sector || options.keyAllSectors)
      card.setTrailer(s, kTransportKey, kSystemAccess, keyB);
  }
  int first = FirstBlockOfSector(options.sector);
  card.setBlock(first, ProtectedBlock(uid, options.encoderId, checkKey));
  auto image = ErasedImage();
  card.setBlock(first + 1, image[0]);
  card.setBlock(first + 2, image[1]);
  return card;
}

Card Card::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() == 1024) return Card(CardKind::Classic1K, {bytes.begin(), bytes.end()});
  if (bytes.size() == 4096) return Card(CardKind::Classic4K, {bytes.begin(), bytes.end()});
  throw std::invalid_argument("a card dump holds 1024 bytes (1K) or 4096 bytes (4K), not " +
                              std::to_string(bytes.size()));
}

Uid Card::uid() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }
uint8_t Card::sak() const { return bytes_[5]; }
// Low byte first in block 0: a blank 1K card stores 04 00, read back here as 0x0004.
uint16_t Card::atqa() const { return static_cast<uint16_t>(bytes_[6] | bytes_[7] << 8); }
uint8_t Card::bcc() const {
  return static_cast<uint8_t>(bytes_[0] ^ bytes_[1] ^ bytes_[2] ^ bytes_[3]);
}

Block Card::block(int number) const {
  CheckBlock(kind_, number);
  Block b;
  std::copy_n(bytes_.begin() + number * 16, 16, b.begin());
  return b;
}

void Card::setBlock(int number, const Block &data) {
  CheckBlock(kind_, number);
  std::copy(data.begin(), data.end(), bytes_.begin() + number * 16);
}

Key Card::keyA(int sector) const {
  Block t = block(TrailerOfSector(sector));
  Key k;
  std::copy_n(t.begin(), 6, k.begin());
  return k;
}

Key Card::keyB(int sector) const {
  Block t = block(TrailerOfSector(sector));
  Key k;
  std::copy_n(t.begin() + 10, 6, k.begin());
  return k;
}

std::optional<AccessConditions> Card::access(int sector) const {
  Block t = block(TrailerOfSector(sector));
  return DecodeAccessBits(t[6], t[7], t[8]);
}

// Fills the whole block: key A in bytes 0-5, the four access bytes in 6-9 and key B in 10-15. The
// access bytes are stored unchecked, so access() can return nullopt afterwards.
void Card::setTrailer(int sector, const Key &keyA, std::span<const uint8_t, 4> accessBytes,
                      const Key &keyB) {
  Block t;
  std::copy(keyA.begin(), keyA.end(), t.begin());
  std::copy(accessBytes.begin(), accessBytes.end(), t.begin() + 6);
  std::copy(keyB.begin(), keyB.end(), t.begin() + 10);
  setBlock(TrailerOfSector(sector), t);
}

// Enciphers the UID, the encoder's identity byte and three zeros as one DES block. The result
// takes bytes 0-7 and the rest stay zero, so the block differs for each UID under the same key.
Block ProtectedBlock(const Uid &uid, uint8_t encoderId, std::string_view cardCheckKey) {
  std::array<uint8_t, 8> plain = {uid[0], uid[1], uid[2], uid[3], encoderId, 0, 0, 0};
  auto cipher = DesBlock(cardCheckKey, plain, true);
  Block b{};
  std::copy(cipher.begin(), cipher.end(), b.begin());
  return b;
}

std::array<uint8_t, 8> DesBlock(std::string_view keyText, const std::array<uint8_t, 8> &block,
                                bool encipher) {
  DES_cblock key{}, in, out;
  // A key text shorter than eight characters is padded with zero bytes, and characters after the
  // eighth are ignored.
  for (size_t i = 0; i < sizeof key && i < keyText.size(); ++i)
    key[i] = static_cast<unsigned char>(keyText[i]);
  std::copy(block.begin(), block.end(), in);
  DES_key_schedule schedule;
  // The unchecked call takes the key as it is, since text bytes need not have the odd parity that
  // the checking variant demands.
  DES_set_key_unchecked(&key, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, encipher ? DES_ENCRYPT : DES_DECRYPT);
  std::array<uint8_t, 8> result;
  std::copy(std::begin(out), std::end(out), result.begin());
  return result;
}

std::array<Block, 2> ErasedImage() {
  // Image bytes 1-32: FF 00 00 FF x13 | 00 00 00 00 FF x12.
  Block first, second;
  first.fill(0xFF);
  first[1] = first[2] = 0;
  second.fill(0xFF);
  for (int i = 0; i < 4; ++i) second[i] = 0;
  return {first, second};
}

}  // namespace zv::sim
