// The card image without an encoder: building the bytes from the fields,
// parsing them back with every replacement rule, and the small text helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "card/card.h"
#include "library/state.h"
#include "settings/settings.h"

namespace zv {
namespace {

using Bytes = std::vector<uint8_t>;

// The value() call makes a date that MakeOleDate cannot build stop the test here, so a wrong
// expectation never reaches a comparison.
OleDate At(int y, int mo, int d, int h, int mi, int s = 0) {
  return MakeOleDate(y, mo, d, h, mi, s).value();
}

// Copies image bytes by their card numbers, with both ends included. Numbering starts at 1, so
// Range(card, 1, 32) is the whole image and Range(card, 13, 17) gives five bytes.
Bytes Range(const TCard &card, int first, int last) {
  Bytes out;
  for (int n = first; n <= last; ++n) out.push_back(card.Byte(n));
  return out;
}

// Byte gives a reference on a card that is not const, so these assignments change the image
// itself. Bytes outside the run keep their values: 16 bytes set from 8 touch 8 to 23.
void SetRange(TCard &card, int first, const Bytes &bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) card.Byte(first + static_cast<int>(i)) = bytes[i];
}

// The settings live in one global state, so SetUp puts the defaults back before each test. The
// member card_ is constructed before SetUp runs; the tests that change the type table construct
// their own cards after the change.
class CardImageTest : public ::testing::Test {
 protected:
  void SetUp() override { State().settings = Settings(); }
  // Returns a reference into the global table, so an assignment through it lasts until the
  // settings are next reset. The index is not checked here and must be one of the table's types, 0
  // to 17.
  static CardTypeEntry &Entry(int type) {
    return State().settings.CardTypeTable[static_cast<size_t>(type)];
  }
  TCard card_{State().settings};
};

// Byte 1 is the type times 16 plus the table's card_type, cut to a byte: type 7 with 9 gives 0x79,
// and type 17 with 15 gives 272 + 15 = 287, which is 0x1F. Byte 2 is a sum cut the same way: 200 +
// 100 = 300 leaves 44. Flag 1 adds 0x80 rather than setting the bit, so status 0x90 becomes 0x10.
// The year byte is the year less 2000, so 1999 gives 0xFF.
TEST_F(CardImageTest, BuildImageLaysTheHeaderAndTimes) {
  struct Row {
    const char *id;
    int32_t type;
    // These two go into the settings entry of the type; statusByte and flag below go onto the
    // card. Byte 2 combines cardStatus with both of them.
    int32_t cardTypeValue, cardStatus;
    uint8_t statusByte, flag;
    OleDate in, out;
    Bytes bytes1to17;
  };
  const OleDate checkIn = At(2026, 3, 4, 12, 30), checkOut = At(2026, 3, 5, 12, 0);
  // clang-format off
  const Row rows[] = {
      // id                          type  value status  byte flag check-in, check-out
      //   bytes 1 to 12: type, status, check-in, check-out
      //   bytes 13 to 17: the place
      {"type0-example",                 0,    0,     0,    0,   0, checkIn, checkOut,
       {0x00, 0x00,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"flag1-adds-bit7",               0,    0,     0,    0,   1, checkIn, checkOut,
       {0x00, 0x80,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"flag2-adds-nothing",            0,    0,     0,    0,   2, checkIn, checkOut,
       {0x00, 0x00,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"status-200+100",                0,    0,   200,  100,   0, checkIn, checkOut,
       {0x00,   44,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"status-and-flag-wrap",          0,    0,  0x90,    0,   1, checkIn, checkOut,
       {0x00, 0x10,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"check-in-1999",                 0,    0,     0,    0,   0,
       At(1999, 12, 31, 23, 59), At(2000, 1, 1, 0, 0),
       {0x00, 0x00,  0xFF, 0x0C, 0x1F, 0x17, 0x3B,  0x00, 0x01, 0x01, 0x00, 0x00,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"seconds-and-fractions-dropped",  0,    0,     0,    0,   0,
       At(2026, 3, 4, 12, 30, 59) + 0.6 / 86400, At(2026, 12, 31, 23, 59, 59) + 0.9 / 86400,
       {0x00, 0x00,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x0C, 0x1F, 0x17, 0x3B,
        0x01, 0x02, 0x03, 0x00, 0x00}},
      {"type7-card-type-value",         7,    9,     3,    0,   0, checkIn, checkOut,
       {0x79, 0x03,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00}},
      {"type16-reads-as-type0",        16,    5,     0,    0,   0, checkIn, checkOut,
       {0x05, 0x00,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00}},
      {"type17-wraps-into-byte1",      17,   15,     0,    0,   0, checkIn, checkOut,
       {0x1F, 0x00,  0x1A, 0x03, 0x04, 0x0C, 0x1E,  0x1A, 0x03, 0x05, 0x0C, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  // clang-format on
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    State().settings = Settings();
    Entry(r.type).card_type = r.cardTypeValue;
    Entry(r.type).card_status = r.cardStatus;
    // The card is made after the table entry is filled in, so it is constructed from settings that
    // already hold the row's values.
    TCard card(State().settings);
    card.CardType = r.type;
    card.StatusByte = r.statusByte;
    card.IssueTypeFlag = r.flag;
    card.CheckIn = r.in;
    card.CheckOut = r.out;
    card.Building = 1;
    card.Floor = 2;
    card.Room = 3;
    card.BuildImage();
    EXPECT_EQ(Range(card, 1, 17), r.bytes1to17);
    // BuildImage lays nothing past the place bytes, so the other 15 bytes of a new card stay zero.
    EXPECT_EQ(Range(card, 18, 32), Bytes(15, 0));
  }
}

// The old value 0xEE separates a byte that was left alone from one written as zero. Type 14
// differs from type 0 in byte 16, which takes Cleaner (5) instead of SubRoom (4). Type 16 writes
// no place although its header byte wraps to that of type 0, because the choice goes by CardType
// and not by the image.
TEST_F(CardImageTest, BuildPlaceWritesOnlyTheBytesOfItsType) {
  constexpr uint8_t kOld = 0xEE;
  struct Row {
    int32_t type;
    Bytes bytes13to17;
  } rows[] = {
      {0, {1, 2, 3, 4, kOld}},
      {3, {1, 2, kOld, kOld, kOld}},
      {4, {kOld, kOld, kOld, kOld, 5}},
      {5, {1, kOld, kOld, kOld, kOld}},
      {14, {1, 2, 3, 5, kOld}},
      {1, Bytes(5, kOld)},
      {2, Bytes(5, kOld)},
      {8, Bytes(5, kOld)},
      {12, Bytes(5, kOld)},
      {15, Bytes(5, kOld)},
      {16, Bytes(5, kOld)},
      {17, Bytes(5, kOld)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    TCard card(State().settings);
    card.Image.fill(kOld);
    card.CardType = r.type;
    card.Building = 1;
    card.Floor = 2;
    card.Room = 3;
    card.SubRoom = 4;
    card.Cleaner = 5;
    card.BuildPlace();
    EXPECT_EQ(Range(card, 13, 17), r.bytes13to17);
    EXPECT_EQ(Range(card, 1, 12), Bytes(12, kOld));
    EXPECT_EQ(Range(card, 18, 32), Bytes(15, kOld));
  }
}

// Type 18 is the first past the table. 256 would turn into type 0 if it were cut to a byte before
// the check, so the whole 32-bit value has to be compared.
TEST_F(CardImageTest, ACardTypeOutsideTheTableFailsAndChangesNothing) {
  for (const int32_t type : {-1, 18, 19, 255, 256, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(type);
    TCard card(State().settings);
    card.Image.fill(0x5A);
    card.CardType = type;
    // Both dates are valid, so the failure of BuildImage comes from the type and not from the
    // times.
    card.CheckIn = At(2026, 1, 1, 0, 0);
    card.CheckOut = At(2026, 1, 2, 0, 0);
    EXPECT_THROW(card.BuildHeader(), Failure);
    EXPECT_THROW(card.BuildImage(), Failure);
    // The check must come before the first write: even BuildImage, which lays several parts,
    // leaves the old 32 bytes intact.
    EXPECT_EQ(Range(card, 1, 32), Bytes(32, 0x5A));
    try {
      // Called once more to look at the message, which must contain the refused type number. The
      // EXPECT_THROW above already covers the case that nothing is thrown.
      card.BuildHeader();
    } catch (const Failure &e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(type)), std::string::npos) << e.what();
    }
  }
}

// The valid days run from 1 January 100, which is -657434, to 31 December 9999, which is 2958465;
// the two last values lie one day beyond each end. NaN compares false with everything, so a range
// check has to be written to refuse it too.
TEST_F(CardImageTest, BuildTimesRefusesValuesThatAreNoDateTime) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  for (const double bad : {kNan, kInf, -kInf, 1e300, -1e300, 2958466.0, -657435.0}) {
    SCOPED_TRACE(bad);
    TCard in(State().settings);
    in.CheckIn = bad;
    EXPECT_THROW(in.BuildTimes(), Failure);
    TCard out(State().settings);
    out.CheckOut = bad;
    EXPECT_THROW(out.BuildTimes(), Failure);
  }
  // The ends of the range still lay, years wrapping modulo 256.
  TCard card(State().settings);
  card.CheckIn = At(100, 1, 1, 0, 0);
  card.CheckOut = At(9999, 12, 31, 23, 59, 59);
  card.BuildTimes();
  // 100 - 2000 = -1900 wraps to 148, and 9999 - 2000 = 7999 wraps to 63. The seconds of the
  // check-out have no byte.
  EXPECT_EQ(Range(card, 3, 12), (Bytes{static_cast<uint8_t>(100 - 2000), 1, 1, 0, 0,
                                       static_cast<uint8_t>(9999 - 2000), 12, 31, 23, 59}));
}

// Every field first gets a value other than its cleared one, so a reset shows. Dates, texts,
// segment times and day masks outlive Clear, so a card that is reused still carries them from its
// earlier use.
TEST_F(CardImageTest, ClearResetsTheNumbersAndImageOnly) {
  card_.CardType = 5;
  card_.TypeCode = 6;
  card_.IssueTypeFlag = 1;
  card_.CardNumber = 123456;
  card_.Building = card_.Floor = card_.Room = card_.SubRoom = card_.Cleaner = 9;
  card_.StatusByte = 7;
  card_.Image.fill(0xAB);
  card_.CheckIn = 1.5;
  card_.CheckOut = 2.5;
  card_.SerialText = "abcd";
  card_.ImageHex = "FF";
  card_.RecordsText = "00";
  card_.SegmentTimes[3] = 0.25;
  card_.DayMasks[2] = "1010";
  card_.Clear();
  EXPECT_EQ(card_.CardType, 0);
  EXPECT_EQ(card_.TypeCode, 0);
  EXPECT_EQ(card_.IssueTypeFlag, 0);
  EXPECT_EQ(card_.CardNumber, 0);
  EXPECT_EQ((Bytes{card_.Building, card_.Floor, card_.Room, card_.SubRoom, card_.Cleaner,
                   card_.StatusByte}),
            Bytes(6, 0));
  EXPECT_EQ(Range(card_, 1, 32), Bytes(32, 0));
  EXPECT_EQ(card_.CheckIn, 1.5);
  EXPECT_EQ(card_.CheckOut, 2.5);
  EXPECT_EQ(card_.SerialText, "abcd");
  EXPECT_EQ(card_.ImageHex, "FF");
  EXPECT_EQ(card_.RecordsText, "00");
  EXPECT_EQ(card_.SegmentTimes[3], 0.25);
  EXPECT_EQ(card_.DayMasks[2], "1010");
}

// Bytes 3-7 of an image, and the check-in they parse to (nothing: the
// conversion failure).
TEST_F(CardImageTest, ParseImageReplacesOutOfRangeBytesOrFails) {
  // The year is 2000 plus its byte. The month is settled first: 13 becomes 1, and day 31 is then
  // judged against January and kept. A day of 0 or above the month's limit becomes 1, but the
  // limit for February is 30, so 30 February, or 29 in a common year, passes the rule and fails in
  // the conversion. An hour above 23 becomes 1. A minute above 60 becomes 1, while 60 itself is
  // kept and fails.
  struct Row {
    const char *id;
    Bytes bytes3to7;
    std::optional<OleDate> checkIn;
  } rows[] = {
      {"plain", {26, 3, 4, 12, 30}, At(2026, 3, 4, 12, 30)},
      {"year-255", {255, 12, 31, 23, 59}, At(2255, 12, 31, 23, 59)},
      {"month-0", {26, 0, 15, 8, 0}, At(2026, 1, 15, 8, 0)},
      {"month-13", {26, 13, 15, 8, 0}, At(2026, 1, 15, 8, 0)},
      {"month-255", {26, 255, 31, 8, 0}, At(2026, 1, 31, 8, 0)},
      {"day-0", {26, 5, 0, 8, 0}, At(2026, 5, 1, 8, 0)},
      {"day-31-january", {26, 1, 31, 8, 0}, At(2026, 1, 31, 8, 0)},
      {"day-32-january", {26, 1, 32, 8, 0}, At(2026, 1, 1, 8, 0)},
      {"day-31-december", {26, 12, 31, 8, 0}, At(2026, 12, 31, 8, 0)},
      {"day-31-april", {26, 4, 31, 8, 0}, At(2026, 4, 1, 8, 0)},
      {"day-30-april", {26, 4, 30, 8, 0}, At(2026, 4, 30, 8, 0)},
      {"day-31-february", {26, 2, 31, 8, 0}, At(2026, 2, 1, 8, 0)},
      {"day-31-month-13", {26, 13, 31, 8, 0}, At(2026, 1, 31, 8, 0)},
      {"day-30-february", {26, 2, 30, 8, 0}, std::nullopt},
      {"day-29-february-common", {23, 2, 29, 8, 0}, std::nullopt},
      {"day-29-february-leap", {24, 2, 29, 8, 0}, At(2024, 2, 29, 8, 0)},
      {"day-29-february-2100", {100, 2, 29, 8, 0}, std::nullopt},
      {"hour-23", {26, 3, 4, 23, 0}, At(2026, 3, 4, 23, 0)},
      {"hour-24", {26, 3, 4, 24, 0}, At(2026, 3, 4, 1, 0)},
      {"hour-255", {26, 3, 4, 255, 0}, At(2026, 3, 4, 1, 0)},
      {"minute-59", {26, 3, 4, 12, 59}, At(2026, 3, 4, 12, 59)},
      {"minute-60", {26, 3, 4, 12, 60}, std::nullopt},
      {"minute-61", {26, 3, 4, 12, 61}, At(2026, 3, 4, 12, 1)},
      {"minute-255", {26, 3, 4, 12, 255}, At(2026, 3, 4, 12, 1)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.id);
    TCard card(State().settings);
    // The marker shows whether the field was assigned: after a failed conversion it must still be
    // -1.
    card.CheckIn = -1;
    SetRange(card, 3, r.bytes3to7);
    // A valid check-out, so that a failure in a row can only come from its check-in bytes.
    SetRange(card, 8, {26, 6, 1, 12, 0});
    if (r.checkIn) {
      card.ParseImage();
      EXPECT_DOUBLE_EQ(card.CheckIn, *r.checkIn);
      EXPECT_DOUBLE_EQ(card.CheckOut, At(2026, 6, 1, 12, 0));
    } else {
      EXPECT_THROW(card.ParseImage(), Failure);
      EXPECT_EQ(card.CheckIn, -1);
    }
  }
}

// Byte 1, 0x37, splits into type 3 and type code 7. The check-out bytes 26, 2, 30 name 30
// February, so parsing stops there: type, code, status and check-in are already set, while
// check-out and the place keep their old values. A caller that catches the failure holds a partly
// filled card.
TEST_F(CardImageTest, ParseImageSetsTheFieldsInOrderUntilAFailure) {
  SetRange(card_, 1, {0x37, 0x95, 26, 3, 4, 12, 30, 26, 2, 30, 12, 0, 1, 2, 3, 4, 5});
  card_.CheckOut = -1;
  card_.IssueTypeFlag = 7;
  EXPECT_THROW(card_.ParseImage(), Failure);
  EXPECT_EQ(card_.CardType, 3);
  EXPECT_EQ(card_.TypeCode, 7);
  EXPECT_EQ(card_.StatusByte, 0x95);
  EXPECT_DOUBLE_EQ(card_.CheckIn, At(2026, 3, 4, 12, 30));
  EXPECT_EQ(card_.CheckOut, -1);
  EXPECT_EQ(card_.Building, 0);
  EXPECT_EQ(card_.Cleaner, 0);

  // Byte 10 is the day of the check-out. With 28 the same image parses to the end, and all five
  // place bytes are read although BuildPlace writes just two of them for type 3.
  card_.Byte(10) = 28;
  card_.ParseImage();
  EXPECT_DOUBLE_EQ(card_.CheckOut, At(2026, 2, 28, 12, 0));
  EXPECT_EQ((Bytes{card_.Building, card_.Floor, card_.Room, card_.SubRoom, card_.Cleaner}),
            (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(card_.IssueTypeFlag, 7);  // the read exports take bit 7 themselves
}

// Bytes 8 to 23 hold eight pairs of hour and minute, and bytes 24 to 27 the four day masks. Pair k
// starts at byte 8 + 2k: for k = 3, bytes 14 and 15 give 12:00. Each time is stored on the date 1
// January 2000. The low half of byte 1, here 3, still becomes the type code.
TEST_F(CardImageTest, ParseImageReadsATimeSegmentCard) {
  const Bytes times = {0, 0, 6, 30, 8, 15, 12, 0, 13, 45, 18, 5, 22, 59, 23, 59};
  SetRange(card_, 1, {0x83, 16});
  SetRange(card_, 8, times);
  SetRange(card_, 24, {0xA5, 0x00, 0xFF, 0x01});
  // Markers for the fields that this layout does not carry. Byte 13 is the minute of the third
  // pair, 15, so reading it as a place would change Building from 9.
  card_.CheckIn = 11;
  card_.CheckOut = 12;
  card_.Building = 9;
  card_.ParseImage();
  EXPECT_EQ(card_.CardType, 8);
  EXPECT_EQ(card_.TypeCode, 3);
  EXPECT_EQ(card_.StatusByte, 16);
  for (int k = 0; k < 8; ++k) {
    EXPECT_DOUBLE_EQ(
        card_.SegmentTimes[static_cast<size_t>(k)],
        At(2000, 1, 1, times[2 * static_cast<size_t>(k)], times[2 * static_cast<size_t>(k) + 1]))
        << k;
  }
  EXPECT_EQ(card_.DayMasks,
            (std::array<std::string, 4>{"10100101", "00000000", "11111111", "00000001"}));
  EXPECT_EQ(card_.CheckIn, 11);
  EXPECT_EQ(card_.CheckOut, 12);
  EXPECT_EQ(card_.Building, 9);
}

// Segment times get no replacement values: hour 24 or minute 60 fails at once, where a check-in
// hour of 24 would become 1. Byte 22 starts the last pair, and its failure still leaves the old
// mask, so the masks are set after all eight times.
TEST_F(CardImageTest, ATimeSegmentTimeOutsideTheDayFails) {
  struct Row {
    int pairByte;  // the hour byte of the pair
    Bytes pair;
  } rows[] = {{8, {24, 0}}, {8, {0, 60}}, {22, {23, 60}}, {16, {255, 255}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.pairByte);
    TCard card(State().settings);
    SetRange(card, 1, {0x80, 16});
    SetRange(card, r.pairByte, r.pair);
    card.DayMasks[0] = "kept";
    EXPECT_THROW(card.ParseImage(), Failure);
    EXPECT_EQ(card.DayMasks[0], "kept");
  }
}

// Both conditions must hold on the whole values: status 0x90 is 16 with bit 7 added and does not
// count, nor do types 7 and 9 with status 16. Such cards are parsed with the usual layout, with
// byte 13 as Building, and their segment times stay untouched.
TEST_F(CardImageTest, OnlyType8WithStatus16IsATimeSegmentCard) {
  struct Row {
    uint8_t byte1, byte2;
  } rows[] = {{0x80, 0x08}, {0x80, 0x90}, {0x70, 16}, {0x90, 16}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.byte1 * 256 + r.byte2);
    TCard card(State().settings);
    SetRange(card, 1, {r.byte1, r.byte2, 26, 3, 4, 12, 30, 26, 3, 5, 12, 0, 7});
    card.SegmentTimes[0] = 5;
    card.ParseImage();
    EXPECT_DOUBLE_EQ(card.CheckIn, At(2026, 3, 4, 12, 30));
    EXPECT_EQ(card.Building, 7);
    EXPECT_EQ(card.SegmentTimes[0], 5);
  }
}

// Types stop at 15 because the type has four bits in byte 1. The remainder by 16 keeps card_type
// within the other four: type 3 gets 21 % 16 = 5 and so byte 1 is 0x35. The dates have whole
// minutes and years from 2000 to 2255, which is what the image can carry without loss.
TEST_F(CardImageTest, BuiltImagesParseBackToTheirFields) {
  for (int32_t type = 0; type < 16; ++type) {
    Entry(type).card_type = (type * 7) % 16;
    Entry(type).card_status = type * 11;
  }
  struct Row {
    int32_t type;
    uint8_t building, floor, room;
    OleDate in, out;
  } rows[] = {
      {0, 1, 2, 3, At(2026, 3, 4, 12, 30), At(2026, 3, 5, 12, 0)},
      {3, 250, 251, 0, At(2000, 1, 1, 0, 0), At(2255, 12, 31, 23, 59)},
      {5, 17, 0, 0, At(2024, 2, 29, 23, 59), At(2025, 2, 28, 0, 1)},
      {14, 9, 8, 7, At(2031, 7, 31, 6, 0), At(2031, 8, 1, 6, 0)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    TCard built(State().settings);
    built.CardType = r.type;
    built.Building = r.building;
    built.Floor = r.floor;
    built.Room = r.room;
    built.StatusByte = 3;
    built.CheckIn = r.in;
    built.CheckOut = r.out;
    built.BuildImage();
    // A new card that receives nothing but the image, so each field compared below must have come
    // from the bytes.
    TCard read(State().settings);
    read.Image = built.Image;
    read.ParseImage();
    EXPECT_EQ(read.CardType, r.type);
    EXPECT_EQ(read.TypeCode, Entry(r.type).card_type);
    // The status on the card is the sum laid by BuildImage, not the StatusByte that was set: for
    // type 14 it is 154 + 3 = 157.
    EXPECT_EQ(read.StatusByte, static_cast<uint8_t>(Entry(r.type).card_status + 3));
    EXPECT_DOUBLE_EQ(read.CheckIn, r.in);
    EXPECT_DOUBLE_EQ(read.CheckOut, r.out);
    EXPECT_EQ(read.Building, r.building);
    // Type 5 lays Building alone, so its floor does not travel through the image.
    if (r.type != 5) {
      EXPECT_EQ(read.Floor, r.floor);
    }
  }
}

// A short number gets zeros on the left; a long one keeps its first digits and loses the last, so
// 1234 in width 3 is "123". Different numbers can therefore give the same text.
TEST(CardText, ZeroPadKeepsTheWidth) {
  struct Row {
    int width;
    int64_t number;
    const char *text;
  } rows[] = {
      {3, 7, "007"},
      {3, 1234, "123"},
      {3, 0, "000"},
      {3, 100, "100"},
      {3, 255, "255"},
      {1, 0, "0"},
      {1, 98, "9"},
      {2, 5, "05"},
      {8, 12345678, "12345678"},
      {8, 4294967295, "42949672"},
      {8, 1, "00000001"},
  };
  for (const Row &r : rows) EXPECT_EQ(TCard::ZeroPad(r.width, r.number), r.text) << r.number;
}

// Widths run from 1 to 8, and the number must not be negative. INT64_MIN has no positive
// counterpart in 64 bits, so it must be refused before any change of sign.
TEST(CardText, ZeroPadRefusesWidthsAndNumbersOutsideItsRange) {
  EXPECT_THROW(TCard::ZeroPad(0, 1), Failure);
  EXPECT_THROW(TCard::ZeroPad(9, 1), Failure);
  EXPECT_THROW(TCard::ZeroPad(-3, 1), Failure);
  EXPECT_THROW(TCard::ZeroPad(3, -1), Failure);
  EXPECT_THROW(TCard::ZeroPad(3, INT64_MIN), Failure);
}

// 0x01 and 0x80 are the rows that fix the order; the other patterns read the same in both
// directions.
TEST(CardText, ByteBitsIsMostSignificantFirst) {
  struct Row {
    uint8_t value;
    const char *bits;
  } rows[] = {{0xA5, "10100101"}, {0x00, "00000000"}, {0xFF, "11111111"},
              {0x01, "00000001"}, {0x80, "10000000"}, {0x3C, "00111100"}};
  // The braces turn the byte into an int, since a uint8_t would be printed as a character.
  for (const Row &r : rows) EXPECT_EQ(TCard::ByteBits(r.value), r.bits) << int{r.value};
}

}  // namespace
}  // namespace zv
