// The DES unit against the standard's known answers, OpenSSL and the text
// codec's edge cases.
#include "card/des.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes8 = std::array<uint8_t, 8>;

// The highest byte goes first, so the tables can be written as they are read: 0x0123456789ABCDEF
// becomes 01 23 45 and so on. ToU64 is the exact reverse.
Bytes8 FromU64(uint64_t v) {
  Bytes8 b;
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

uint64_t ToU64(const Bytes8 &b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

uint64_t OurDes(uint64_t key, uint64_t block, zv::DesDirection direction) {
  // CryptBlock takes no key but uses the subkeys made last, so they are made anew on each call.
  // Otherwise a result would depend on the key of an earlier check.
  zv::MakeSubkeys(FromU64(key));
  Bytes8 b = FromU64(block);
  zv::CryptBlock(direction, b);
  return ToU64(b);
}

uint64_t OpensslDes(uint64_t key, uint64_t block, int enc) {
  DES_cblock k, in, out;
  Bytes8 kb = FromU64(key), ib = FromU64(block);
  std::copy(kb.begin(), kb.end(), k);
  std::copy(ib.begin(), ib.end(), in);
  DES_key_schedule schedule;
  // The unchecked variant accepts keys with wrong parity and weak keys. The random tests produce
  // the former, and 0101010101010101 in the variable-plaintext table is one of the latter.
  DES_set_key_unchecked(&k, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, enc);
  Bytes8 ob;
  std::copy(out, out + 8, ob.begin());
  return ToU64(ob);
}

// One table row: enciphering `plain` under `key` must give `cipher`, and deciphering must lead
// back. Values are read with the first byte highest.
struct KnownAnswer {
  uint64_t key, plain, cipher;
};

// Checks one row both ways, against our DES and against OpenSSL (so a
// mistyped row shows as an OpenSSL mismatch, not as a fault of ours).
void CheckRow(const char *table, size_t row, const KnownAnswer &r) {
  // Names the table and the row, counted from 1, in each failure message below, since all tables
  // share these three checks.
  SCOPED_TRACE(::testing::Message() << table << " row " << row + 1);
  EXPECT_EQ(OpensslDes(r.key, r.plain, DES_ENCRYPT), r.cipher) << "table row differs from OpenSSL";
  EXPECT_EQ(OurDes(r.key, r.plain, zv::DesDirection::Encipher), r.cipher);
  EXPECT_EQ(OurDes(r.key, r.cipher, zv::DesDirection::Decipher), r.plain);
}

TEST(DesKnownAnswer, WorkedExampleWithSubkeys) {
  // The classic illustration of the algorithm: key 133457799BBCDFF1.
  zv::MakeSubkeys(FromU64(0x133457799BBCDFF1));
  // Looked at before CheckRow runs, because that makes subkeys again. Each of the 16 subkeys is 48
  // bits in six bytes, highest bits first; comparing the first and the last catches a key schedule
  // that goes wrong on the way.
  const auto &k = zv::Subkeys();
  EXPECT_EQ(k[0], (std::array<uint8_t, 6>{0x1B, 0x02, 0xEF, 0xFC, 0x70, 0x72}));
  EXPECT_EQ(k[15], (std::array<uint8_t, 6>{0xCB, 0x3D, 0x8B, 0x0E, 0x17, 0xF5}));
  CheckRow("worked example", 0, {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405});
  // FIPS 81's ECB sample, "Now is the time for all ".
  const KnownAnswer fips81[] = {{0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
                                {0x0123456789ABCDEF, 0x68652074696D6520, 0x6A271787AB8883F9},
                                {0x0123456789ABCDEF, 0x666F7220616C6C20, 0x893D51EC4B563B53}};
  // ECB enciphers each block by itself, so the three blocks of eight characters can be checked as
  // separate rows. The first, 4E6F772069732074, is the ASCII of "Now is t".
  for (size_t i = 0; i < std::size(fips81); ++i) CheckRow("FIPS 81 ECB", i, fips81[i]);
}

// SP 800-17 B.1: key 0101010101010101, plaintext with bit i set.
constexpr uint64_t kVariablePlaintext[64] = {
    0x95F8A5E5DD31D900, 0xDD7F121CA5015619, 0x2E8653104F3834EA, 0x4BD388FF6CD81D4F,
    0x20B9E767B2FB1456, 0x55579380D77138EF, 0x6CC5DEFAAF04512F, 0x0D9F279BA5D87260,
    0xD9031B0271BD5A0A, 0x424250B37C3DD951, 0xB8061B7ECD9A21E5, 0xF15D0F286B65BD28,
    0xADD0CC8D6E5DEBA1, 0xE6D5F82752AD63D1, 0xECBFE3BD3F591A5E, 0xF356834379D165CD,
    0x2B9F982F20037FA9, 0x889DE068A16F0BE6, 0xE19E275D846A1298, 0x329A8ED523D71AEC,
    0xE7FCE22557D23C97, 0x12A9F5817FF2D65D, 0xA484C3AD38DC9C19, 0xFBE00A8A1EF8AD72,
    0x750D079407521363, 0x64FEED9C724C2FAF, 0xF02B263B328E2B60, 0x9D64555A9A10B852,
    0xD106FF0BED5255D7, 0xE1652C6B138C64A5, 0xE428581186EC8F46, 0xAEB5F5EDE22D1A36,
    0xE943D7568AEC0C5C, 0xDF98C8276F54B04B, 0xB160E4680F6C696F, 0xFA0752B07D9C4AB8,
    0xCA3A2B036DBC8502, 0x5E0905517BB59BCF, 0x814EEB3B91D90726, 0x4D49DB1532919C9F,
    0x25EB5FC3F8CF0621, 0xAB6A20C0620D1C6F, 0x79E90DBC98F92CCA, 0x866ECEDD8072BB0E,
    0x8B54536F2F3E64A8, 0xEA51D3975595B86B, 0xCAFFC6AC4542DE31, 0x8DD45A2DDF90796C,
    0x1029D55E880EC2D0, 0x5D86CB23639DBEA9, 0x1D1CA853AE7C0C5F, 0xCE332329248F3228,
    0x8405D1ABE24FB942, 0xE643D78090CA4207, 0x48221B9937748A23, 0xDD7C0BBD61FAFD54,
    0x2FBC291A570DB5C4, 0xE07C30D7E4E26E12, 0x0953E2258E8E90A1, 0x5B711BC4CEEBF2EE,
    0xCC083F1E6D9E85F6, 0xD2FD8867D50D2DFE, 0x06E7EA22CE92708F, 0x166B40B44ABA4BD6};

TEST(DesKnownAnswer, VariablePlaintext) {
  // Bit 0 is the highest: row 0 enciphers 0x8000000000000000 and row 63 enciphers 1. CheckRow also
  // deciphers each result, so the single bits are tested as output too.
  for (size_t i = 0; i < 64; ++i)
    CheckRow("variable plaintext", i,
             {0x0101010101010101, uint64_t{1} << (63 - i), kVariablePlaintext[i]});
}

// SP 800-17 B.2: plaintext 0, key with one non-parity bit set (the other
// bytes 01, keeping odd parity).
constexpr uint64_t kVariableKey[56] = {
    0x95A8D72813DAA94D, 0x0EEC1487DD8C26D5, 0x7AD16FFB79C45926, 0xD3746294CA6A6CF3,
    0x809F5F873C1FD761, 0xC02FAFFEC989D1FC, 0x4615AA1D33E72F10, 0x2055123350C00858,
    0xDF3B99D6577397C8, 0x31FE17369B5288C9, 0xDFDD3CC64DAE1642, 0x178C83CE2B399D94,
    0x50F636324A9B7F80, 0xA8468EE3BC18F06D, 0xA2DC9E92FD3CDE92, 0xCAC09F797D031287,
    0x90BA680B22AEB525, 0xCE7A24F350E280B6, 0x882BFF0AA01A0B87, 0x25610288924511C2,
    0xC71516C29C75D170, 0x5199C29A52C9F059, 0xC22F0A294A71F29F, 0xEE371483714C02EA,
    0xA81FBD448F9E522F, 0x4F644C92E192DFED, 0x1AFA9A66A6DF92AE, 0xB3C1CC715CB879D8,
    0x19D032E64AB0BD8B, 0x3CFAA7A7DC8720DC, 0xB7265F7F447AC6F3, 0x9DB73B3C0D163F54,
    0x8181B65BABF4A975, 0x93C9B64042EAA240, 0x5570530829705592, 0x8638809E878787A0,
    0x41B9A79AF79AC208, 0x7A9BE42F2009A892, 0x29038D56BA6D2745, 0x5495C6ABF1E5DF51,
    0xAE13DBD561488933, 0x024D1FFA8904E389, 0xD1399712F99BF02E, 0x14C1D7C1CFFEC79E,
    0x1DE5279DAE3BED6F, 0xE941A33F85501303, 0xDA99DBBC9A03F379, 0xB7FC92F91D8E92E9,
    0xAE8E5CAA3CA04E85, 0x9CC62DF43B6EED74, 0xD863DBB5C59A91A0, 0xA1AB2190545B91D7,
    0x0875041E64C570F7, 0x5A594528BEBEF1CC, 0xFCDB3291DE21F0C0, 0x869EFD7F9F265A09};

TEST(DesKnownAnswer, VariableKey) {
  size_t row = 0;
  for (int byte = 0; byte < 8; ++byte) {
    // Bit 0 of each key byte is parity and takes no part in the cipher, which leaves seven bits
    // per byte and 8 * 7 = 56 rows.
    for (int bit = 7; bit >= 1; --bit, ++row) {
      uint64_t key = 0x0101010101010101;
      int shift = 8 * (7 - byte);
      // The whole byte is replaced, not just added to: byte 0 with bit 7 gives 8001010101010101.
      // The 80 has one bit set, as the 01 had, so parity stays odd.
      key = (key & ~(uint64_t{0xFF} << shift)) | (uint64_t{1} << (shift + bit));
      CheckRow("variable key", row, {key, 0, kVariableKey[row]});
    }
  }
  // Guards the loops themselves, so that a change to their bounds cannot quietly skip rows of the
  // table.
  EXPECT_EQ(row, 56u);
}

// SP 800-17 B.3: plaintext 0, keys that exercise every bit of P and PC-2.
constexpr KnownAnswer kPermutationTable[32] = {
    {0x1046913489980131, 0, 0x88D55E54F54C97B4}, {0x1007103489988020, 0, 0x0C0CC00C83EA48FD},
    {0x10071034C8980120, 0, 0x83BC8EF3A6570183}, {0x1046103489988020, 0, 0xDF725DCAD94EA2E9},
    {0x1086911519190101, 0, 0xE652B53B550BE8B0}, {0x1086911519580101, 0, 0xAF527120C485CBB0},
    {0x5107B01519580101, 0, 0x0F04CE393DB926D5}, {0x1007B01519190101, 0, 0xC9F00FFC74079067},
    {0x3107915498080101, 0, 0x7CFD82A593252B4E}, {0x3107919498080101, 0, 0xCB49A2F9E91363E3},
    {0x10079115B9080140, 0, 0x00B588BE70D23F56}, {0x3107911598080140, 0, 0x406A9A6AB43399AE},
    {0x1007D01589980101, 0, 0x6CB773611DCA9ADA}, {0x9107911589980101, 0, 0x67FD21C17DBB5D70},
    {0x9107D01589190101, 0, 0x9592CB4110430787}, {0x1007D01598980120, 0, 0xA6B7FF68A318DDD3},
    {0x1007940498190101, 0, 0x4D102196C914CA16}, {0x0107910491190401, 0, 0x2DFA9F4573594965},
    {0x0107910491190101, 0, 0xB46604816C0E0774}, {0x0107940491190401, 0, 0x6E7E6221A4F34E87},
    {0x19079210981A0101, 0, 0xAA85E74643233199}, {0x1007911998190801, 0, 0x2E5A19DB4D1962D6},
    {0x10079119981A0801, 0, 0x23A866A809D30894}, {0x1007921098190101, 0, 0xD812D961F017D320},
    {0x100791159819010B, 0, 0x055605816E58608F}, {0x1004801598190101, 0, 0xABD88E8B1B7716F1},
    {0x1004801598190102, 0, 0x537AC95BE69DA1E1}, {0x1004801598190108, 0, 0xAED0F6AE3C25CDD8},
    {0x1002911498100104, 0, 0xB3E35A5EE53E7B8D}, {0x1002911598190104, 0, 0x61C79C71921A2EF8},
    {0x1002911598100201, 0, 0xE2F5728F0995013C}, {0x1002911698100101, 0, 0x1AEAC39A61F0A464}};

TEST(DesKnownAnswer, PermutationOperation) {
  // The plaintext is 0 in all rows, so the results differ through the key alone.
  for (size_t i = 0; i < std::size(kPermutationTable); ++i)
    CheckRow("permutation operation", i, kPermutationTable[i]);
}

// SP 800-17 B.4: key and plaintext pairs that exercise every S-box entry.
constexpr KnownAnswer kSubstitutionTable[19] = {
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
    {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
    {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    {0x3849674C2602319E, 0x51454B582DDF440A, 0x7178876E01F19B2A},
    {0x04B915BA43FEB5B6, 0x42FD443059577FA2, 0xAF37FB421F8C4095},
    {0x0113B970FD34F2CE, 0x059B5E0851CF143A, 0x86A560F10EC6D85B},
    {0x0170F175468FB5E6, 0x0756D8E0774761D2, 0x0CD3DA020021DC09},
    {0x43297FAD38E373FE, 0x762514B829BF486A, 0xEA676B2CB7DB2B7A},
    {0x07A7137045DA2A16, 0x3BDD119049372802, 0xDFD64A815CAF1A0F},
    {0x04689104C2FD3B2F, 0x26955F6835AF609A, 0x5C513C9C4886C088},
    {0x37D06BB516CB7546, 0x164D5E404F275232, 0x0A2AEEAE3FF4AB77},
    {0x1F08260D1AC2465E, 0x6B056E18759F5CCA, 0xEF1BF03E5DFA575A},
    {0x584023641ABA6176, 0x004BD6EF09176062, 0x88BF0DB6D70DEE56},
    {0x025816164629B007, 0x480D39006EE762F2, 0xA1F9915541020B56},
    {0x49793EBC79B3258F, 0x437540C8698F3CFA, 0x6FBF1CAFCFFD0556},
    {0x4FB05E1515AB73A7, 0x072D43A077075292, 0x2F22E49BAB7CA1AC},
    {0x49E95D6D4CA229BF, 0x02FE55778117F12A, 0x5A6B612CC26CCE4A},
    {0x018310DC409B26D6, 0x1D9D5C5018F728C2, 0x5F4C038ED12B2E41},
    {0x1C587F1C13924FEF, 0x305532286D6F295A, 0x63FAC0D034D9F793}};

TEST(DesKnownAnswer, SubstitutionTable) {
  // Here both key and plaintext vary from row to row, unlike in the three tables before.
  for (size_t i = 0; i < std::size(kSubstitutionTable); ++i)
    CheckRow("substitution table", i, kSubstitutionTable[i]);
}

TEST(DesDifferential, RandomKeysAndBlocksMatchOpenssl) {
  // The fixed seed gives the same keys and blocks on each run, so a failure can be repeated. The
  // keys are left without parity correction, which also shows that our unit ignores the parity
  // bits as OpenSSL does.
  std::mt19937_64 rng(0x5EED0DE5);
  for (int i = 0; i < 20000; ++i) {
    uint64_t key = rng(), block = rng();
    ASSERT_EQ(OurDes(key, block, zv::DesDirection::Encipher), OpensslDes(key, block, DES_ENCRYPT))
        << std::hex << "key " << key << " block " << block;
    // Any 64-bit value is a possible cipher block, so the same random block serves for deciphering
    // without being enciphered first.
    ASSERT_EQ(OurDes(key, block, zv::DesDirection::Decipher), OpensslDes(key, block, DES_DECRYPT))
        << std::hex << "key " << key << " block " << block;
  }
}

// EncryptText is ECB with NUL padding under the NUL-padded key text.
TEST(DesDifferential, EncryptTextIsPaddedEcb) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 500; ++i) {
    // Key lengths run from 0 to 11 and data lengths from 1 to 40, which covers keys shorter and
    // longer than the eight bytes used, and data with and without a partial last block.
    std::string key(rng() % 12, '\0'), data(1 + rng() % 40, '\0');
    for (auto &c : key) c = static_cast<char>(rng());
    for (auto &c : data) c = static_cast<char>(rng());
    // Data ending in NUL is refused by EncryptText, since padding could not be told from it, so
    // such a last byte is swapped for another.
    if (data.back() == '\0') data.back() = 'x';
    std::string cipher = zv::EncryptText(data, key);
    // Rounds up to whole blocks: 8 bytes stay 8, while 9 become (9 + 7) / 8 * 8 = 16.
    ASSERT_EQ(cipher.size(), (data.size() + 7) / 8 * 8);
    Bytes8 kb{};
    // Rebuilds the key by the rule under test: bytes past the eighth are dropped and missing ones
    // stay zero.
    for (size_t j = 0; j < 8 && j < key.size(); ++j) kb[j] = static_cast<uint8_t>(key[j]);
    std::string padded = data;
    padded.resize(cipher.size(), '\0');
    for (size_t at = 0; at < padded.size(); at += 8) {
      Bytes8 pb, cb;
      for (size_t j = 0; j < 8; ++j) {
        pb[j] = static_cast<uint8_t>(padded[at + j]);
        cb[j] = static_cast<uint8_t>(cipher[at + j]);
      }
      // Each block is compared by itself under the same key, which would fail if any block
      // depended on the one before it.
      ASSERT_EQ(ToU64(cb), OpensslDes(ToU64(kb), ToU64(pb), DES_ENCRYPT));
    }
    // Deciphering strips the padding, and since `data` does not end in NUL the exact text must
    // come back, NULs inside included.
    ASSERT_EQ(zv::DecryptText(cipher, key), data);
    ASSERT_EQ(zv::DecryptHex(zv::EncryptHex(data, key), key), data);
  }
}

// --- text operations ---

std::string Hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string h;
  // Reading as unsigned char matters: a byte such as 0xEF could be negative as plain char and
  // would index before the digits.
  for (unsigned char c : bytes) (h += d[c >> 4]) += d[c & 15];
  return h;
}

// Takes the expected value from OpenSSL, so the text cases do not test our cipher against itself.
// The temporary array lives until the whole expression ends, long enough for Hex to read it.
std::string CipherHex(uint64_t key, uint64_t block) {
  return Hex(std::string_view(
      reinterpret_cast<const char *>(FromU64(OpensslDes(key, block, DES_ENCRYPT)).data()), 8));
}

TEST(DesText, EncryptTextCases) {
  using namespace std::string_literals;
  struct Row {
    const char *id;
    std::string data, key;
    std::string expectHex;  // empty: expect an empty result
  };
  // Keys and data appear in the expected values as padded ASCII: "KEY" is 4B 45 59 followed by
  // five zero bytes. Texts with a NUL inside need the s suffix, as a plain literal would end at
  // the NUL.
  const Row rows[] = {
      {"empty data", "", "KEY", ""},
      {"one char pads to a block", "A", "KEY", CipherHex(0x4B45590000000000, 0x4100000000000000)},
      {"exactly 8 adds nothing", "ABCDEFGH", "", CipherHex(0, 0x4142434445464748)},
      {"9 chars make two blocks", "ABCDEFGHI", "",
       CipherHex(0, 0x4142434445464748) + CipherHex(0, 0x4900000000000000)},
      {"NUL inside is data", "A\0B"s, "", CipherHex(0, 0x4100420000000000)},
      {"key beyond 8 ignored", "A", "12345678IGNORED",
       CipherHex(0x3132333435363738, 0x4100000000000000)},
      {"3-char key NUL-padded", "A", "abc", CipherHex(0x6162630000000000, 0x4100000000000000)},
      {"key with NUL inside", "A", "a\0c"s, CipherHex(0x6100630000000000, 0x4100000000000000)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    // Both functions are held to the same expectation, so the hexadecimal form can differ from the
    // raw one in notation only.
    EXPECT_EQ(zv::EncryptHex(r.data, r.key), r.expectHex);
    EXPECT_EQ(Hex(zv::EncryptText(r.data, r.key)), r.expectHex);
  }
}

TEST(DesText, TrailingNulIsRefusedWithItsMessage) {
  using namespace std::string_literals;
  // Lengths 1, 3 and 8: the last fills a block and needs no padding, yet it must be refused too,
  // because deciphering would strip its NUL.
  for (std::string data : {"\0"s, "AB\0"s, "ABCDEFG\0"s}) {
    for (auto op : {&zv::EncryptText, &zv::EncryptHex}) {
      try {
        op(data, "KEY");
        ADD_FAILURE() << "accepted " << data.size() << " bytes ending in NUL";
      } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Error: the last char is NULL char.");
      }
    }
  }
}

TEST(DesText, DecryptTextCases) {
  using namespace std::string_literals;
  const std::string key = "k";
  // Ten characters are padded to two blocks, which gives a whole block to keep and a second one to
  // cut into.
  std::string two = zv::EncryptText("ABCDEFGH12", key);  // 16 bytes
  // Trailing bytes beyond the last whole block are ignored.
  EXPECT_EQ(zv::DecryptText(two.substr(0, 12), key), "ABCDEFGH");
  // 19 bytes hold two whole blocks; the three left over must neither cause an error nor add to the
  // text.
  EXPECT_EQ(zv::DecryptText(two + "xyz", key), "ABCDEFGH12");
  EXPECT_EQ(zv::DecryptText("", key), "");
  // Seven bytes are less than one block, so there is nothing to decipher.
  EXPECT_EQ(zv::DecryptText("1234567", key), "");
  // NULs are dropped only from the end; inside, they stay.
  EXPECT_EQ(zv::DecryptText(zv::EncryptText("A\0\0B"s, key), key), "A\0\0B"s);
  // Seven NULs and an x, despite the variable's name: the x at the end protects the NULs before it
  // from being stripped.
  std::string allNul = zv::EncryptText("\0\0\0\0\0\0\0x"s, key);
  EXPECT_EQ(zv::DecryptText(allNul, key), "\0\0\0\0\0\0\0x"s);
  // A block of only NULs deciphers to the empty text.
  zv::MakeSubkeys(Bytes8{'k'});
  // EncryptText refuses a text that ends in NUL, so this block has to be enciphered directly. The
  // subkeys made above come from 'k' and seven zero bytes, the same as the padded key text.
  Bytes8 zero{};
  zv::CryptBlock(zv::DesDirection::Encipher, zero);
  EXPECT_EQ(zv::DecryptText(std::string(zero.begin(), zero.end()), key), "");
}

TEST(DesText, HexValueCases) {
  struct Row {
    const char *text;
    uint32_t value;
  };
  const Row rows[] = {{"", 0},
                      {"0", 0},
                      {"9", 9},
                      {"0a", 10},
                      {"0A", 10},
                      {"fF", 255},
                      {"123", 0x123},
                      {"DEADBEEF", 0xDEADBEEF},
                      {"1DEADBEEF", 0xDEADBEEF}};  // 32-bit value, wraps
  // The row's text is added to the message, as it is the only thing that tells the rows apart.
  for (const auto &r : rows) EXPECT_EQ(zv::HexValue(r.text), r.value) << r.text;
  // Signs, blanks and the 0x prefix are refused as well, although common number parsers accept
  // them. The last entry is a byte that is negative where char is signed.
  for (const char *bad : {"G", "0g", " 1", "1 ", "-1", "0x1", "\xEF"}) {
    try {
      zv::HexValue(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "Error: not a Hex String");
    }
  }
}

TEST(DesText, DecryptHexCases) {
  const std::string key = "KVZ";
  std::string hex = zv::EncryptHex("1234\x05", key);
  // Five characters are padded to one block of 8 bytes, which is 16 digits. The cuts and
  // replacements below rely on this length.
  ASSERT_EQ(hex.size(), 16u);
  EXPECT_EQ(zv::DecryptHex(hex, key), "1234\x05");
  // Upper case reads the same; an odd last digit is ignored.
  std::string upper = hex;
  for (auto &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(zv::DecryptHex(upper, key), "1234\x05");
  // 17 digits are eight whole bytes and a half one, so the result must be the same as for 16.
  EXPECT_EQ(zv::DecryptHex(hex + "7", key), "1234\x05");
  // Fewer than 16 digits make no whole block.
  EXPECT_EQ(zv::DecryptHex(hex.substr(0, 14), key), "");
  // Both texts are still 16 digits long, with the wrong character once at the very end and once in
  // the middle, so length cannot be the reason for the refusal.
  for (std::string bad : {hex.substr(0, 15) + "G", hex.substr(0, 6) + " " + hex.substr(7)}) {
    try {
      zv::DecryptHex(bad, key);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "Error: not a Hex String");
    }
  }
}

TEST(DesText, EncryptHexUsesLowerCaseTwoDigitsPerByte) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string data(1 + rng() % 20, 'x');
    // Yields 1 to 255 and no 0, so the data cannot end in NUL and be refused.
    for (auto &c : data) c = static_cast<char>(rng() % 255 + 1);
    std::string hex = zv::EncryptHex(data, "key");
    // Each block of 8 bytes becomes 16 digits: 9 bytes of data give 2 * 16 = 32.
    ASSERT_EQ(hex.size(), (data.size() + 7) / 8 * 16);
    ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

}  // namespace
