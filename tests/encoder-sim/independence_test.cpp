// The simulator is the library's oracle, so it keeps its own DES and its own
// copies of the built-in keys; these tests pin both sides to the values that
// cards in the field carry.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "card/des.h"
#include "encoder-sim/Card.h"
#include "settings/key_defaults.h"

namespace {

using Key6 = std::array<uint8_t, 6>;
constexpr Key6 kFieldSystemKeyB = {0x5A, 0x17, 0xC3, 0x8E, 0x42, 0xD9};
constexpr Key6 kFieldTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Installed cards were written with these; a library that changes one can
// no longer read them.
TEST(BuiltInKeys, TheLibrarysKeysAreTheOnesCardsCarry) {
  EXPECT_EQ(zv::kDefaultSystemKeyB, kFieldSystemKeyB);
  EXPECT_EQ(zv::kDefaultCardCheckKey, "KVZ");
  EXPECT_EQ(zv::kDefaultImageMask, 0x3C);
  EXPECT_EQ(zv::kTransportKeyA, kFieldTransportKey);
}

TEST(BuiltInKeys, TheSimulatorsKeysAreTheOnesCardsCarry) {
  EXPECT_EQ(zv::sim::kSystemKeyB, kFieldSystemKeyB);
  EXPECT_EQ(zv::sim::kCardCheckKey, "KVZ");
  EXPECT_EQ(zv::sim::kTransportKey, kFieldTransportKey);
}

std::string Text(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The simulator's DES against the standard's worked example and against
// the library's, which must agree without sharing a line of code.
TEST(SimulatorDes, KnownAnswerAndAgreementWithTheLibrary) {
  std::string key = Text({0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1});
  std::array<uint8_t, 8> plain = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::array<uint8_t, 8> cipher = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
  EXPECT_EQ(zv::sim::DesBlock(key, plain, true), cipher);
  EXPECT_EQ(zv::sim::DesBlock(key, cipher, false), plain);

  // A minted protected block deciphers, in the library, to the UID and the
  // encoder identity.
  zv::sim::Uid uid = {0x9C, 0x21, 0x05, 0xE7};
  zv::sim::Block block = zv::sim::ProtectedBlock(uid, 0x5C, "KVZ");
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    static const char *digits = "0123456789ABCDEF";
    hex += digits[block[i] >> 4];
    hex += digits[block[i] & 0xF];
  }
  EXPECT_EQ(zv::DecryptHex(hex, "KVZ"), Text({0x9C, 0x21, 0x05, 0xE7, 0x5C}));
}

}  // namespace
