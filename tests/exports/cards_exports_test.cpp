// The card exports through the C ABI, as a front-desk host calls them,
// against the simulated encoder: reading, issuing, cancelling, lock data and
// the site-key restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zomvara.h"
#include "zv_sim_fixture.h"

namespace {

using zvtest::Gb;
using zvtest::Hex;
using zvtest::ReadFile;
using Image = std::array<uint8_t, 32>;

// The expected values use these bytes by position. Bytes 2 and 3 (22 33) go into image bytes 30
// and 31, and the first three, taken twice, make key A of the card sector: 11 22 33 11 22 33.
constexpr std::array<uint8_t, 4> kSiteKey = {0x11, 0x22, 0x33, 0x44};
// Read as one big-endian number, the top bit is set, so the expected decimal texts also show that
// the serial is treated as unsigned. The hex exports give the same card as ABCDEF12.
constexpr zv::sim::Uid kGuestUid = {0xAB, 0xCD, 0xEF, 0x12};  // 2882400018
constexpr zv::sim::Uid kSummaryUid = {0x9A, 0xBC, 0xDE, 0xF0};
// A sector has four blocks, so sector 11 runs from block 44 to 47. The 32-byte image takes 45 and
// 46, and the sector trailer with the keys is 47.
constexpr int kImageBlock = 45;  // sector 11

// Check-in 6 May 2024 12:30, check-out 7 May 2024 12:00.
constexpr uint8_t kIn[] = {24, 5, 6, 12, 30};
// Times are stored as plain binary bytes with a two-digit year, so this one appears on the card as
// 18 05 07 0C 00.
constexpr uint8_t kOut[] = {24, 5, 7, 12, 0};

// An image of this system: bytes 1-2, the times, and the place bytes 13-17.
Image CardImageOf(uint8_t byte1, uint8_t byte2, std::array<uint8_t, 5> place,
                  const uint8_t (&in)[5] = kIn, const uint8_t (&out)[5] = kOut) {
  // Starting from zero matters twice: bytes 18-29 are not set below and must read 00, and the
  // check byte is built up by XOR from 0.
  Image image{};
  image[0] = byte1;
  image[1] = byte2;
  std::copy(std::begin(in), std::end(in), image.begin() + 2);
  std::copy(std::begin(out), std::end(out), image.begin() + 7);
  std::copy(place.begin(), place.end(), image.begin() + 12);
  // The key bytes must be in place before the check byte is worked out, because it covers them
  // too.
  image[29] = kSiteKey[1];
  image[30] = kSiteKey[2];
  // The check byte is the XOR of the 31 bytes before it. For the default guest image the equal
  // date bytes cancel out: 06^07 is 01, with 1E it is 1F, the room 1^2^3 adds 0, and 22^33 is 11,
  // so the check byte is 0E.
  for (int i = 0; i < 31; ++i) image[31] ^= image[static_cast<size_t>(i)];
  return image;
}

// Both leading bytes are 0, which reads back as type T0 with L0. The two place bytes after the
// room stay 0.
Image GuestImage(uint8_t building = 1, uint8_t floor = 2, uint8_t room = 3) {
  return CardImageOf(0x00, 0x00, {building, floor, room, 0, 0});
}

// A null pointer gives an empty text, so a reply that was never set can be compared too. The cast
// keeps one byte of each character, which is enough for the ASCII replies compared here.
std::string Narrow(const char16_t *text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// With the blanks gone each image byte is two digits, 64 in all, so byte n (from 0) starts at
// digit 2n. The tests use digit 58 to reach the last three bytes.
std::string HexDigits(const Image &image) {
  std::string hex = Hex(image);
  std::erase(hex, ' ');
  return hex;
}

// Image bytes 1-29 as `bytes1to29`, then site key bytes 2 and 3 and the
// check byte, as every write of a card that is not blank leaves them.
void ExpectWritten(const Image &image, std::string_view bytes1to29) {
  EXPECT_EQ(Hex(std::span(image).first(29)), bytes1to29);
  EXPECT_EQ(image[29], kSiteKey[1]);
  EXPECT_EQ(image[30], kSiteKey[2]);
  // The check is recomputed from the card's own bytes and not from the expected text, so one
  // helper serves every card type.
  uint8_t check = 0;
  for (size_t i = 0; i < 31; ++i) check ^= image[i];
  EXPECT_EQ(image[31], check);
}

// One call of the message handler. The texts are copied into strings, so a test can look at them
// after the export has returned.
struct Message {
  std::string text, caption;
  int icon;
};

// Fixture for the card exports: a simulated encoder, a known site key, loaded settings and a
// recorder for messages. A test lays a card with one of the Place helpers, calls exports through
// the C ABI, and then looks at the card's bytes, the beeps, the messages and the requests sent.
class CardExports : public zvtest::SimulatedEncoderTest {
 protected:
  // The site key and the message handler are in place before initconnect runs. A failed assertion
  // here keeps the test body from running at all.
  void SetUp() override {
    SimulatedEncoderTest::SetUp();
    StoreSiteKey(kSiteKey);
    zv_SetMessageHandler(&CardExports::RecordMessage, this);
    // This export reports success with 1, while the card exports and the port exports report it
    // with 0.
    ASSERT_EQ(initconnect(), 1);
  }

  // The link is closed first, since a test may end while holding it. The handler must be taken out
  // before the fixture goes, because its context is a pointer to the fixture.
  void TearDown() override {
    ClosePort();
    zv_SetMessageHandler(nullptr, nullptr);
    SimulatedEncoderTest::TearDown();
  }

  // The handler is a plain C callback, so it is static and finds its fixture through the context
  // given at registration.
  static void RecordMessage(const char *text, const char *caption, int icon, void *context) {
    static_cast<CardExports *>(context)->messages_.push_back({text, caption, icon});
  }

  // As the desk's day begins: an open-work-close export loads the sector's
  // keys into the encoder; then the host opens the link for the
  // link-holding exports.
  void OpenHolding() {
    // A failed assertion here leaves this helper but not the calling test, which goes on and then
    // sees code 4 from the link-holding exports.
    ASSERT_EQ(OpenPort(), 0);
    ClosePort();
    ASSERT_EQ(pbOpenPort(), 0);
  }

  // A card of this site with `image` in its card sector, on the encoder.
  void PlaceCard(const Image &image, const zv::sim::Uid &uid = kGuestUid,
                 bool allSectorsKeyed = false) {
    // The image is put straight into the card's blocks without going through an export, so a test
    // can lay down contents that no export would write, such as a check-in on 30 February.
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = uid;
    options.keyAllSectors = allSectorsKeyed;
    zv::sim::Card card = zv::sim::Card::Mint(options);
    zv::sim::Block first{}, second{};
    std::copy_n(image.begin(), 16, first.begin());
    std::copy_n(image.begin() + 16, 16, second.begin());
    card.setBlock(kImageBlock, first);
    card.setBlock(kImageBlock + 1, second);
    sim().placeCard(card);
  }

  void PlaceBlankCard(const zv::sim::Uid &uid = kGuestUid) { PlaceSiteCard(uid); }

  // Blank cards of another installation and of another encoder.
  void PlaceForeignCard() {
    // Minted like a card of this site except for the card check key. The exports report such a
    // card with code 2.
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = kGuestUid;
    options.cardCheckKey = "ELSEWHR";
    sim().placeCard(zv::sim::Card::Mint(options));
  }
  void PlaceOtherEncoderCard() {
    zv::sim::MintOptions options = MintOptionsForThisSite();
    options.uid = kGuestUid;
    // One more than the simulator's own id, wrapping from 255 to 0, so it differs from that id
    // whatever its value. The exports report such a card with code 5.
    options.encoderId = static_cast<uint8_t>(sim().identity()[0] + 1);
    sim().placeCard(zv::sim::Card::Mint(options));
  }

  // Needs a card on the encoder. After a fault has removed the card, a test must lay it back
  // before calling this.
  Image CardImage() const {
    const zv::sim::Card card = *const_cast<CardExports *>(this)->sim().card();
    Image image{};
    const zv::sim::Block first = card.block(kImageBlock);
    const zv::sim::Block second = card.block(kImageBlock + 1);
    std::copy(first.begin(), first.end(), image.begin());
    std::copy(second.begin(), second.end(), image.begin() + 16);
    return image;
  }

  // The card as it lies now, every block: what "nothing written" compares.
  std::vector<uint8_t> CardBytes() { return sim().card()->bytes(); }

  // Collects over the whole test. A test that checks the messages of several calls clears it
  // before each of them.
  std::vector<Message> messages_;
};

// --- reading ------------------------------------------------------------

TEST_F(CardExports, ReadCardGivesTheReadReply) {
  PlaceCard(GuestImage(), kGuestUid);
  char16_t *reply = reinterpret_cast<char16_t *>(uintptr_t{1});
  ASSERT_EQ(ReadCard(&reply), 0);
  ASSERT_NE(reply, nullptr);
  const std::string expected =
      "{type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:30\",\"2024-05-07 "
      "12:00\",\"2882400018\"}";
  EXPECT_EQ(Narrow(reply), expected);
  uint32_t byteCount = 0;
  // The reply is laid out like a BSTR: the four bytes before the first character hold the length
  // in bytes, without the terminator and at two bytes a character.
  std::memcpy(&byteCount, reinterpret_cast<const char *>(reply) - 4, 4);
  EXPECT_EQ(byteCount, expected.size() * 2);
  zv_FreeWideString(reply);

  // The chain number comes from sys.ini as it stands at the call.
  WriteSysIni("chainNo=88776655");
  ASSERT_EQ(ReadCard(&reply), 0);
  // The first 28 characters run up to the opening quote of the room, so the comparison covers the
  // chain number and leaves the rest out.
  EXPECT_EQ(Narrow(reply).substr(0, 28), "{type:1,chainNo:\"88776655\",\"");
  zv_FreeWideString(reply);

  // The output pointer is optional here: the card is still read and its code returned. Other
  // exports refuse a null output, such as Get_CardNum with 10.
  EXPECT_EQ(ReadCard(nullptr), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, ReadCard2AndPbReadCardGiveTheTexts) {
  // A room with a one-digit and a three-digit part shows the padding: 12-3-105 becomes 012003105,
  // followed by two ten-digit times.
  PlaceCard(CardImageOf(0x00, 0x00, {12, 3, 105, 0, 0}), kGuestUid);
  OpenHolding();
  const char *room = nullptr;
  const char *number = nullptr;
  ASSERT_EQ(ReadCard2(&room, &number), 0);
  EXPECT_STREQ(room, "01200310524050612302405071200");
  EXPECT_STREQ(number, "ABCDEF12");

  char roomBuffer[40];
  char numberBuffer[16];
  // The filler shows how far each text was written, and on a refused read that nothing was
  // written.
  std::memset(roomBuffer, '#', sizeof roomBuffer);
  std::memset(numberBuffer, '#', sizeof numberBuffer);
  ASSERT_EQ(pbReadCard(roomBuffer, numberBuffer), 0);
  EXPECT_STREQ(roomBuffer, "01200310524050612302405071200");
  // Nine room digits and twice ten time digits make 29 characters. The terminator is at index 29,
  // so index 30 must still hold the filler.
  EXPECT_EQ(roomBuffer[30], '#');
  EXPECT_STREQ(numberBuffer, "ABCDEF12");
  EXPECT_EQ(numberBuffer[9], '#');

  // A blank card gives the number only.
  PlaceBlankCard({0x00, 0x00, 0x0A, 0x0B});
  const char *untouched = "untouched";
  room = untouched;
  ASSERT_EQ(ReadCard2(&room, &number), 7);
  // This compares the pointers, not the texts: on a blank card the room output must not be
  // assigned at all, while the number is.
  EXPECT_EQ(room, untouched);
  EXPECT_STREQ(number, "00000A0B");
  std::memset(roomBuffer, '#', sizeof roomBuffer);
  ASSERT_EQ(pbReadCard(roomBuffer, numberBuffer), 7);
  EXPECT_EQ(roomBuffer[0], '#');
  EXPECT_STREQ(numberBuffer, "00000A0B");

  // The link is open here, so neither code comes from a closed port. A null output is 10 from
  // ReadCard2 but 4 from pbReadCard, which has its own code for failures of this kind.
  EXPECT_EQ(ReadCard2(nullptr, &number), 10);
  EXPECT_EQ(pbReadCard(roomBuffer, nullptr), 4);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, AnImpossibleDateFailsEveryReader) {
  // 30 February.
  const uint8_t in[] = {24, 2, 30, 12, 0};
  PlaceCard(CardImageOf(0x00, 0x00, {1, 2, 3, 0, 0}, in), kGuestUid);
  char16_t *reply = nullptr;
  EXPECT_EQ(ReadCard(&reply), 10);
  EXPECT_EQ(reply, nullptr);
  // The bad date must be found before any output is made, hence no file is left behind.
  EXPECT_EQ(GetCardInfo(), 10);
  EXPECT_FALSE(zvtest::FileExists("GetCardInfo.ini"));
  EXPECT_EQ(CancelCard(), 0);  // the erase does not parse the card
  // The cancel above erased the card, so the bad image is laid again for the link-holding readers.
  PlaceCard(CardImageOf(0x00, 0x00, {1, 2, 3, 0, 0}, in), kGuestUid);

  OpenHolding();
  const char *untouched = "untouched";
  const char *room = untouched;
  const char *number = untouched;
  EXPECT_EQ(ReadCard2(&room, &number), 10);
  EXPECT_EQ(room, untouched);
  EXPECT_EQ(number, untouched);
  char summary[64] = "#";
  EXPECT_EQ(ReadData(summary), 10);
  EXPECT_STREQ(summary, "#");
  EXPECT_TRUE(messages_.empty());

  char roomBuffer[40] = "#";
  char numberBuffer[16] = "#";
  // The same card gives 10 from ReadCard2 without a message. pbReadCard turns it into 4 and shows
  // one message, and both buffers keep their contents.
  EXPECT_EQ(pbReadCard(roomBuffer, numberBuffer), 4);
  EXPECT_STREQ(roomBuffer, "#");
  EXPECT_STREQ(numberBuffer, "#");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, Gb("读卡错误"));
  EXPECT_EQ(messages_[0].caption, Gb("提示"));
}

TEST_F(CardExports, GetCardInfoWritesTheFileAfterAGoodRead) {
  // The file gives the name of card type 0 in its section [0]. GetCardInfo writes that name out as
  // Card_type.
  zvtest::WriteFile(workdir_.systemDir() / "SetCard.ini", "[0]\ncard_name=" + Gb("客人卡") + "\n");
  zvtest::WriteFile("GetCardInfo.ini", "[host]\nkeep=1\n[info]\nRoomNo=old\n");
  PlaceBlankCard();
  EXPECT_EQ(GetCardInfo(), 7);
  // A read that does not succeed leaves the earlier file byte for byte as it was, so the host must
  // look at the code before it trusts the contents.
  EXPECT_EQ(ReadFile("GetCardInfo.ini"), "[host]\nkeep=1\n[info]\nRoomNo=old\n");
  EXPECT_EQ(sim().beepCount(), 0);

  PlaceCard(CardImageOf(0x00, 0x00, {12, 3, 105, 0, 0}), kGuestUid);
  EXPECT_EQ(GetCardInfo(), 0);
  // RoomNo is replaced in place, missing keys are added after it and the host's own section is
  // kept. The room is written without padding here, as 12-3-105.
  EXPECT_EQ(ReadFile("GetCardInfo.ini"),
            "[host]\nkeep=1\n[info]\nRoomNo=12-3-105\nCard_type=" + Gb("客人卡") +
                "\nCheck_in=2405061230\nCheck_out=2405071200\nCard_Number=2882400018\n");
  EXPECT_EQ(sim().beepCount(), 1);

  // A file that cannot be written is a failure, and closes the link.
  std::filesystem::remove("GetCardInfo.ini");
  // A directory under the file's name makes the write fail whatever rights the test runs with.
  std::filesystem::create_directory("GetCardInfo.ini");
  EXPECT_EQ(GetCardInfo(), 10);
  // The count stays at 1, from the good read before: the beep comes only when the file has been
  // written.
  EXPECT_EQ(sim().beepCount(), 1);
  char buffer[64];
  // 4 is what a link-holding export gives without an open link, so this shows that the failed call
  // did not leave the port open.
  EXPECT_EQ(ReadData(buffer), 4);
}

TEST_F(CardExports, GetCardNoReportsTheLastCardWhenNoneAnswers) {
  OpenHolding();
  char number[16];
  // Before any card has been seen the remembered number is zero, and it is written as four digits.
  EXPECT_EQ(GetCardNo(number), 1);
  EXPECT_STREQ(number, "0000");
  // This export uses at least four hex digits and drops leading zeros beyond that: 00001234 gives
  // 1234. ReadCard2 gives eight digits for a small number, such as 00000A0B.
  PlaceCard(GuestImage(), {0x00, 0x00, 0x12, 0x34});
  EXPECT_EQ(GetCardNo(number), 0);
  EXPECT_STREQ(number, "1234");
  PlaceCard(GuestImage(), kGuestUid);
  EXPECT_EQ(GetCardNo(number), 0);
  EXPECT_STREQ(number, "ABCDEF12");
  sim().removeCard();
  // The code says that no card answered, yet the buffer gets the number of the card seen before. A
  // host must not take the text as proof that a card is there.
  EXPECT_EQ(GetCardNo(number), 1);
  EXPECT_STREQ(number, "ABCDEF12");
  EXPECT_EQ(GetCardNo(nullptr), 10);
}

TEST_F(CardExports, GetCardNumStoresTheNumberOnlyForAGoodRead) {
  int64_t number = -1;
  // This serial lies above the largest signed 32-bit value, so it would come out negative if it
  // were widened from a signed number.
  PlaceCard(GuestImage(), {0x80, 0x00, 0x00, 0x01});
  EXPECT_EQ(Get_CardNum(&number), 0);
  EXPECT_EQ(number, 2147483649);
  EXPECT_EQ(sim().beepCount(), 1);
  PlaceBlankCard();
  EXPECT_EQ(Get_CardNum(&number), 7);
  // A read that fails stores 0 instead of leaving the old value, also when the number of a blank
  // card could be read.
  EXPECT_EQ(number, 0);
  number = -1;
  sim().removeCard();
  EXPECT_EQ(Get_CardNum(&number), 1);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(Get_CardNum(nullptr), 10);
  EXPECT_EQ(sim().beepCount(), 1);
}

TEST(Testpchar, FillsExactly1465Bytes) {
  std::vector<char> buffer(1500, '#');
  // The return value is 4 for a filled buffer and for a null pointer alike, so it does not tell
  // the two apart.
  EXPECT_EQ(testpchar(buffer.data()), 4);
  EXPECT_EQ(std::string(buffer.data()), std::string(1464, 'f'));
  // 1464 letters and the terminator make the 1465 bytes. The byte after them must stay as it was.
  EXPECT_EQ(buffer[1464], '\0');
  EXPECT_EQ(buffer[1465], '#');
  EXPECT_EQ(testpchar(nullptr), 4);
}

// --- every export and the cards it must not use --------------------------

struct CardCase {
  const char *name;
  std::function<void()> place;  // empty: no card
  // The export calls in Check are expected to pass this code on, apart from IssueData, which gives
  // 9.
  int32_t read;                 // the read's code
};

// Runs the exports against one card that they must refuse. Besides the codes, it checks that
// outputs, card, files, beeps and the stored site key are as they would be had nothing been
// called.
class CardsNotOfThisSite : public CardExports {
 protected:
  void Check(const CardCase &c) {
    SCOPED_TRACE(c.name);
    if (c.place) {
      c.place();
    } else {
      sim().removeCard();
    }
    // Taken before the first export runs, so one comparison at the end covers all the calls, the
    // cancel and the three issuing exports included.
    const std::vector<uint8_t> before = sim().card() ? CardBytes() : std::vector<uint8_t>{};
    const int32_t r = c.read;
    const int32_t notBlank = 9;  // IssueData writes blank cards only

    char16_t *wide = nullptr;
    char16_t *wide2 = nullptr;
    int64_t number = -1;
    EXPECT_EQ(ReadCard(&wide), r);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(GetCardInfo(), r);
    EXPECT_EQ(Get_CardNum(&number), r);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(CancelCard(), r);
    // The request is well formed, so the code must come from the card. A bad request would give 10
    // before the encoder is used.
    const std::u16string request =
        uR"([{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003000",)"
        uR"("beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"}])";
    EXPECT_EQ(IssueCard(request.c_str(), &wide, &wide2), r);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(wide2, nullptr);

    // The exports above open and close the link themselves. Those below need a link that is held
    // open.
    OpenHolding();
    const char *room = "untouched";
    const char *hex = "untouched";
    // Large enough for ReadRecord, which gets 4241 bytes in its own test.
    char buffer[4300] = "#";
    char buffer2[64] = "#";
    EXPECT_EQ(ReadCard2(&room, &hex), r);
    EXPECT_STREQ(room, "untouched");
    EXPECT_STREQ(hex, "untouched");
    EXPECT_EQ(pbReadCard(buffer, buffer2), r);
    EXPECT_STREQ(buffer, "#");
    EXPECT_STREQ(buffer2, "#");
    // This call may put the last card's number into the buffer even when it fails, so the buffer
    // is checked before it and not after.
    EXPECT_EQ(GetCardNo(buffer2), r);
    EXPECT_EQ(ReadData(buffer), r);
    EXPECT_STREQ(buffer, "#");
    EXPECT_EQ(ReadRecord(buffer), r);
    EXPECT_EQ(Restore(), r);
    EXPECT_EQ(IssueCard2("00100200324050612002405071200", 0), r);
    EXPECT_EQ(IssueData("T0|R1-2-3", buffer2), notBlank);
    ClosePort();

    if (sim().card()) {
      EXPECT_EQ(CardBytes(), before) << "the card was written";
    }
    EXPECT_EQ(sim().beepCount(), 0);
    EXPECT_FALSE(zvtest::FileExists("GetCardInfo.ini"));
    EXPECT_TRUE(messages_.empty());
    // Restore ran above and must not have taken a key from a card that is not of this site.
    EXPECT_EQ(StoredSiteKey(), kSiteKey);
  }
};

TEST_F(CardsNotOfThisSite, ForeignCard) {
  Check({"foreign", [this] { PlaceForeignCard(); }, 2});
}

TEST_F(CardsNotOfThisSite, CardOfAnotherEncoder) {
  Check({"other encoder", [this] { PlaceOtherEncoderCard(); }, 5});
}

// The null becomes an empty function, which Check takes as the order to clear the encoder.
TEST_F(CardsNotOfThisSite, NoCard) { Check({"no card", nullptr, 1}); }

TEST_F(CardExports, BlankCardIsReadAsNew) {
  PlaceBlankCard();
  // Covers every block of the card, so the cancel, which answers 7 here, is also shown to write
  // nothing to a card that is blank already.
  const std::vector<uint8_t> before = CardBytes();
  char16_t *reply = nullptr;
  int64_t number = -1;
  EXPECT_EQ(ReadCard(&reply), 7);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(GetCardInfo(), 7);
  EXPECT_EQ(Get_CardNum(&number), 7);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(CancelCard(), 7);
  OpenHolding();
  char buffer[4300] = "#";
  EXPECT_EQ(ReadData(buffer), 7);
  EXPECT_STREQ(buffer, "#");
  EXPECT_EQ(ReadRecord(buffer), 7);
  EXPECT_EQ(Restore(), 7);
  EXPECT_EQ(CardBytes(), before);
  EXPECT_EQ(sim().beepCount(), 0);
  EXPECT_FALSE(zvtest::FileExists("GetCardInfo.ini"));
}

TEST_F(CardExports, LinkHoldingExportsNeedAnOpenLink) {
  PlaceCard(GuestImage(), kGuestUid);
  const char *room = "untouched";
  const char *hex = "untouched";
  char buffer[4300] = "#";
  char buffer2[64] = "#";
  EXPECT_EQ(ReadCard2(&room, &hex), 4);
  EXPECT_EQ(pbReadCard(buffer, buffer2), 4);
  EXPECT_EQ(GetCardNo(buffer2), 4);
  EXPECT_EQ(ReadData(buffer), 4);
  EXPECT_EQ(ReadRecord(buffer), 4);
  EXPECT_EQ(Restore(), 4);
  EXPECT_EQ(IssueCard2("00100200324050612002405071200", 0), 4);
  EXPECT_EQ(IssueData("T0|R1-2-3", buffer2), 4);
  EXPECT_STREQ(room, "untouched");
  EXPECT_STREQ(hex, "untouched");
  EXPECT_STREQ(buffer, "#");
  EXPECT_STREQ(buffer2, "#");
  // The missing link is noticed before anything is sent, so the 4 does not depend on the card
  // lying there.
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(messages_.empty());

  // And after the host closed it again.
  OpenHolding();
  ClosePort();
  // Opening the link has traffic of its own, which would otherwise be counted against the two
  // calls below.
  ClearRequests();
  EXPECT_EQ(ReadData(buffer), 4);
  EXPECT_EQ(Restore(), 4);
  EXPECT_TRUE(Requests().empty());
}

// --- issuing --------------------------------------------------------------

std::u16string IssueRequestText(int category, int issueType, std::string_view roomNo) {
  // The check-in has seconds and the check-out has none, and both forms are accepted. The image
  // holds minutes at the finest, so 12:30:45 is stored as 12:30.
  const std::string json = R"([{"amount":1,"category":)" + std::to_string(category) +
                           R"(,"type":1,"issueType":)" + std::to_string(issueType) +
                           R"(,"roomNo":")" + std::string(roomNo) +
                           R"(","beginTime":"2024-05-06 12:30:45","endTime":"2024-05-07 12:00",)"
                           R"("chainNo":"12345678"}])";
  return {json.begin(), json.end()};
}

TEST_F(CardExports, IssueCardImageOnlyUsesTheMaskAndNoEncoder) {
  char16_t *number = nullptr;
  char16_t *data = nullptr;
  // Category 2 asks for the image without a card. Its room has a fourth group, 004, which becomes
  // place byte 4, and issue type 1 sets bit 7 of image byte 2.
  ASSERT_EQ(IssueCard(IssueRequestText(2, 1, "001002003004").c_str(), &number, &data), 0);
  Image image = CardImageOf(0x00, 0x80, {1, 2, 3, 4, 0});
  image[29] = image[30] = image[31] = 0;  // added only when a card is written
  // The mask is XORed onto each byte: 80 becomes BC, and the three trailing zeros become 3C3C3C.
  for (uint8_t &b : image) b ^= 0x3C;
  EXPECT_EQ(Narrow(data), HexDigits(image));
  EXPECT_EQ(Narrow(data).substr(58), "3C3C3C");
  const std::string numberText = Narrow(number);
  // No card is involved, so the number is made up: eight hex digits with a value below 999999999.
  // A written card reports its own serial in decimal instead.
  ASSERT_EQ(numberText.size(), 8u);
  EXPECT_EQ(numberText.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_LT(std::stoul(numberText, nullptr, 16), 999999999u);
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  EXPECT_TRUE(Requests().empty());

  // The mask is a setting, taken as last loaded.
  WriteSysIni("", "[keys]\nimage_mask=0x5A\n");
  ASSERT_EQ(initconnect(), 1);
  // The number output may be null, and the image is still returned.
  ASSERT_EQ(IssueCard(IssueRequestText(2, 0, "001002003004").c_str(), nullptr, &data), 0);
  EXPECT_EQ(Narrow(data).substr(0, 4), "5A5A");
  EXPECT_EQ(Narrow(data).substr(58), "5A5A5A");
  zv_FreeWideString(data);
}

TEST_F(CardExports, IssueCardWritesTheRequestOntoABlankCard) {
  PlaceBlankCard();
  char16_t *number = nullptr;
  char16_t *data = nullptr;
  ASSERT_EQ(IssueCard(IssueRequestText(1, 0, "001002003000").c_str(), &number, &data), 0);
  const Image written = CardImage();
  EXPECT_EQ(Hex(written), Hex(GuestImage()));
  // For a card that was written, the returned image is not masked and includes the site key bytes
  // and the check byte.
  EXPECT_EQ(Narrow(data), HexDigits(written));
  EXPECT_EQ(Narrow(number), "2882400018");
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  // Key A of the card sector is now the site key.
  EXPECT_EQ(sim().card()->keyA(11), (zv::sim::Key{0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
  EXPECT_EQ(sim().beepCount(), 1);

  char16_t *reply = nullptr;
  ASSERT_EQ(ReadCard(&reply), 0);
  EXPECT_EQ(Narrow(reply),
            "{type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:30\",\"2024-05-07 "
            "12:00\",\"2882400018\"}");
  zv_FreeWideString(reply);

  // A card that holds data is left as it is, and the call says so with 9:
  // 0 would send a new guest off with the previous guest's room.
  const std::vector<uint8_t> before = CardBytes();
  // Both texts were freed above. Cleared pointers show that the refused call hands out nothing
  // new.
  number = data = nullptr;
  EXPECT_EQ(IssueCard(IssueRequestText(1, 1, "009009009000").c_str(), &number, &data), 9);
  char why[256];
  EXPECT_EQ(zv_GetLastError(why, sizeof why), ZV_REASON_CARD);
  EXPECT_NE(std::string(why).find("already holds"), std::string::npos) << why;
  EXPECT_EQ(number, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(CardBytes(), before);
}

// A card taken away in the middle of its first block write is torn: the
// issue fails, and the torn card, laid back, is issued again (once it was
// taken for a card holding data: IssueCard gave 0 and left it torn).
TEST_F(CardExports, ACardTornAwayIsNotIssuedAndIssuingItAgainWritesIt) {
  PlaceBlankCard();
  // The fault leaves a first block of mixed contents and takes the card off the encoder, where it
  // can be picked up again as the removed card.
  sim().injectFault(zv::sim::Fault::TornWrite(zv::sim::Fault::Tear::Mixed));
  const std::u16string request = IssueRequestText(1, 0, "001002003000");
  EXPECT_EQ(IssueCard(request.c_str(), nullptr, nullptr), 1);  // the write refused
  ASSERT_FALSE(sim().card());
  ASSERT_TRUE(sim().removedCard());
  sim().placeCard(*sim().removedCard());
  // Makes sure that the tear really damaged the image. Without it the second issue would prove
  // nothing.
  EXPECT_NE(Hex(CardImage()), Hex(GuestImage()));
  ASSERT_EQ(IssueCard(request.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(Hex(CardImage()), Hex(GuestImage()));
}

TEST_F(CardExports, ACardTypeValueOutOfRangeNeverIssuesACardThatReadsBlank) {
  // 2147483647 once made image byte 1 FF: IssueCard gave 0 and the card read
  // as blank. The value falls back to 0, and the guest card reads as one.
  zvtest::WriteFile(workdir_.systemDir() / "SetCard.ini", "[0]\ncard_type=2147483647\n");
  PlaceBlankCard();
  ASSERT_EQ(IssueCard(IssueRequestText(1, 0, "001002003000").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(CardImage()[0], 0x00);
  char16_t *reply = nullptr;
  EXPECT_EQ(ReadCard(&reply), 0);
  zv_FreeWideString(reply);
}

TEST_F(CardExports, IssueCardRefusesBadRequestsBeforeTheEncoder) {
  PlaceBlankCard();
  const std::vector<uint8_t> before = CardBytes();
  // In order: an object where an array is expected, a request without amount, a room of three
  // groups where four are needed, for category 1 and again for category 2, and a text that is no
  // JSON.
  const std::u16string rows[] = {
      uR"({"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003000","beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"})",
      uR"([{"category":1,"type":1,"issueType":0,"roomNo":"001002003000","beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"1"}])",
      IssueRequestText(1, 0, "001002003"),
      IssueRequestText(2, 0, "001002003"),
      u"not json",
  };
  for (const std::u16string &request : rows) {
    // The outputs start as a non-null junk address, so the null checks below show that a refused
    // call clears them itself.
    char16_t *number = reinterpret_cast<char16_t *>(uintptr_t{1});
    char16_t *data = reinterpret_cast<char16_t *>(uintptr_t{1});
    EXPECT_EQ(IssueCard(request.c_str(), &number, &data), 10);
    EXPECT_EQ(number, nullptr);
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_EQ(IssueCard(nullptr, nullptr, nullptr), 10);
  EXPECT_EQ(CardBytes(), before);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CardExports, IssueCard2WritesTheRoomAndTimes) {
  PlaceBlankCard();
  OpenHolding();
  // The text is nine room digits, ten for the check-in and ten for the check-out. The literal is
  // split before the check-out.
  ASSERT_EQ(IssueCard2("0010020032405061200"
                       "2405071200",
                       0),
            0);
  // Status 33; bytes a guest card does not use keep the blank card's values.
  ExpectWritten(CardImage(),
                "00 21 18 05 06 0C 00 18 05 07 0C 00 01 02 03 00 00 00 00 00 FF FF FF FF FF FF FF "
                "FF FF");
  EXPECT_EQ(sim().beepCount(), 1);

  // A card of this system is written again; the flag sets bit 7 of byte 2.
  ASSERT_EQ(IssueCard2("0120031052405081430"
                       "2405091200"
                       "ignored",
                       1),
            0);
  char room[40];
  char number[16];
  ASSERT_EQ(pbReadCard(room, number), 0);
  EXPECT_STREQ(room, "01200310524050814302405091200");
  // Status 21 with bit 7 set: 21 + 80 = A1.
  EXPECT_EQ(CardImage()[1], 0xA1);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, IssueCard2RefusesForeignCardsAndBadTexts) {
  OpenHolding();
  PlaceForeignCard();
  std::vector<uint8_t> before = CardBytes();
  // A refusal because of the card gives the card's code and no message. The message below is for a
  // text that cannot be used.
  EXPECT_EQ(IssueCard2("0010020032405061200"
                       "2405071200",
                       0),
            2);
  EXPECT_EQ(CardBytes(), before);
  EXPECT_TRUE(messages_.empty());

  PlaceBlankCard();
  before = CardBytes();
  // In order: cut off within the check-in, a letter among the room digits, a check-in on 30
  // February, and an empty text.
  for (const char *text : {"00100200324050612",
                           "0010x2003"
                           "24050612002405071200",
                           "0010020032402301200"
                           "2405071200",
                           ""}) {
    SCOPED_TRACE(text);
    messages_.clear();
    EXPECT_EQ(IssueCard2(text, 0), 4);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, Gb("写卡错误,请检查输入参数是否正确"));
    EXPECT_EQ(messages_[0].caption, Gb("提示"));
  }
  messages_.clear();
  // A null text gives the same code as a bad one but shows no message.
  EXPECT_EQ(IssueCard2(nullptr, 0), 4);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(CardBytes(), before);
}

TEST_F(CardExports, IssueDataWritesEachCardType) {
  const std::string times = "18 05 06 0C 00 18 05 07 0C 00";
  const std::string zeros12 = "00 00 00 00 00 00 00 00 00 00 00 00";
  const std::string dates = "|D2405061200|O2405071200";
  struct Row {
    std::string command;
    std::string bytes1to29;
  };
  // The high digit of byte 1 is mostly the type, so T3 gives 30 and T12 gives C0. T15 shares 80
  // with T8, and T17 takes its type from a second T field, or 1 without one. L1 sets bit 7 of byte
  // 2: 08 becomes 88 for T8, but T15 leaves it out. T4 and T15 put their number into place byte 5.
  // S counts for T0 but is dropped for T5 and T8. Tags may be lower case, but a blank before T5
  // keeps it from counting, and the card gets type 0.
  const Row rows[] = {
      {"T0|R1-2-3" + dates, "00 00 " + times + " 01 02 03 00 00 " + zeros12},
      {"t0|r 1 - 2 - 3 |s4|l1" + dates, "00 80 " + times + " 01 02 03 04 00 " + zeros12},
      {" T5|R1-2-3   |x|" + dates, "00 00 " + times + " 01 02 03 00 00 " + zeros12},
      // Fields of blanks or control characters alone carry no tag: ignored.
      {"T0|R1-2-3| |\x01|\t" + dates, "00 00 " + times + " 01 02 03 00 00 " + zeros12},
      {"T1" + dates, "10 00 " + times + " 00 00 00 00 00 " + zeros12},
      {"T3|R5-6" + dates, "30 00 " + times + " 05 06 00 00 00 " + zeros12},
      {"T4|R7" + dates, "40 00 " + times + " 00 00 00 00 07 " + zeros12},
      {"T5|R9|S300" + dates, "50 00 " + times + " 09 00 00 00 00 " + zeros12},
      {"T8|R1-2-3|L1" + dates, "80 88 " + times + " 01 02 03 00 00 " + zeros12},
      {"T8|R4-5-6|S7" + dates, "80 08 " + times + " 04 05 06 00 00 " + zeros12},
      {"T10|D2405081200",
       "A0 00 18 05 08 0C 00 03 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"},
      {"T12" + dates, "C0 00 " + times + " 00 00 00 00 00 11 22 33 11 22 33 00 00 00 00 00 00"},
      {"T14|R1-2-3" + dates, "E0 00 " + times + " 01 02 03 00 00 " + zeros12},
      {"T15|R3|L1" + dates, "80 00 " + times + " 00 00 00 00 03 " + zeros12},
      {"T16" + dates, "F0 00 " + times + " 00 00 00 00 00 " + zeros12},
      {"T17|T2" + dates, "20 00 " + times + " 00 00 00 00 00 " + zeros12},
      {"T17" + dates, "10 00 " + times + " 00 00 00 00 00 " + zeros12},
  };
  OpenHolding();
  char number[16];
  for (const Row &row : rows) {
    SCOPED_TRACE(row.command);
    // Each row needs a fresh card, because IssueData refuses one that holds data.
    PlaceBlankCard();
    ASSERT_EQ(IssueData(row.command.c_str(), number), 0);
    EXPECT_STREQ(number, "ABCDEF12");
    ExpectWritten(CardImage(), row.bytes1to29);
    // A site-key card keeps the transport key A; every other card gets the site key.
    const zv::sim::Key keyA = row.command.starts_with("T12")
                                  ? zv::sim::Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}
                                  : zv::sim::Key{0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    EXPECT_EQ(sim().card()->keyA(11), keyA);
  }
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, IssueDataExampleAndItsReadBack) {
  PlaceBlankCard(kSummaryUid);
  OpenHolding();
  char number[16];
  ASSERT_EQ(IssueData("T0|R1-2-3|D2405061200|O2405071200", number), 0);
  EXPECT_STREQ(number, "9ABCDEF0");
  ExpectWritten(CardImage(),
                "00 00 18 05 06 0C 00 18 05 07 0C 00 01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 "
                "00 00");
  char summary[64];
  // The summary lists type, room, S, the serial after C, both times and the L flag, in this order
  // whatever the order of the command was.
  ASSERT_EQ(ReadData(summary), 0);
  EXPECT_STREQ(summary, "T0|R1-2-3|S0|C9ABCDEF0|D2405061200|O2405071200|L0");

  // The same on the issued card: 9, the number still reported, nothing written.
  const std::vector<uint8_t> before = CardBytes();
  std::strcpy(number, "#");
  EXPECT_EQ(IssueData("T0|R1-2-3|D2405061200|O2405071200", number), 9);
  EXPECT_STREQ(number, "9ABCDEF0");
  EXPECT_EQ(CardBytes(), before);

  sim().removeCard();
  // An empty encoder gives 9 as well, so this code alone does not tell a missing card from one
  // already in use.
  EXPECT_EQ(IssueData("T0|R1-2-3", number), 9);
  // The one beep belongs to the successful issue. The two refused calls and the reading of the
  // summary made none.
  EXPECT_EQ(sim().beepCount(), 1);
}

// Types 15 and 8 share the first byte 80. Reading tells them apart by the place: 0,0,0,0,3 comes
// back as T15 with R3, and 1,2,3,0,0 as T8 with R1-2-3.
TEST_F(CardExports, IssueDataType15And8ReadBackThroughReadData) {
  OpenHolding();
  char number[16];
  char summary[64];
  PlaceBlankCard();
  ASSERT_EQ(IssueData("T15|R3|D2405061230|O2405071200", number), 0);
  ASSERT_EQ(ReadData(summary), 0);
  EXPECT_STREQ(summary, "T15|R3|S0|CABCDEF12|D2405061230|O2405071200|L0");
  PlaceBlankCard();
  ASSERT_EQ(IssueData("T4|R3|L1|D2405061230|O2405071200", number), 0);
  ASSERT_EQ(ReadData(summary), 0);
  EXPECT_STREQ(summary, "T4|R3|S0|CABCDEF12|D2405061230|O2405071200|L1");
  PlaceBlankCard();
  ASSERT_EQ(IssueData("T8|R1-2-3|D2405061230|O2405071200", number), 0);
  ASSERT_EQ(ReadData(summary), 0);
  EXPECT_STREQ(summary, "T8|R1-2-3|S0|CABCDEF12|D2405061230|O2405071200|L0");
}

TEST_F(CardExports, IssueDataType10WritesTheWeekdayAsTheYear) {
  OpenHolding();
  char number[16];
  char summary[64];
  // 8 May 2024 is a Wednesday; 12 May a Sunday.
  for (const auto &[checkIn, year] : {std::pair{"2405081200", "03"}, {"2405121200", "07"}}) {
    PlaceBlankCard();
    // The check-out in the command is not used: its field on the card takes the weekday as the
    // year, then 1 January, 00:00. Wednesday gives 03 and Sunday 07.
    ASSERT_EQ(IssueData(("T10|O2412311200|D" + std::string(checkIn)).c_str(), number), 0);
    ASSERT_EQ(ReadData(summary), 0);
    EXPECT_EQ(std::string(summary).substr(std::string(summary).find("|O")),
              "|O" + std::string(year) + "01010000|L0");
  }
}

TEST_F(CardExports, IssueDataType13ChangesTheTableUntilTheNextLoad) {
  OpenHolding();
  char number[16];
  // R0 switches the first byte to D1 and R1 switches it back to D0. R2 changes nothing and shows
  // what the step before left, so the order of the steps matters.
  const std::pair<const char *, uint8_t> steps[] = {
      {"T13|R0", 0xD1}, {"T13|R2", 0xD1}, {"T13|R1", 0xD0}, {"T13|R0", 0xD1}};
  for (const auto &[command, byte1] : steps) {
    SCOPED_TRACE(command);
    PlaceBlankCard();
    ASSERT_EQ(IssueData(command, number), 0);
    EXPECT_EQ(CardImage()[0], byte1);
  }
  ClosePort();
  ASSERT_EQ(initconnect(), 1);
  // The sector's keys are already in the encoder from OpenHolding above, so the link is just
  // opened again. R5 then shows the value D0 that the load has put back.
  ASSERT_EQ(pbOpenPort(), 0);
  PlaceBlankCard();
  ASSERT_EQ(IssueData("T13|R5", number), 0);
  EXPECT_EQ(CardImage()[0], 0xD0);
}

TEST_F(CardExports, IssueDataMessagesAndFailures) {
  struct Row {
    const char *command;
    const char *message;  // nullptr: none
  };
  // The room is split at each dash and one empty last piece is dropped. R1--2 gives 1, nothing, 2,
  // and the floor is named as empty. R1-2-- gives 1, 2 and an empty third piece, which is reported
  // as the floor too, while R1-2- is left with two pieces and fails silently. A blank within the
  // room fails here for T8 and T14, though T0 accepts it.
  const Row rows[] = {
      {"T3|R-2", "buildno is empty!"},
      {"T3|R1--2", "floor is empty!"},
      {"T3|R-", "buildno is empty!"},
      {"T3|R1", nullptr},  // too few pieces
      {"T14|R-2-3", "buildno is empty!"},
      {"T14|R1--3", "floor is empty!"},
      {"T14|R1-2--", "floor is empty!"},
      {"T14|R1-2-", nullptr},  // the empty last piece is dropped
      {"T14|R1- 2-3", nullptr},
      {"T4", "clean is not exist!"},
      {"T4|R", "clean is not exist!"},
      {"T4|Rx", nullptr},
      {"T5", "buildno is empty!"},
      {"T15", nullptr},
      {"T8|R1-2", nullptr},
      {"T8|R1- 2-3", nullptr},
      {"T0|R1-x-3", nullptr},
      {"T0|R1-2", nullptr},
      {"", nullptr},
      {"T0", nullptr},
      {"T18|R1-2-3", nullptr},
      {"T-1|R1-2-3", nullptr},
      {"T99999999999|R1-2-3", nullptr},
      {"Tx|T0|R1-2-3", nullptr},
      {"T 0|R1-2-3", nullptr},
      {"T0|R1-2-3|D2402301200", nullptr},
      {"T0|R1-2-3|O24050612", nullptr},
      {"T0|R1-2-3|Sx", nullptr},
      {"T0|R1-2-3|L", nullptr},
  };
  OpenHolding();
  PlaceBlankCard();
  const std::vector<uint8_t> before = CardBytes();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.command);
    messages_.clear();
    char number[16] = "#";
    EXPECT_EQ(IssueData(row.command, number), 10);
    // The card is read before the command is judged, so its number is reported although the
    // command fails. With a null command, further down, the buffer is not touched.
    EXPECT_STREQ(number, "ABCDEF12");
    if (row.message == nullptr) {
      EXPECT_TRUE(messages_.empty());
    } else {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0].text, row.message);
      EXPECT_EQ(messages_[0].caption, Gb("提示"));
    }
  }
  // One comparison after all the rows is enough, since they share a single card that is never laid
  // again.
  EXPECT_EQ(CardBytes(), before);
  char number[16] = "#";
  EXPECT_EQ(IssueData(nullptr, number), 10);
  EXPECT_STREQ(number, "#");
  EXPECT_EQ(IssueData("T0|R1-2-3", nullptr), 10);
  EXPECT_EQ(sim().beepCount(), 0);
}

// --- cancelling, lock data and restore ---------------------------------------

TEST_F(CardExports, CancelCardErasesSoTheCardReadsBlank) {
  PlaceCard(GuestImage(), kGuestUid);
  EXPECT_EQ(CancelCard(), 0);
  // The write beeps, and the cancel once more.
  EXPECT_EQ(sim().beepCount(), 2);
  // An erased image is not all zeros but this fixed pattern, and reading it gives 7. The site key
  // bytes and the check byte of a written card are gone as well.
  EXPECT_EQ(Hex(CardImage()),
            "FF 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 FF FF FF FF FF FF FF FF "
            "FF FF FF FF");
  char16_t *reply = nullptr;
  EXPECT_EQ(ReadCard(&reply), 7);
  EXPECT_EQ(reply, nullptr);
  // A cancelled card can be issued again.
  OpenHolding();
  char number[16];
  // The command has no dates. They may be left out for a guest card.
  EXPECT_EQ(IssueData("T0|R4-5-6", number), 0);
}

TEST_F(CardExports, ReadDataGivesTheCardSummary) {
  OpenHolding();
  struct Row {
    Image image;
    const char *summary;
  };
  // T4 shows place byte 5 alone, so 9,9,9,0,3 gives R3. The last two rows have the same leading
  // bytes 80 08, and the building in the place makes one T8 and the other T15. The bit 08 does not
  // count as L, which is bit 7.
  const Row rows[] = {
      {GuestImage(), "T0|R1-2-3|S0|C9ABCDEF0|D2405061230|O2405071200|L0"},
      {CardImageOf(0x40, 0x80, {9, 9, 9, 0, 3}), "T4|R3|S0|C9ABCDEF0|D2405061230|O2405071200|L1"},
      {CardImageOf(0x80, 0x08, {0, 0, 0, 0, 3}), "T15|R3|S0|C9ABCDEF0|D2405061230|O2405071200|L0"},
      {CardImageOf(0x80, 0x08, {1, 0, 0, 5, 3}),
       "T8|R1-0-0|S5|C9ABCDEF0|D2405061230|O2405071200|L0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.summary);
    PlaceCard(row.image, kSummaryUid);
    char summary[64];
    std::memset(summary, '#', sizeof summary);
    ASSERT_EQ(ReadData(summary), 0);
    EXPECT_STREQ(summary, row.summary);
    // The first byte after the terminator must still hold the filler.
    EXPECT_EQ(summary[strlen(row.summary) + 1], '#');
  }
}

TEST_F(CardExports, AFrontDeskDay) {
  // A guest card from the property-management system.
  PlaceBlankCard({0x00, 0x00, 0x00, 0x2A});
  char16_t *number = nullptr;
  char16_t *data = nullptr;
  ASSERT_EQ(IssueCard(IssueRequestText(1, 0, "002010111000").c_str(), &number, &data), 0);
  // The small serial shows the formats side by side: 42 in decimal here, and 002A from the exports
  // that give hex.
  EXPECT_EQ(Narrow(number), "42");
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  int64_t serial = 0;
  ASSERT_EQ(Get_CardNum(&serial), 0);
  EXPECT_EQ(serial, 42);
  ASSERT_EQ(GetCardInfo(), 0);
  EXPECT_NE(ReadFile("GetCardInfo.ini").find("RoomNo=2-10-111\n"), std::string::npos);

  // The desk holds the link for its own work.
  ASSERT_EQ(pbOpenPort(), 0);
  char roomText[40], hex[16], summary[64];
  ASSERT_EQ(pbReadCard(roomText, hex), 0);
  EXPECT_STREQ(roomText, "00201011124050612302405071200");
  ASSERT_EQ(GetCardNo(hex), 0);
  EXPECT_STREQ(hex, "002A");
  // A new stay on the same card.
  ASSERT_EQ(IssueCard2("00201011124050712002405081200", 0), 0);
  ASSERT_EQ(ReadData(summary), 0);
  EXPECT_STREQ(summary, "T0|R2-10-111|S0|C002A|D2405071200|O2405081200|L0");
  // A floor card for a maid, on a new card.
  PlaceBlankCard({0x00, 0x00, 0x00, 0x2B});
  ASSERT_EQ(IssueData("T3|R2-10|D2405070800|O2405071800", hex), 0);
  ASSERT_EQ(ReadData(summary), 0);
  // A floor card has no room, and the summary fills the third part with 0.
  EXPECT_STREQ(summary, "T3|R2-10-0|S0|C002B|D2405070800|O2405071800|L0");
  ClosePort();

  // The shift ends; the floor card is taken back.
  ASSERT_EQ(CancelCard(), 0);
  char16_t *reply = nullptr;
  EXPECT_EQ(ReadCard(&reply), 7);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, ReadRecordHandsTheLockRecordsAndBeeps) {
  Image data = CardImageOf(0x80, 0x00, {0, 0, 0, 0, 0});
  data[26] = 10;  // walk bound: blocks 1-10
  zv::sim::MintOptions options = MintOptionsForThisSite();
  options.uid = kGuestUid;
  // The records lie in blocks 2 and 9, which belong to sectors 0 and 2. The encoder must be able
  // to open those sectors, not just the card sector.
  options.keyAllSectors = true;
  zv::sim::Card card = zv::sim::Card::Mint(options);
  card.setBlock(kImageBlock, [&] {
    zv::sim::Block b{};
    std::copy_n(data.begin(), 16, b.begin());
    return b;
  }());
  card.setBlock(kImageBlock + 1, [&] {
    zv::sim::Block b{};
    std::copy_n(data.begin() + 16, 16, b.begin());
    return b;
  }());
  // A record is the first ten bytes of its block: the EE in the eleventh must not appear in the
  // text. Bytes 5-9 are a time in the card's form, 18 05 06 0C 1E for 6 May 2024 12:30.
  card.setBlock(2, {0x01, 0x02, 0x03, 0x04, 0x18, 0x05, 0x06, 0x0C, 0x1E, 0x00, 0xEE});
  card.setBlock(9, {0x05, 0x06, 0x07, 0x08, 0x18, 0x0C, 0x1F, 0x17, 0x3B, 0x3B});
  sim().placeCard(card);
  OpenHolding();
  // Each record takes 20 hex digits, so this holds 212 of them and the terminator.
  std::vector<char> records(4241, '#');
  ASSERT_EQ(ReadRecord(records.data()), 0);
  // The records follow each other in block order without a separator, and blocks within the bound
  // that hold no record add nothing.
  EXPECT_STREQ(records.data(),
               "010203041805060C1E00"
               "05060708180C1F173B3B");
  EXPECT_EQ(sim().beepCount(), 1);

  // A data card without records gives an empty text.
  data[26] = 0;
  // The bound of 0 leaves no blocks to walk, so this card does not need its other sectors keyed.
  PlaceCard(data, kGuestUid);
  records.assign(4241, '#');
  EXPECT_EQ(ReadRecord(records.data()), 0);
  EXPECT_STREQ(records.data(), "");
  EXPECT_EQ(ReadRecord(nullptr), 10);
}

TEST_F(CardExports, ReadLockStartsTheProgramBesideTheHost) {
  const std::filesystem::path fifo = workdir_.path() / "quarvel.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("ZV_QUARVEL_REPORT", fifo.c_str(), 1);
  // The call returns once the program is started and does not wait for its end. The variable is
  // set before it so that the program inherits the path of the FIFO.
  ASSERT_EQ(ReadLock(), 0);
  // Blocks until the program opens the FIFO and writes its report.
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string report;
  char chunk[256];
  // The loop ends when a read gives 0, which happens once the program has closed its end of the
  // FIFO.
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) report.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  ::unsetenv("ZV_QUARVEL_REPORT");
  // No arguments, in the host's current directory.
  EXPECT_EQ(report, "0 " + std::filesystem::current_path().string() + "\n");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CardExports, RestoreTakesTheKeyFromASiteKeyCard) {
  OpenHolding();
  // A site-key card of the installation whose key is 51 52 53 (51).
  Image siteKeyCard = CardImageOf(0xC0, 0x00, {0, 0, 0, 0, 0});
  const uint8_t cardKey[] = {0x51, 0x52, 0x53, 0x51, 0x52, 0x53};
  // A site-key card carries the key in image bytes 18-23, the place where IssueData T12 writes it.
  std::copy(std::begin(cardKey), std::end(cardKey), siteKeyCard.begin() + 17);
  PlaceCard(siteKeyCard, kGuestUid);
  EXPECT_EQ(Restore(), 0);
  // The four stored bytes are the first four of the six on the card, so the fourth repeats the
  // first.
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{0x51, 0x52, 0x53, 0x51}));
  // sys.ini holds the key as decimal numbers with an offset for each byte: 51 hex is 81, which
  // gives 94 in the first entry and 152 in the fourth.
  const std::string sys = ReadFile("sys.ini");
  EXPECT_NE(sys.find("sys_sqcode1=94\n"), std::string::npos);   // 0x51 + 13
  EXPECT_NE(sys.find("sys_sqcode4=152\n"), std::string::npos);  // 0x51 + 71
  EXPECT_EQ(sim().beepCount(), 1);

  // The new key is in force on the open link at once.
  PlaceBlankCard();
  char number[16];
  ASSERT_EQ(IssueData("T0|R1-2-3", number), 0);
  // The port was not reopened after the restore, so the new key bytes on this card come from the
  // link that was open all along.
  EXPECT_EQ(CardImage()[29], 0x52);
  EXPECT_EQ(CardImage()[30], 0x53);
  EXPECT_EQ(sim().card()->keyA(11), (zv::sim::Key{0x51, 0x52, 0x53, 0x51, 0x52, 0x53}));
}

TEST_F(CardExports, RestoreLeavesTheKeyForOtherCards) {
  OpenHolding();
  const std::array<uint8_t, 4> key = StoredSiteKey();
  sim().removeCard();
  EXPECT_EQ(Restore(), 1);
  PlaceBlankCard();
  EXPECT_EQ(Restore(), 7);
  EXPECT_EQ(sim().beepCount(), 0);
  PlaceCard(GuestImage(), kGuestUid);
  // A guest card read without error gives 0 and a beep though no key is taken, so success does not
  // mean that a key was restored.
  EXPECT_EQ(Restore(), 0);
  EXPECT_EQ(sim().beepCount(), 1);
  EXPECT_EQ(StoredSiteKey(), key);
}

TEST_F(CardExports, RestoreThatCannotStoreTheKeyFails) {
  OpenHolding();
  Image siteKeyCard = CardImageOf(0xC0, 0x00, {0, 0, 0, 0, 0});
  PlaceCard(siteKeyCard, kGuestUid);
  // The registry file cannot be written any more.
  std::filesystem::remove(workdir_.registryFile());
  // A directory in place of the file makes the store fail. The call must then end without a beep,
  // because the desk would take that as done.
  std::filesystem::create_directory(workdir_.registryFile());
  EXPECT_EQ(Restore(), 10);
  EXPECT_EQ(sim().beepCount(), 0);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(CardExports, RestoreThatCannotWriteSysIniKeepsTheOldKeyEverywhere) {
  OpenHolding();
  // Kept so that the file can be put back before the next card is issued.
  const std::string sysBefore = ReadFile("sys.ini");
  Image siteKeyCard = CardImageOf(0xC0, 0x00, {0, 0, 0, 0, 0});
  const uint8_t cardKey[] = {0x51, 0x52, 0x53, 0x51};
  std::copy(std::begin(cardKey), std::end(cardKey), siteKeyCard.begin() + 17);
  PlaceCard(siteKeyCard, kGuestUid);
  // The registry takes the new key; sys.ini, the second file, cannot.
  std::filesystem::remove(workdir_.path() / "sys.ini");
  std::filesystem::create_directory(workdir_.path() / "sys.ini");
  EXPECT_EQ(Restore(), 10);
  // The registry is written first, so a failure at sys.ini has to undo it. Otherwise the two
  // places would hold different keys.
  EXPECT_EQ(StoredSiteKey(), kSiteKey) << "the registry was put back";
  std::filesystem::remove(workdir_.path() / "sys.ini");
  zvtest::WriteFile(workdir_.path() / "sys.ini", sysBefore);

  // The open link still makes cards with the old key.
  PlaceBlankCard();
  char number[16];
  ASSERT_EQ(IssueData("T0|R1-2-3", number), 0);
  EXPECT_EQ(CardImage()[29], kSiteKey[1]);
  EXPECT_EQ(CardImage()[30], kSiteKey[2]);
}

TEST_F(CardExports, RestoreWithNoCardUsesAnImageStillHeld) {
  OpenHolding();
  Image siteKeyCard = CardImageOf(0xC0, 0x00, {0, 0, 0, 0, 0});
  const uint8_t cardKey[] = {0x61, 0x62, 0x63, 0x61};
  std::copy(std::begin(cardKey), std::end(cardKey), siteKeyCard.begin() + 17);
  PlaceCard(siteKeyCard, kGuestUid);
  ASSERT_EQ(Restore(), 0);
  // Puts the old key back in the store, so that the check at the end can only pass if the second
  // restore writes again.
  StoreSiteKey(kSiteKey);
  sim().removeCard();
  // With an empty encoder this gives 0, because the image read by the first restore is still held.
  // In a session that has read no card yet the same call gives 1.
  EXPECT_EQ(Restore(), 0);
  EXPECT_EQ(StoredSiteKey(), (std::array<uint8_t, 4>{0x61, 0x62, 0x63, 0x61}));
}

}  // namespace
