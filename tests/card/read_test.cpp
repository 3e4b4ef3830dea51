// ReadImage against simulated cards: every result code, the protected-block
// check, and the requests it sends.
#include <functional>
#include <string>

#include "card_sim_test.h"

namespace zvtest {
namespace {

using zv::sim::Card;
using zv::sim::CardKind;
using zv::sim::Fault;
using zv::sim::ProtectedBlock;
using zv::sim::Uid;

const std::string kErasedHex = "FF0000" + std::string(26, 'F') + "00000000" + std::string(24, 'F');

class ReadImageTest : public CardEngineTest {
 protected:
  // The site card with its protected block made from other serial bytes or
  // another encoder identity.
  Card CardProtectedAs(const Uid &uid, const Uid &plainUid, uint8_t encoderId) {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = uid;
    Card card = Card::Mint(options);
    card.setBlock(kSector * 4, ProtectedBlock(plainUid, encoderId, zv::kDefaultCardCheckKey));
    return card;
  }
};

TEST_F(ReadImageTest, GivesEveryResultCode) {
  constexpr uint8_t kId = zv::sim::kDefaultEncoderId1;
  struct Row {
    const char *id;
    std::function<void()> setup;
    uint8_t code;
  } rows[] = {
      {"no-card", [] {}, zv::rcNoCard},
      {"factory-card-refuses-key-b",
       [&] { sim().placeCard(Card::Blank(CardKind::Classic1K, kUid)); }, zv::rcAuthFailed},
      // A key B that the access conditions make readable authenticates, as
      // on a real card, and then every read is refused: the read fails as a
      // refused authentication does.
      {"readable-key-b",
       [&] {
         Card card = SiteCard(CardKind::Classic1K);
         card.setTrailer(kSector, zv::sim::kTransportKey, zv::sim::kTransportAccess,
                         kBuiltInSystemKeyB);
         sim().placeCard(card);
       },
       zv::rcAuthFailed},
      {"authentication-refused",
       [&] {
         sim().placeCard(SiteCard(CardKind::Classic1K));
         sim().injectFault(Fault::RefuseAuth());
       },
       zv::rcAuthFailed},
      {"foreign-card",
       [&] {
         sim().placeCard(CardProtectedAs(kUid, {0x9C, 0x21, 0x05, 0xE8}, kId));
       },
       zv::rcForeignCard},
      {"foreign-card-of-another-encoder",
       [&] {
         sim().placeCard(CardProtectedAs(kUid, {1, 2, 3, 4}, 0x77));
       },
       zv::rcForeignCard},
      {"other-encoder", [&] { sim().placeCard(CardProtectedAs(kUid, kUid, 0x77)); },
       zv::rcOtherEncoder},
      {"blank-card", [&] { sim().placeCard(SiteCard(CardKind::Classic1K)); }, zv::rcNewCard},
      {"blank-4k-card", [&] { sim().placeCard(SiteCard(CardKind::Classic4K)); }, zv::rcNewCard},
      {"issued-card", [&] { sim().placeCard(DataCard(CardKind::Classic1K, 0)); }, zv::rcOk},
      // Request-all, anticollision, select and authenticate pass; the reply
      // of the protected block is lost: without the installation check the
      // read fails, so a foreign card is never taken for a blank one.
      {"protected-block-unreadable",
       [&] {
         sim().placeCard(CardProtectedAs(kUid, {1, 2, 3, 4}, 0x77));
         sim().injectFault({.kind = Fault::Kind::DropReply, .after = 4, .times = 1});
       },
       zv::rcDeviceFailed},

      {"short-text-against-other-serial",
       [&] {
         sim().placeCard(CardProtectedAs({0x41, 0x42, 0x43, 0x44}, {0x41, 0x42, 0, 0}, 0));
       },
       zv::rcForeignCard},
      // "AB" padded with NULs matches the serial 41 42 00 00; the missing
      // fifth character is a NUL, not the encoder's identity 1.
      {"short-text-padded-with-nul",
       [&] {
         sim().placeCard(CardProtectedAs({0x41, 0x42, 0, 0}, {0x41, 0x42, 0, 0}, 0));
       },
       zv::rcOtherEncoder},
      {"empty-text",
       [&] {
         sim().placeCard(CardProtectedAs(kUid, {0, 0, 0, 0}, 0));
       },
       zv::rcDeviceFailed},
      // Anticollision unanswered: no serial to compare with.
      {"no-serial-number",
       [&] {
         sim().placeCard(SiteCard(CardKind::Classic1K));
         sim().injectFault({.kind = Fault::Kind::DropReply, .after = 1, .times = 1});
       },
       zv::rcDeviceFailed},
  };
  Open();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    sim().clearFaults();
    sim().removeCard();
    r.setup();
    zv::TCard card(zv::State().settings, &Link());
    EXPECT_EQ(card.ReadImage(), r.code);
  }
}

TEST_F(ReadImageTest, ReadsTheImageOfASiteCard) {
  Card placed = DataCard(CardKind::Classic1K, 7);
  zv::sim::Block second = placed.block(46);
  second[14] = 0xA5;
  placed.setBlock(46, second);
  SetCheckByte(placed);
  second = placed.block(46);
  sim().placeCard(placed);
  zv::TCard &card = Open();
  ASSERT_EQ(card.ReadImage(), zv::rcOk);
  const zv::sim::Block first = placed.block(45);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), card.Image.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), card.Image.begin() + 16));
  EXPECT_EQ(card.ImageHex, "800000" + std::string(26, 'F') + "00000000" + std::string(12, 'F') +
                               "07" + std::string(6, 'F') + "A522");
  EXPECT_EQ(card.CardNumber, 0x9C2105E7);
  EXPECT_EQ(card.SerialText, std::string("\x9C\x21\x05\xE7", 4));
  EXPECT_EQ(Requests(), (std::vector<Frame>{{0x02, 0x02, 0x52},
                                            {0x01, 0x03},
                                            {0x01, 0x04},
                                            {0x04, 0x05, 0x61, 0x0B, 0x2C},
                                            {0x02, 0x08, 0x2C},
                                            {0x02, 0x08, 0x2D},
                                            {0x02, 0x08, 0x2E}}));
}

TEST_F(ReadImageTest, ABlankCardFillsImageHexWithTheErasedPattern) {
  sim().placeCard(SiteCard(CardKind::Classic4K));
  zv::TCard &card = Open();
  EXPECT_EQ(card.ReadImage(), zv::rcNewCard);
  EXPECT_EQ(card.ImageHex, kErasedHex);
  EXPECT_EQ(card.ImageHex.size(), 64u);
}

TEST_F(ReadImageTest, UsesTheConfiguredSector) {
  WriteSysIni("", "", 5);
  sim().placeCard(SiteCard(CardKind::Classic1K, 5));
  zv::TCard &card = Open();
  EXPECT_EQ(card.ReadImage(), zv::rcNewCard);
  EXPECT_EQ(RequestsOf(0x05), (std::vector<Frame>{{0x04, 0x05, 0x61, 0x05, 0x14}}));
  EXPECT_EQ(BlocksRead(), (std::vector<int>{20, 21, 22}));
}

TEST_F(ReadImageTest, UsesTheCardCheckKeySetting) {
  WriteSysIni("", "[keys]\ncard_check_key=Other1\n");
  zv::sim::MintOptions options = MintOptionsForThisSite();
  options.uid = kUid;
  options.cardCheckKey = "Other1";
  sim().placeCard(Card::Mint(options));
  zv::TCard &card = Open();
  EXPECT_EQ(card.ReadImage(), zv::rcNewCard);
  sim().placeCard(SiteCard(CardKind::Classic1K));  // made with the built-in key
  EXPECT_EQ(card.ReadImage(), zv::rcForeignCard);
}

TEST_F(ReadImageTest, AnUnansweredImageReadFailsTheReadAndKeepsTheOldText) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  card.ImageHex = "old";
  card.Image.fill(0x11);
  // Select (3), authenticate, protected block and first image block pass.
  sim().injectFault({.kind = Fault::Kind::DropReply, .after = 6, .times = 1});
  EXPECT_EQ(card.ReadImage(), zv::rcDeviceFailed);
  EXPECT_EQ(card.ImageHex, "old");
  EXPECT_EQ(card.Byte(1), 0xFF);
  EXPECT_EQ(card.Byte(17), 0x11);
}

// An image whose check byte is wrong is read once more: a reply damaged on
// the line gives way to the card's bytes, and a torn card reads as it is.
TEST_F(ReadImageTest, AnImageThatDoesNotCheckIsReadTwice) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  // Image byte 1 of the first image read arrives as 00 instead of FF.
  sim().injectFault(Fault::Corrupt().atRequest(6));
  EXPECT_EQ(card.ReadImage(), zv::rcNewCard);
  EXPECT_EQ(card.ImageHex, kErasedHex);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{44, 45, 46, 45, 46}));

  Card torn = DataCard(CardKind::Classic1K, 0);
  zv::sim::Block second = torn.block(46);
  second[3] ^= 0x40;  // byte 20 left from an earlier image
  torn.setBlock(46, second);
  sim().placeCard(torn);
  ClearRequests();
  EXPECT_EQ(card.ReadImage(), zv::rcOk);
  EXPECT_FALSE(card.ImageChecks());
  EXPECT_EQ(card.Byte(20), second[3]);
  EXPECT_EQ(BlocksRead(), (std::vector<int>{44, 45, 46, 45, 46}));
}

TEST_F(ReadImageTest, LinkFailuresGiveDeviceFailed) {
  sim().placeCard(SiteCard(CardKind::Classic1K));
  zv::TCard &card = Open();
  Link().Close();
  EXPECT_EQ(card.ReadImage(), zv::rcDeviceFailed);
  CloseLink();
  zv::TCard detached(zv::State().settings);
  EXPECT_EQ(detached.ReadImage(), zv::rcDeviceFailed);
}

}  // namespace
}  // namespace zvtest
