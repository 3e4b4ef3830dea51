// The encoder's requests against cards, without a serial line.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "encoder-sim/Encoder.h"
#include "settings/key_defaults.h"

namespace {

using namespace zv::sim;
using Bytes = std::vector<uint8_t>;

// Frames start with a count of the bytes that follow; in a reply a status comes next, 00 for done
// and 01 for refused. The count includes the status, so a reply with 16 data bytes starts with 11
// hex (17).
const Bytes kOk = {0x01, 0x00};
const Bytes kRefused = {0x01, 0x01};
constexpr Key kKeyA = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
constexpr Key kKeyB = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
constexpr Uid kUid = {0xDE, 0xAD, 0xBE, 0xEF};

Bytes Concat(Bytes head, std::span<const uint8_t> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class EncoderTest : public ::testing::Test {
 protected:
  Bytes send(const Bytes &frame) { return encoder.handle(frame).frame; }
  // Request, anticollision and select, in the order the card needs before it can be authenticated.
  // The anticollision reply must carry kUid, so the placed card must too. A failed ASSERT returns
  // from this helper only; the calling test goes on, already marked as failed.
  void select() {
    ASSERT_EQ(send({0x02, 0x02, 0x52}).size(), 4u);
    ASSERT_EQ(send({0x01, 0x03}), Concat({0x05, 0x00}, kUid));
    ASSERT_EQ(send({0x01, 0x04})[1], 0x00);
  }
  // The block byte is sector x 4, the first block of sectors 0 to 32. From sector 33 on it points
  // into another sector (33 x 4 = 132, in sector 32), which makes a difference only with
  // addressing by block.
  Bytes auth(KeyType type, uint8_t sector) {
    return send({0x04, 0x05, static_cast<uint8_t>(type), sector, static_cast<uint8_t>(sector * 4)});
  }
  Bytes read(uint8_t block) { return send({0x02, 0x08, block}); }
  Bytes write(uint8_t block, const Block &data) { return send(Concat({0x12, 0x09, block}, data)); }
  void loadKey(KeyType type, uint8_t sector, const Key &key) {
    ASSERT_EQ(send(Concat({0x09, 0x06, static_cast<uint8_t>(type), sector}, key)), kOk);
  }
  // Sector 1 with the given trailer access bytes and the keys above, loaded.
  void placeSectorOne(std::array<uint8_t, 4> access, CardKind kind = CardKind::Classic1K) {
    // Both slots get the card's real keys, so a refusal in sector 1 comes from the access bits or
    // the card's state, not from a wrong key, until a test loads another one.
    Card card = Card::Blank(kind, kUid);
    card.setTrailer(1, kKeyA, access, kKeyB);
    encoder.placeCard(card);
    loadKey(KeyType::A, 1, kKeyA);
    loadKey(KeyType::B, 1, kKeyB);
  }

  // GoogleTest builds the fixture anew for each test, but the rows within a test share this
  // encoder, so they place and select a card again for each row.
  Encoder encoder;
};

Block Trailer(const Key &a, std::array<uint8_t, 4> access, const Key &b) {
  Block t;
  std::copy(a.begin(), a.end(), t.begin());
  // Key A fills bytes 0 to 5, the access bytes 6 to 9 and key B 10 to 15, so all 16 bytes are set.
  std::copy(access.begin(), access.end(), t.begin() + 6);
  std::copy(b.begin(), b.end(), t.begin() + 10);
  return t;
}

constexpr std::array<uint8_t, 4> kTransport = {0xFF, 0x07, 0x80, 0x69};
// Access bits 100 for the data blocks and 011 for the trailer: either key reads data, only key B
// writes, and neither key can be read back.
constexpr std::array<uint8_t, 4> kSystem = {0x78, 0x77, 0x88, 0x69};
constexpr Block kData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr Key kZeroKey = {};

// The trailers the system writes and the transport trailer, per key and
// operation, as the cards enforce them.
TEST_F(EncoderTest, AccessConditionTable) {
  struct Row {
    const char *id;
    std::array<uint8_t, 4> access;
    KeyType key;
    uint8_t block;
    std::optional<Block> write;  // nothing: read
    Bytes reply;
  };
  // A trailer read succeeds even where the keys may not be read; those come back as kZeroKey. Key
  // A is masked in each trailer read here, key B only under kSystem, while kTransport lets it show
  // as kKeyB.
  const Row rows[] = {
      {"sys-A-read-data", kSystem, KeyType::A, 4, {}, Concat({0x11, 0x00}, Block{})},
      {"sys-A-write-data", kSystem, KeyType::A, 5, kData, kRefused},
      {"sys-B-read-data", kSystem, KeyType::B, 6, {}, Concat({0x11, 0x00}, Block{})},
      {"sys-B-write-data", kSystem, KeyType::B, 6, kData, kOk},
      {"sys-A-read-trailer",
       kSystem,
       KeyType::A,
       7,
       {},
       Concat({0x11, 0x00}, Trailer(kZeroKey, kSystem, kZeroKey))},
      {"sys-B-read-trailer",
       kSystem,
       KeyType::B,
       7,
       {},
       Concat({0x11, 0x00}, Trailer(kZeroKey, kSystem, kZeroKey))},
      {"sys-A-write-trailer", kSystem, KeyType::A, 7, Trailer(kZeroKey, kTransport, kZeroKey),
       kRefused},
      {"tr-A-read-data", kTransport, KeyType::A, 4, {}, Concat({0x11, 0x00}, Block{})},
      {"tr-A-write-data", kTransport, KeyType::A, 5, kData, kOk},
      {"tr-A-read-trailer",
       kTransport,
       KeyType::A,
       7,
       {},
       Concat({0x11, 0x00}, Trailer(kZeroKey, kTransport, kKeyB))},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    placeSectorOne(r.access);
    select();
    ASSERT_EQ(auth(r.key, 1), kOk);
    EXPECT_EQ(r.write ? write(r.block, *r.write) : read(r.block), r.reply);
    // An accepted reply alone does not prove the write, so the data is looked up in the card.
    // Block 7 is left out, as a trailer row would not store kData.
    if (r.write && r.reply == kOk && r.block != 7) {
      EXPECT_EQ(encoder.card()->block(r.block), kData);
    }
    if (r.reply == kRefused) {
      EXPECT_EQ(encoder.state(), CardState::Idle);
    }
  }
}

// As the datasheet has it: a readable key B completes the authentication,
// and the card then refuses every memory access.
TEST_F(EncoderTest, ReadableKeyBAuthenticatesAndThenGetsNoAccess) {
  // Under kTransport key B can be read from the trailer, so it counts as data and has no rights as
  // a key.
  placeSectorOne(kTransport);
  select();
  EXPECT_EQ(auth(KeyType::B, 1), kOk);
  EXPECT_EQ(encoder.state(), CardState::Authenticated);
  EXPECT_EQ(read(4), kRefused);
  EXPECT_EQ(encoder.state(), CardState::Idle);
  select();
  ASSERT_EQ(auth(KeyType::B, 1), kOk);
  // The blank block is all zeros, so a first byte of 1 would show if the refused write were
  // stored.
  EXPECT_EQ(write(5, Block{1}), kRefused);
  EXPECT_EQ(encoder.card()->block(5), Block{});
  select();
  ASSERT_EQ(auth(KeyType::B, 1), kOk);
  EXPECT_EQ(read(7), kRefused) << "the trailer too";
  // Key A of the same sector still has its rights.
  select();
  ASSERT_EQ(auth(KeyType::A, 1), kOk);
  EXPECT_EQ(read(4).size(), 18u);
  // A wrong key B is still refused.
  loadKey(KeyType::B, 1, kKeyA);
  // Slot B now holds key A's value, so the refusal comes at the authentication itself and not at a
  // later access.
  select();
  EXPECT_EQ(auth(KeyType::B, 1), kRefused);
}

// Sector 35 of a 4K card, authenticated as the library asks: slot 35, block
// byte 35 x 4 = 140, which lies in sector 32.
TEST_F(EncoderTest, AuthenticationBySectorOrByBlockAddress) {
  Card card = Card::Blank(CardKind::Classic4K, kUid);
  card.setTrailer(35, kKeyA, kSystemAccess, kKeyB);
  // Sectors 32 and 35 must share key B: in both modes the key comes from slot 35, so the
  // authentication succeeds either way and only the sector it opens differs.
  card.setTrailer(32, kKeyA, kSystemAccess, kKeyB);
  Block record = {0x01, 0x02};
  // From block 128 on, a 4K card has 16 blocks to a sector: sector 32 is 128 to 143, and sector 35
  // starts at 128 + 3 x 16 = 176.
  card.setBlock(176, record);
  encoder.placeCard(card);
  loadKey(KeyType::B, 35, kKeyB);
  const Bytes auth35 = {0x04, 0x05, 0x61, 35, 140};

  ASSERT_EQ(encoder.authAddressing(), AuthAddressing::BySector) << "the default";
  select();
  auto reply = encoder.handle(auth35);
  EXPECT_EQ(reply.frame, kOk);
  EXPECT_EQ(encoder.authenticatedSector(), 35);
  EXPECT_NE(reply.outcome.find("block byte 140 lies in sector 32, not 35"), std::string::npos)
      << reply.outcome;
  EXPECT_EQ(read(176), Concat({0x11, 0x00}, record));

  encoder.setAuthAddressing(AuthAddressing::ByBlock);
  select();
  reply = encoder.handle(auth35);
  EXPECT_EQ(reply.frame, kOk) << "sector 32 has the same key B";
  EXPECT_EQ(encoder.authenticatedSector(), 32);
  EXPECT_NE(reply.outcome.find("block byte 140 lies in sector 32"), std::string::npos);
  EXPECT_EQ(read(176), kRefused) << "block 176 is outside sector 32";

  // A block byte inside sector S opens S either way, without a note.
  select();
  reply = encoder.handle(Bytes{0x04, 0x05, 0x61, 35, 176});
  EXPECT_EQ(encoder.authenticatedSector(), 35);
  EXPECT_EQ(reply.outcome.find("lies in"), std::string::npos) << reply.outcome;
  // By block address, a block beyond a 1K card is refused.
  encoder.placeCard(Card::Blank(CardKind::Classic1K, kUid));
  select();
  // The encoder still addresses by block here, and 200 is past 63, the last block of a 1K card;
  // the valid sector byte 1 does not help.
  EXPECT_EQ(send({0x04, 0x05, 0x60, 1, 200}), kRefused);
}

TEST_F(EncoderTest, TrailerWritesStoreWhatTheKeyMayWrite) {
  struct Row {
    const char *id;
    std::array<uint8_t, 4> access;
    KeyType key;
    Block expect;  // the trailer after writing key A 31.., access FF 07 80 69, key B 41..
  };
  constexpr Key a2 = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36},
                b2 = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
  auto t100 = EncodeAccessBits({0, 0, 0, 4});  // keys written with B, access bits fixed
  std::array<uint8_t, 4> a100 = {t100[0], t100[1], t100[2], 0x69};
  const Row rows[] = {
      {"system trailer, key B writes all", kSystem, KeyType::B, Trailer(a2, kTransport, b2)},
      {"transport, key A writes all", kTransport, KeyType::A, Trailer(a2, kTransport, b2)},
      {"100, key B writes the keys only", a100, KeyType::B, Trailer(a2, a100, b2)},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.id);
    placeSectorOne(r.access);
    select();
    ASSERT_EQ(auth(r.key, 1), kOk);
    // The reply is OK even when only a part is stored: under 100 the new access bytes are dropped
    // without a sign, so the whole stored trailer is compared.
    EXPECT_EQ(write(7, Trailer(a2, kTransport, b2)), kOk);
    EXPECT_EQ(encoder.card()->block(7), r.expect);
  }
}

TEST_F(EncoderTest, WrongKeyIsRefusedAndTheCardMustBeSelectedAgain) {
  placeSectorOne(kSystem);
  loadKey(KeyType::B, 1, zv::kDefaultSystemKeyB);
  select();
  EXPECT_EQ(auth(KeyType::B, 1), kRefused);
  EXPECT_EQ(read(4), kRefused);
  loadKey(KeyType::B, 1, kKeyB);
  EXPECT_EQ(auth(KeyType::B, 1), kRefused) << "a refused card stays silent until selected again";
  select();
  EXPECT_EQ(auth(KeyType::B, 1), kOk);
}

TEST_F(EncoderTest, NewRequestEndsTheAuthentication) {
  placeSectorOne(kSystem);
  select();
  ASSERT_EQ(auth(KeyType::B, 1), kOk);
  ASSERT_EQ(read(4).size(), 18u);
  select();
  EXPECT_EQ(read(4), kRefused);
  EXPECT_EQ(encoder.state(), CardState::Idle);
}

TEST_F(EncoderTest, AuthenticationOpensOneSectorOnly) {
  placeSectorOne(kSystem);
  select();
  ASSERT_EQ(auth(KeyType::A, 1), kOk);
  EXPECT_EQ(read(8), kRefused);  // sector 2
  select();
  ASSERT_EQ(auth(KeyType::A, 1), kOk);
  EXPECT_EQ(read(3), kRefused);  // sector 0
}

TEST_F(EncoderTest, UnloadedSlotsHoldTheTransportKey) {
  encoder.placeCard(Card::Blank(CardKind::Classic1K, kUid));
  select();
  EXPECT_EQ(auth(KeyType::A, 5), kOk);
  // Nothing was loaded, so both the authentication above and this lookup get the default of an
  // empty slot.
  EXPECT_EQ(encoder.key(5, KeyType::B), zv::kTransportKeyA);
}

TEST_F(EncoderTest, BlockZeroIsNeverWritten) {
  encoder.placeCard(Card::Blank(CardKind::Classic1K, kUid));  // transport: 000 allows writes
  select();
  ASSERT_EQ(auth(KeyType::A, 0), kOk);
  EXPECT_EQ(write(0, kData), kRefused);
  EXPECT_EQ(encoder.card()->uid(), kUid);
  select();
  ASSERT_EQ(auth(KeyType::A, 0), kOk);
  // Same sector, key and access bits as above, so the refusal belongs to block 0 itself and not to
  // its sector.
  EXPECT_EQ(write(1, kData), kOk);
}

TEST_F(EncoderTest, InvalidAccessBitsBlockTheSector) {
  // Each access bit is stored plain and inverted. With all zeros the two copies contradict each
  // other, so even the right key A is refused.
  placeSectorOne({0x00, 0x00, 0x00, 0x69});
  select();
  EXPECT_EQ(auth(KeyType::A, 1), kRefused);

  // Writing contradictory access bits is accepted once and blocks the sector.
  placeSectorOne(kTransport);
  select();
  ASSERT_EQ(auth(KeyType::A, 1), kOk);
  EXPECT_EQ(write(7, Trailer(kKeyA, {0x00, 0x00, 0x00, 0x69}, kKeyB)), kOk);
  EXPECT_EQ(read(4), kRefused);
  select();
  EXPECT_EQ(auth(KeyType::A, 1), kRefused);
}

TEST_F(EncoderTest, FourKSectorsOfSixteenBlocks) {
  Card card = Card::Blank(CardKind::Classic4K, kUid);
  card.setTrailer(33, kKeyA, kSystem, kKeyB);
  Block data = kData;
  // Sector 33 spans blocks 144 to 159, with its trailer at 159. Access bits apply to groups of
  // five data blocks: 150 is in group 1 (149 to 153), 158 in group 2 (154 to 158).
  card.setBlock(150, data);
  encoder.placeCard(card);
  loadKey(KeyType::B, 33, kKeyB);
  EXPECT_EQ(send({0x02, 0x02, 0x52}), (Bytes{0x03, 0x00, 0x02, 0x00}));
  ASSERT_EQ(send({0x01, 0x03}), Concat({0x05, 0x00}, kUid));
  EXPECT_EQ(send({0x01, 0x04}), (Bytes{0x02, 0x00, 0x18}));
  // The block byte (33 x 4 = 132, a block of sector 32) is not what opens it.
  ASSERT_EQ(auth(KeyType::B, 33), kOk);
  EXPECT_EQ(read(150), Concat({0x11, 0x00}, kData));
  EXPECT_EQ(write(158, kData), kOk);  // group 2 of a 16-block sector
  EXPECT_EQ(read(159), Concat({0x11, 0x00}, Trailer(kZeroKey, kSystem, kZeroKey)));
  EXPECT_EQ(read(160), kRefused);  // sector 34
  select();
  // Sectors run from 0 to 39. The block byte 40 x 4 = 160 does exist, in sector 34, but the
  // default addressing goes by the sector byte.
  EXPECT_EQ(auth(KeyType::A, 40), kRefused);  // no sector 40
}

TEST_F(EncoderTest, RequestsWithoutACardOrOutOfOrder) {
  EXPECT_EQ(send({0x02, 0x02, 0x52}), kRefused);
  EXPECT_EQ(send({0x01, 0x03}), kRefused);
  EXPECT_EQ(auth(KeyType::A, 1), kRefused);
  EXPECT_EQ(read(4), kRefused);
  encoder.placeCard(Card::Blank(CardKind::Classic1K, kUid));
  // Each step is refused until the one before it is done, even though a card now lies on the
  // encoder.
  EXPECT_EQ(send({0x01, 0x04}), kRefused) << "select before anticollision";
  EXPECT_EQ(auth(KeyType::A, 1), kRefused) << "authenticate before select";
  select();
  EXPECT_EQ(read(4), kRefused) << "read before authenticate";
}

TEST_F(EncoderTest, MalformedRequestsAreRefused) {
  encoder.placeCard(Card::Blank(CardKind::Classic1K, kUid));
  // The count byte of each row matches its length, so these are refused for their content and not
  // as cut-off or overlong frames.
  const Bytes rows[] = {
      {0x01, 0x7F},                             // unknown command
      {0x03, 0x02, 0x52, 0x00},                 // request with an extra byte
      {0x02, 0x02, 0x99},                       // request code neither 52 nor 26
      {0x04, 0x05, 0x62, 0x01, 0x04},           // key type neither 60 nor 61
      {0x03, 0x08, 0x04, 0x00},                 // read with two block bytes
      Concat({0x09, 0x06, 0x59, 0x01}, kKeyA),  // load key of type 59
      {0x01, 0x09},                             // write without data
  };
  for (const auto &r : rows) EXPECT_EQ(send(r), kRefused) << ::testing::PrintToString(r);
  EXPECT_EQ(encoder.loadedKeys().size(), 0u);
}

TEST_F(EncoderTest, IdentityBuzzerAndKeyStore) {
  encoder.setIdentity(0x42, 0x07);
  EXPECT_EQ(send({0x01, 0x0E}), (Bytes{0x03, 0x00, 0x42, 0x07}));
  EXPECT_EQ(send({0x02, 0x0B, 0x0F}), kOk);
  EXPECT_EQ(encoder.beeps(), 1);
  loadKey(KeyType::B, 11, zv::kDefaultSystemKeyB);
  EXPECT_EQ(encoder.key(11, KeyType::B), zv::kDefaultSystemKeyB);
  // Keys A and B of a sector have separate slots: loading B leaves A at the default.
  EXPECT_EQ(encoder.key(11, KeyType::A), zv::kTransportKeyA);
}

TEST(DescribeRequest, NamesTheRequest) {
  EXPECT_EQ(DescribeRequest(Bytes{0x04, 0x05, 0x61, 0x0B, 0x2C}),
            "authenticate sector 11 key B block 44");
  EXPECT_EQ(DescribeRequest(Bytes{0x02, 0x02, 0x52}), "request all");
  EXPECT_EQ(DescribeRequest(Bytes{0x01, 0x7F}), "unknown command 7F");
}

}  // namespace
