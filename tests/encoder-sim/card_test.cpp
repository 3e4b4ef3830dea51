// Card geometry, access bits and minted cards.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "card/des.h"
#include "encoder-sim/Card.h"
#include "settings/key_defaults.h"

namespace {

using namespace zv::sim;

// Sectors 0 to 31 have 4 blocks and sectors 32 to 39 have 16, which makes 32 * 4 + 8 * 16 = 256
// blocks. In a large sector, five data blocks share one access group: block 137 is (137 - 128) / 5
// = group 1, and 138 starts group 2. The trailer is group 3 in both sizes.
TEST(CardGeometry, FourKLayout) {
  struct Row {
    int block, sector, first, trailer, group;
  };
  const Row rows[] = {{0, 0, 0, 3, 0},        {3, 0, 0, 3, 3},        {45, 11, 44, 47, 1},
                      {127, 31, 124, 127, 3}, {128, 32, 128, 143, 0}, {132, 32, 128, 143, 0},
                      {133, 32, 128, 143, 1}, {137, 32, 128, 143, 1}, {138, 32, 128, 143, 2},
                      {142, 32, 128, 143, 2}, {143, 32, 128, 143, 3}, {144, 33, 144, 159, 0},
                      {239, 38, 224, 239, 3}, {240, 39, 240, 255, 0}, {255, 39, 240, 255, 3}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.block);
    EXPECT_EQ(SectorOfBlock(r.block), r.sector);
    EXPECT_EQ(FirstBlockOfSector(r.sector), r.first);
    EXPECT_EQ(TrailerOfSector(r.sector), r.trailer);
    EXPECT_EQ(AccessGroup(r.block), r.group);
    EXPECT_EQ(IsTrailer(r.block), r.group == 3);
  }
  EXPECT_EQ(BlockCount(CardKind::Classic4K), 256);
  EXPECT_EQ(SectorCount(CardKind::Classic4K), 40);
  EXPECT_EQ(BlockCount(CardKind::Classic1K), 64);
  EXPECT_EQ(SectorCount(CardKind::Classic1K), 16);
}

// Each condition has three bits, the highest being C1. For {4, 4, 4, 3}, C1 is set in groups 0 to
// 2 and C2 and C3 in group 3, giving the nibbles 7, 8 and 8. The bytes hold inverted C2 and C1
// (78), C1 and inverted C3 (77), then C3 and C2 (88).
TEST(AccessBits, KnownTrailers) {
  EXPECT_EQ(DecodeAccessBits(0xFF, 0x07, 0x80), (AccessConditions{0, 0, 0, 1}));
  EXPECT_EQ(DecodeAccessBits(0x78, 0x77, 0x88), (AccessConditions{4, 4, 4, 3}));
  EXPECT_EQ(EncodeAccessBits({4, 4, 4, 3}), (std::array<uint8_t, 3>{0x78, 0x77, 0x88}));
  EXPECT_EQ(EncodeAccessBits({0, 0, 0, 1}), (std::array<uint8_t, 3>{0xFF, 0x07, 0x80}));
}

// Every condition set encodes to bytes that decode back to it, and flipping
// any one bit of valid bytes makes them contradict themselves.
TEST(AccessBits, EveryEncodingRoundTripsAndEveryBitFlipIsCaught) {
  // Four conditions of three bits make 12 bits, hence 4096 sets.
  for (int v = 0; v < 4096; ++v) {
    AccessConditions c = {uint8_t(v & 7), uint8_t(v >> 3 & 7), uint8_t(v >> 6 & 7),
                          uint8_t(v >> 9 & 7)};
    auto b = EncodeAccessBits(c);
    ASSERT_EQ(DecodeAccessBits(b[0], b[1], b[2]), c) << v;
    for (int bit = 0; bit < 24; ++bit) {
      // The 24 bits hold each of the 12 once plain and once inverted, so a single flip always
      // breaks one pair.
      auto f = b;
      f[bit / 8] ^= uint8_t(1 << (bit % 8));
      ASSERT_FALSE(DecodeAccessBits(f[0], f[1], f[2])) << v << " bit " << bit;
    }
  }
}

TEST(CardMint, DefaultsMakeABlankCardOfThisInstallation) {
  MintOptions o;
  o.uid = Uid{0xBA, 0xE2, 0x7C, 0x9D};
  o.encoderId = 0x37;
  // Byte 4 of block 0 is the XOR of the UID bytes: BA ^ E2 ^ 7C ^ 9D = B9.
  Card card = Card::Mint(o);
  ASSERT_EQ(card.kind(), CardKind::Classic1K);
  Block b0 = card.block(0);
  EXPECT_EQ((std::array<uint8_t, 8>{b0[0], b0[1], b0[2], b0[3], b0[4], b0[5], b0[6], b0[7]}),
            (std::array<uint8_t, 8>{0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00}));

  // The protected block deciphers, as the library does it, to UID and identity.
  Block p = card.block(44);
  std::string hex;
  // Only the first 8 bytes are ciphertext, one DES block. The rest of block 44 must be zero.
  for (int i = 0; i < 8; ++i) {
    static const char *d = "0123456789ABCDEF";
    (hex += d[p[i] >> 4]) += d[p[i] & 15];
  }
  EXPECT_EQ(zv::DecryptHex(hex, zv::kDefaultCardCheckKey), "\xBA\xE2\x7C\x9D\x37");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(p[i], 0);

  EXPECT_EQ(card.block(45), (Block{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(card.block(46), (Block{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF}));
  // A trailer holds key A in bytes 0 to 5, the access bits in 6 to 8, one free byte, and key B in
  // 10 to 15.
  EXPECT_EQ(card.block(47), (Block{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x77, 0x88, 0x69, 0x5A,
                                   0x17, 0xC3, 0x8E, 0x42, 0xD9}));
  EXPECT_EQ(card.keyB(11), zv::kDefaultSystemKeyB);
  // Other sectors stay in the transport configuration.
  EXPECT_EQ(card.access(10), (AccessConditions{0, 0, 0, 1}));
  EXPECT_EQ(card.keyB(12), zv::kTransportKeyA);
}

TEST(CardMint, OptionsChooseSizeSectorKeysAndAllSectors) {
  MintOptions o;
  o.kind = CardKind::Classic4K;
  o.uid = Uid{1, 2, 3, 4};
  // Sector 31 is the last one with 4 blocks, so the protected block is its first, 31 * 4 = 124.
  o.sector = 31;
  o.cardCheckKey = "SECRET12";
  o.systemKeyB = Key{1, 2, 3, 4, 5, 6};
  o.keyAllSectors = true;
  Card card = Card::Mint(o);
  ASSERT_EQ(card.kind(), CardKind::Classic4K);
  EXPECT_EQ(card.block(0)[5], 0x18);
  EXPECT_EQ(card.block(0)[6], 0x02);
  std::array<uint8_t, 8> block;
  std::copy_n(card.block(124).begin(), 8, block.begin());
  // Must come before CryptBlock, which takes no key and works with the subkeys prepared here. It
  // then deciphers the block in place.
  zv::MakeSubkeys(std::array<uint8_t, 8>{'S', 'E', 'C', 'R', 'E', 'T', '1', '2'});
  zv::CryptBlock(zv::DesDirection::Decipher, block);
  // No encoder identity was set in the options, so the default one follows the UID.
  EXPECT_EQ(block, (std::array<uint8_t, 8>{1, 2, 3, 4, kDefaultEncoderId1, 0, 0, 0}));
  for (int s = 0; s < 40; ++s) {
    EXPECT_EQ(card.keyB(s), (Key{1, 2, 3, 4, 5, 6})) << s;
    EXPECT_EQ(card.access(s), (AccessConditions{4, 4, 4, 3})) << s;
  }
}

TEST(CardMint, SectorsThatCannotHoldTheCardAreRefused) {
  struct Row {
    CardKind kind;
    int sector;
  };
  // Sector 0 contains block 0 with the UID, and a 1K card ends at sector 15. Sector 32 exists on a
  // 4K card but is the first with 16 blocks; it is refused as well.
  for (Row r : {Row{CardKind::Classic1K, 0}, Row{CardKind::Classic1K, 16},
                Row{CardKind::Classic4K, 32}, Row{CardKind::Classic4K, -1}}) {
    MintOptions o;
    o.kind = r.kind;
    o.sector = r.sector;
    EXPECT_THROW(Card::Mint(o), std::invalid_argument) << r.sector;
  }
}

TEST(CardMint, RandomUidHasAValidCheckByte) {
  Card card = Card::Mint({});
  Block b0 = card.block(0);
  EXPECT_EQ(b0[4], b0[0] ^ b0[1] ^ b0[2] ^ b0[3]);
  // Checked separately because an all-zero UID would also pass the check-byte test.
  EXPECT_NE(card.uid(), Uid{});
}

TEST(Card, BlocksOutsideTheCardAreRejected) {
  // A 1K card has blocks 0 to 63, so 64 and -1 are the nearest numbers outside it.
  Card card = Card::Blank(CardKind::Classic1K, {1, 2, 3, 4});
  EXPECT_THROW(card.block(64), std::out_of_range);
  EXPECT_THROW(card.setBlock(-1, {}), std::out_of_range);
}

}  // namespace
