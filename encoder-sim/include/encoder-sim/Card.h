// A MIFARE Classic 1K or 4K card: memory, sector layout, access conditions,
// and the test cards of an installation (mint).
//
// Layout (1K: sectors 0-15; 4K: sectors 0-31 of 4 blocks, 32-39 of 16):
//
//   block 0   UID0 UID1 UID2 UID3 BCC SAK ATQA(lo hi) maker data x8
//   trailer   key A (6) | access bits b6 b7 b8 | GPB | key B (6)
//
//   b6 = ~C2 (high nibble) ~C1 (low)   b7 = C1 | ~C3   b8 = C3 | C2
//
// Bit g of each C nibble belongs to access group g: in 4-block sectors the
// group is the block within the sector; in 16-block sectors blocks 0-4, 5-9
// and 10-14 form groups 0-2, and the trailer is group 3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sim {

using Block = std::array<uint8_t, 16>;
using Key = std::array<uint8_t, 6>;
using Uid = std::array<uint8_t, 4>;

enum class CardKind { Classic1K, Classic4K };
enum class KeyType : uint8_t { A = 0x60, B = 0x61 };  // the MIFARE authentication codes

int BlockCount(CardKind kind);
int SectorCount(CardKind kind);
int SectorOfBlock(int block);
int FirstBlockOfSector(int sector);
int BlocksInSector(int sector);
int TrailerOfSector(int sector);
bool IsTrailer(int block);
// Access group of a block: 0-2 data, 3 trailer.
int AccessGroup(int block);

// C1C2C3 of each access group as a 3-bit number (C1 the high bit).
using AccessConditions = std::array<uint8_t, 4>;

// Nothing when the bytes contradict their own inverted copies; such a sector
// is blocked for good.
std::optional<AccessConditions> DecodeAccessBits(uint8_t b6, uint8_t b7, uint8_t b8);
std::array<uint8_t, 3> EncodeAccessBits(const AccessConditions &conditions);

bool DataReadAllowed(uint8_t condition, KeyType key);
bool DataWriteAllowed(uint8_t condition, KeyType key);

struct TrailerRights {
  bool keyAWrite = false;
  bool accessRead = false;
  bool accessWrite = false;
  bool keyBRead = false;
  bool keyBWrite = false;
};
TrailerRights TrailerRightsFor(uint8_t condition, KeyType key);
// A readable key B is plain data and cannot authenticate.
bool KeyBReadable(uint8_t condition);

// The transport configuration of new cards: keys FF, access FF 07 80 69.
inline constexpr std::array<uint8_t, 4> kTransportAccess = {0xFF, 0x07, 0x80, 0x69};
// The trailer access bytes that the system writes: data blocks read A/B,
// write B; trailer writable with key B only, key B hidden.
inline constexpr std::array<uint8_t, 4> kSystemAccess = {0x78, 0x77, 0x88, 0x69};

// The encoder's own copies of the installation's built-in keys. They are kept
// apart from the library's on purpose: the simulator is the oracle the
// library is tested against, so a changed library constant must show up as
// cards that no longer read, not move the oracle with it.
inline constexpr std::array<uint8_t, 6> kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::array<uint8_t, 6> kSystemKeyB = {0x5A, 0x17, 0xC3, 0x8E, 0x42, 0xD9};
inline constexpr std::string_view kCardCheckKey = "KVZ";

// The identity that a simulated encoder reports unless told otherwise.
inline constexpr uint8_t kDefaultEncoderId1 = 0x01;
inline constexpr uint8_t kDefaultEncoderId2 = 0x00;

// What a minted card looks like. Defaults make a 1K card that a library with
// built-in [keys] and sector 11 reads as a blank card of this encoder.
struct MintOptions {
  CardKind kind = CardKind::Classic1K;
  std::optional<Uid> uid;  // random when not given
  uint8_t encoderId = kDefaultEncoderId1;
  int sector = 11;                // 1-15 (1K) or 1-31 (4K): sector x 4 must lie in the sector
  std::string cardCheckKey;       // empty: the built-in card check key
  std::optional<Key> systemKeyB;  // the built-in system key B when not given
  bool keyAllSectors = false;     // give every other sector the same trailer
};

class Card {
 public:
  // A new card as it leaves the factory: zero data, transport trailers.
  static Card Blank(CardKind kind, const Uid &uid);
  // A card of this installation that the library accepts as blank.
  // Throws std::invalid_argument for a sector that cannot hold the card data.
  static Card Mint(const MintOptions &options);
  // A card from a raw dump of 1024 or 4096 bytes in block order.
  // Throws std::invalid_argument for any other size.
  static Card FromBytes(std::span<const uint8_t> bytes);

  CardKind kind() const { return kind_; }
  int blockCount() const { return BlockCount(kind_); }
  int sectorCount() const { return SectorCount(kind_); }
  Uid uid() const;
  // SAK and ATQA as the manufacturer block holds them (bytes 5, 6-7 LSB first).
  uint8_t sak() const;
  uint16_t atqa() const;
  // The BCC byte of block 0 that the UID gives.
  uint8_t bcc() const;

  // Raw memory, no access rules: for setting cards up and inspecting them.
  Block block(int number) const;
  void setBlock(int number, const Block &data);
  const std::vector<uint8_t> &bytes() const { return bytes_; }

  Key keyA(int sector) const;
  Key keyB(int sector) const;
  std::optional<AccessConditions> access(int sector) const;
  void setTrailer(int sector, const Key &keyA, std::span<const uint8_t, 4> access, const Key &keyB);

  bool operator==(const Card &) const = default;

 private:
  Card(CardKind kind, std::vector<uint8_t> bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  CardKind kind_;
  std::vector<uint8_t> bytes_;
};

// Block sector x 4 of a minted card: DES (card check key) of the UID bytes
// and the encoder identity, then zeros.
Block ProtectedBlock(const Uid &uid, uint8_t encoderId, std::string_view cardCheckKey);

// One DES block (ECB) with a key text NUL-padded to 8 bytes, as the library
// keys its card check; the simulator's own, from OpenSSL.
std::array<uint8_t, 8> DesBlock(std::string_view keyText, const std::array<uint8_t, 8> &block,
                                bool encipher);

// The two image blocks of an erased card.
std::array<Block, 2> ErasedImage();

}  // namespace zv::sim
