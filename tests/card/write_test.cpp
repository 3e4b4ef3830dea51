// WriteImage and EraseCard against simulated cards: the bytes that land in
// the card's memory, the trailer, the results, and the read back.
#include <functional>
#include <stdexcept>

#include "card_sim_test.h"

namespace zvtest {
namespace {

using zv::sim::Block;
using zv::sim::Card;
using zv::sim::CardKind;
using zv::sim::Fault;
using zv::sim::Key;

// Key A of the site's sector is the first three bytes laid twice: 11 22 33 44 gives 11 22 33 11 22
// 33. The fourth byte takes no part in it.
constexpr std::array<uint8_t, 4> kSiteKey = {0x11, 0x22, 0x33, 0x44};
constexpr Key kSiteKeyA = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33};

zv::OleDate At(int y, int mo, int d, int h, int mi) {
  return zv::MakeOleDate(y, mo, d, h, mi, 0).value();
}

// Image bytes are counted from 1, so `first` is 1 for block 45 and 17 for block 46; starting from
// 0 would shift all sixteen bytes by one.
Block ImageBlock(const zv::TCard &card, int first) {
  Block b;
  for (int i = 0; i < 16; ++i) b[static_cast<size_t>(i)] = card.Byte(first + i);
  return b;
}

class WriteImageTest : public CardEngineTest {
 protected:
  void SetUp() override {
    CardEngineTest::SetUp();
    StoreSiteKey(kSiteKey);
  }
  // Fills the engine with the guest card of the worked example.
  static void GuestCard(zv::TCard &card) {
    card.Clear();
    card.CardType = 0;
    card.Building = 1;
    card.Floor = 2;
    card.Room = 3;
    card.CheckIn = At(2026, 3, 4, 12, 30);
    card.CheckOut = At(2026, 3, 5, 12, 0);
    // BuildImage turns the fields into the bytes that WriteImage lays down. A test that changes a
    // field afterwards, as the type 12 rows do, has to build again.
    card.BuildImage();
  }
  // Sector 11 starts at block 44, so this is 11 * 4 + 3 = 47, or 2F in the requests.
  Block Trailer() { return sim().card()->block(kSector * 4 + 3); }
};

TEST_F(WriteImageTest, LaysTheExactImageAndTrailerAndBeeps) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  ASSERT_EQ(card.ReadImage(), zv::rcNewCard);
  GuestCard(card);
  ClearRequests();
  EXPECT_EQ(card.WriteImage(1), zv::rcOk);

  const Card written = *sim().card();
  // After two zeros the block follows GuestCard: 1A 03 04 0C 1E is check-in 2026-03-04 12:30 with
  // the year less 2000, 1A 03 05 0C 00 is check-out, and 01 02 03 are building, floor and room.
  EXPECT_EQ(written.block(45), (Block{0x00, 0x00, 0x1A, 0x03, 0x04, 0x0C, 0x1E, 0x1A, 0x03, 0x05,
                                      0x0C, 0x00, 0x01, 0x02, 0x03, 0x00}));
  // The last byte is the XOR of image bytes 1 to 31. Equal bytes cancel in pairs, which leaves 04
  // ^ 1E ^ 05 ^ 01 ^ 02 ^ 03 ^ 22 ^ 33 = 0E.
  EXPECT_EQ(written.block(46), (Block{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x33, 0x0E}));
  EXPECT_EQ(written.keyA(kSector), kSiteKeyA);
  EXPECT_EQ(written.keyB(kSector), zv::kDefaultSystemKeyB);
  const Block trailer = Trailer();
  // By the MIFARE Classic access bits, 78 77 88 gives the data blocks condition 100 and the
  // trailer 011: both keys read the data, and only key B writes it or changes the trailer.
  EXPECT_EQ(Frame(trailer.begin() + 6, trailer.begin() + 10), (Frame{0x78, 0x77, 0x88, 0x69}));
  EXPECT_EQ(sim().beepCount(), 1);

  // The write as it always was, then the checks: the same card selected
  // again, key B, the image read back, key A loaded and proven, the beep.
  const std::vector<Frame> requests = Requests();
  // Asserted first because the fixed indexes below would run past a shorter vector. The 16 are 3
  // select, 1 authenticate and 3 writes, then 3 select, 1 authenticate and 2 reads, then key load,
  // authenticate and beep.
  ASSERT_EQ(requests.size(), 16u);
  const Frame select[] = {{0x02, 0x02, 0x52}, {0x01, 0x03}, {0x01, 0x04}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i], select[i]);
    EXPECT_EQ(requests[7 + i], select[i]);
  }
  EXPECT_EQ(requests[3], (Frame{0x04, 0x05, 0x61, 0x0B, 0x2C}));
  // The first byte of a request counts those after it: 12 hex is 18, for the command, the block
  // number and 16 data bytes. The data is left out here because the card's memory was compared
  // above.
  EXPECT_EQ(Frame(requests[4].begin(), requests[4].begin() + 3), (Frame{0x12, 0x09, 0x2D}));
  EXPECT_EQ(Frame(requests[5].begin(), requests[5].begin() + 3), (Frame{0x12, 0x09, 0x2E}));
  EXPECT_EQ(Frame(requests[6].begin(), requests[6].begin() + 3), (Frame{0x12, 0x09, 0x2F}));
  EXPECT_EQ(requests[10], (Frame{0x04, 0x05, 0x61, 0x0B, 0x2C}));
  EXPECT_EQ(requests[11], (Frame{0x02, 0x08, 0x2D}));
  EXPECT_EQ(requests[12], (Frame{0x02, 0x08, 0x2E}));
  // A MIFARE card never gives key A back in a read, so the proof is to load the expected key and
  // authenticate sector 0B with it.
  EXPECT_EQ(requests[13], (Frame{0x09, 0x06, 0x60, 0x0B, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
  EXPECT_EQ(requests[14], (Frame{0x04, 0x05, 0x60, 0x0B, 0x2C}));
  EXPECT_EQ(requests[15], (Frame{0x02, 0x0B, 0x0F}));
}

TEST_F(WriteImageTest, AReplyLostOnTheLineDoesNotFailAWriteThatReadsBack) {
  // Requests 5 and 7 are the first image block's write and the trailer's.
  for (const int lost : {5, 7}) {
    SCOPED_TRACE(lost);
    sim().placeCard(SiteCard(CardKind::Classic1K));
    zv::TCard &card = Open();
    GuestCard(card);
    sim().injectFault(Fault::DropReplies(1).atRequest(lost));
    EXPECT_EQ(card.WriteImage(1), zv::rcOk);
    EXPECT_EQ(sim().card()->block(45), ImageBlock(card, 1));
    EXPECT_EQ(sim().card()->keyA(kSector), kSiteKeyA);
    CloseLink();
  }
}

TEST_F(WriteImageTest, WrittenCardsReadBackToTheSameFields) {
  for (const CardKind kind : {CardKind::Classic1K, CardKind::Classic4K}) {
    SCOPED_TRACE(kind == CardKind::Classic1K ? "1K" : "4K");
    sim().placeCard(SiteCard(kind));
    zv::TCard &card = Open();
    zv::Settings &settings = zv::State().settings;
    settings.CardTypeTable[14].card_type = 9;
    settings.CardTypeTable[14].card_status = 0x21;
    ASSERT_EQ(card.ReadImage(), zv::rcNewCard);
    card.Clear();
    card.CardType = 14;
    card.Building = 7;
    card.Floor = 250;
    card.Room = 31;
    card.Cleaner = 6;
    card.StatusByte = 2;
    card.IssueTypeFlag = 1;
    card.CheckIn = At(2031, 12, 31, 23, 59);
    card.CheckOut = At(2032, 2, 29, 0, 1);
    card.BuildImage();
    ASSERT_EQ(card.WriteImage(1), zv::rcOk);
    EXPECT_EQ(sim().card()->block(45), ImageBlock(card, 1));
    EXPECT_EQ(sim().card()->block(46), ImageBlock(card, 17));

    // A second engine starts without the fields set above, so what it holds after ParseImage came
    // from the card.
    zv::TCard reader(zv::State().settings, &Link());
    ASSERT_EQ(reader.ReadImage(), zv::rcOk);
    EXPECT_EQ(reader.Image, card.Image);
    reader.ParseImage();
    EXPECT_EQ(reader.CardType, 14);
    EXPECT_EQ(reader.TypeCode, 9);
    // 0x21 is the table's card_status and 2 the StatusByte; with 0x80 on top, on a card issued
    // with IssueTypeFlag 1, the byte is 0xA3.
    EXPECT_EQ(reader.StatusByte, 0x21 + 2 + 0x80);
    EXPECT_EQ(reader.CheckIn, card.CheckIn);
    EXPECT_EQ(reader.CheckOut, card.CheckOut);
    EXPECT_EQ(reader.Building, 7);
    EXPECT_EQ(reader.Floor, 250);
    EXPECT_EQ(reader.Room, 31);
    EXPECT_EQ(reader.SubRoom, 6);
    CloseLink();
  }
}

TEST_F(WriteImageTest, TheModeChoosesKeyAAndType12SwapsIt) {
  constexpr Key kTransport = zv::kTransportKeyA;
  struct Row {
    int32_t type;
    uint8_t mode;
    Key keyA;
  } rows[] = {{0, 1, kSiteKeyA},
              {0, 2, kTransport},
              {12, 1, kTransport},
              {12, 2, kSiteKeyA},
              {5, 1, kSiteKeyA}};
  zv::TCard &card = Open();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type * 10 + r.mode);
    sim().placeCard(SiteCard(CardKind::Classic1K));
    GuestCard(card);
    card.CardType = r.type;
    card.BuildImage();
    EXPECT_EQ(card.WriteImage(r.mode), zv::rcOk);
    EXPECT_EQ(sim().card()->keyA(kSector), r.keyA);
    const Block second = sim().card()->block(46);
    const Frame siteBytes(second.begin() + 1, second.begin() + 7);  // image bytes 18-23
    // A type 12 card carries the site's key A in its image. The parentheses matter: Frame(6, 0) is
    // six zeros, while Frame{6, 0} would be the two bytes 6 and 0.
    EXPECT_EQ(siteBytes, r.type == 12 ? Frame(kSiteKeyA.begin(), kSiteKeyA.end()) : Frame(6, 0));
  }
}

TEST_F(WriteImageTest, ModeZeroWritesNoTrailerAndABlankImageKeepsBytes30And31) {
  Card placed = SiteCard(CardKind::Classic1K);
  sim().placeCard(placed);
  zv::TCard &card = Open();
  card.Image.fill(0xFF);
  card.Byte(2) = 0;
  card.Byte(30) = 0x77;
  card.Byte(31) = 0x66;
  ClearRequests();
  EXPECT_EQ(card.WriteImage(0), zv::rcOk);
  const Block second = sim().card()->block(46);
  EXPECT_EQ(second[13], 0x77);
  EXPECT_EQ(second[14], 0x66);
  EXPECT_EQ(second[15], 0x00 ^ 0x77 ^ 0x66);  // the 28 bytes of FF cancel out
  EXPECT_EQ(Trailer(), placed.block(kSector * 4 + 3));
  EXPECT_EQ(RequestsOf(0x09).size(), 2u);
  EXPECT_EQ(sim().beepCount(), 1);
}

TEST_F(WriteImageTest, GivesItsFailureResultsWithoutBeeping) {
  // A card of this site on the encoder, and `fault` set.
  const auto onSiteCard = [this](Fault fault) -> std::function<void()> {
    return [this, fault] {
      sim().placeCard(SiteCard(CardKind::Classic1K));
      sim().injectFault(fault);
    };
  };
  // `setup` runs in the loop, just before its write. `blockWrites` counts the write requests sent,
  // carried out or not: a refused second image block stops the count at 2, so the trailer is not
  // sent.
  struct Row {
    const char *id;
    std::function<void()> setup;
    uint8_t code;
    size_t blockWrites;
  } rows[] = {
      {"no-card", [&] { sim().removeCard(); }, zv::rcNoCard, 0},
      {"factory-card", [&] { sim().placeCard(Card::Blank(CardKind::Classic1K, kUid)); },
       zv::rcAuthFailed, 0},
      {"trailer-refused",
       [&] {
         Card placed = SiteCard(CardKind::Classic1K);
         // Data blocks writable with key B, the trailer with no key at all.
         const std::array<uint8_t, 3> bits = zv::sim::EncodeAccessBits({4, 4, 4, 6});
         // Read as C1 C2 C3, 4 is 100 and 6 is 110. Under 110 no key can rewrite the trailer, so
         // both image blocks go through and the third write is the one refused.
         const std::array<uint8_t, 4> access = {bits[0], bits[1], bits[2], 0x69};
         placed.setTrailer(kSector, zv::kTransportKeyA, access, zv::kDefaultSystemKeyB);
         sim().placeCard(placed);
       },
       zv::rcNoCard, 3},
      // Select (3) and authenticate pass; the image blocks' writes are the
      // fifth and sixth requests, the trailer's the seventh. A write the
      // encoder never carried out shows in the read-back.
      {"image-block-unanswered", onSiteCard(Fault::Silent(1).atRequest(5)), zv::rcDeviceFailed, 3},
      // The second block's "written" arrives as 01 01.
      {"image-block-refused", onSiteCard(Fault::Corrupt().atRequest(6)), zv::rcNoCard, 2},
      {"trailer-unanswered", onSiteCard(Fault::Silent(1).atRequest(7)), zv::rcDeviceFailed, 3},
      // Bytes garbled on the line are written as they arrive: the read-back
      // or the keys of the trailer tell.
      {"image-byte-garbled", onSiteCard(Fault::Garble().atRequest(6)), zv::rcDeviceFailed, 3},
      {"image-block-number-garbled", onSiteCard(Fault::Garble(2).atRequest(5)), zv::rcDeviceFailed,
       3},
      {"trailer-key-b-garbled", onSiteCard(Fault::Garble().atRequest(7)), zv::rcDeviceFailed, 3},
      {"trailer-key-a-garbled", onSiteCard(Fault::Garble(3).atRequest(7)), zv::rcDeviceFailed, 3},
      // The trailer's block number 2F arrives as 2E.
      {"trailer-sent-to-an-image-block", onSiteCard(Fault::Garble(2).atRequest(7)),
       zv::rcDeviceFailed, 3},
  };
  zv::TCard &card = Open();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    // The order matters: the last row's fault goes first, then setup may set a new one, and the
    // requests are cleared after that so that the count covers this write alone.
    sim().clearFaults();
    r.setup();
    ClearRequests();
    const int beeps = sim().beepCount();
    GuestCard(card);
    EXPECT_EQ(card.WriteImage(1), r.code);
    EXPECT_EQ(RequestsOf(0x09).size(), r.blockWrites);
    EXPECT_EQ(sim().beepCount(), beeps);
  }
}

TEST_F(WriteImageTest, AModeOutsideZeroToTwoIsRefusedBeforeAnyRequest) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  GuestCard(card);
  EXPECT_THROW(card.WriteImage(3), zv::Failure);
  EXPECT_THROW(card.WriteImage(255), zv::Failure);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(WriteImageTest, EraseCardLaysTheErasedPatternUnderTheSiteKey) {
  sim().placeCard(SiteCard(CardKind::Classic4K));
  zv::TCard &card = Open();
  GuestCard(card);
  // Type 12 written in mode 1 leaves the transport key A, so finding kSiteKeyA after the erase
  // shows that EraseCard rewrote the trailer as well.
  card.CardType = 12;
  card.BuildImage();
  ASSERT_EQ(card.WriteImage(1), zv::rcOk);
  ASSERT_EQ(card.ReadImage(), zv::rcOk);

  EXPECT_EQ(card.EraseCard(), zv::rcOk);
  EXPECT_EQ(card.CardType, 0);
  const std::array<Block, 2> erased = zv::sim::ErasedImage();
  EXPECT_EQ(sim().card()->block(45), erased[0]);
  EXPECT_EQ(sim().card()->block(46), erased[1]);
  EXPECT_EQ(sim().card()->keyA(kSector), kSiteKeyA);
  EXPECT_EQ(card.ReadImage(), zv::rcNewCard);
  EXPECT_EQ(card.ImageHex, "FF0000" + std::string(26, 'F') + "00000000" + std::string(24, 'F'));
}

TEST_F(WriteImageTest, ALinkFaultPropagates) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  GuestCard(card);
  // The link is closed under a working engine, and the exception's type is left open; an engine
  // built without a link must give zv::Failure.
  Link().Close();
  EXPECT_ANY_THROW(card.WriteImage(1));
  CloseLink();
  zv::TCard detached(zv::State().settings);
  GuestCard(detached);
  EXPECT_THROW(detached.WriteImage(1), zv::Failure);
}

}  // namespace
}  // namespace zvtest
