// The parts of the card exports that need no encoder: the date text, the
// texts handed to hosts, IssueCard's request, and starting a program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <string>

#include "card/card.h"
#include "card/host_formats.h"
#include "common/date.h"
#include "common/hex.h"
#include "core/failure.h"
#include "core/strings.h"
#include "library/state.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "zomvara.h"
#include "zv_test_support.h"

namespace {

using zv::OleDate;

// Dereferences the result unchecked, so the arguments must name a real date and time.
OleDate At(int y, int mo, int d, int h, int mi, int s = 0) {
  return *zv::MakeOleDate(y, mo, d, h, mi, s);
}

// The whole byte must be FF. 0F, F0 and FE are near misses that have to pass, so a test of one
// half of the byte or of its top bit would fail here.
TEST(RefuseBlankMark, OnlyAnImageWhoseFirstByteIsFFIsRefused) {
  zv::TCard card(zv::State().settings);
  for (const uint8_t first : {0x00, 0x0F, 0x80, 0xF0, 0xFE}) {
    card.Byte(1) = first;
    EXPECT_NO_THROW(zv::RefuseBlankMark(card)) << int{first};
  }
  // The type is set because the message names the settings section by it, and that number tells an
  // operator which entry to correct.
  card.CardType = 15;
  card.Byte(1) = 0xFF;
  try {
    zv::RefuseBlankMark(card);
    ADD_FAILURE() << "an image with the blank mark was let through";
  } catch (const zv::Failure &e) {
    EXPECT_EQ(e.reason(), ZV_REASON_SETTINGS);
    EXPECT_NE(std::string(e.what()).find("section 15 of SetCard.ini"), std::string::npos)
        << e.what();
  }
}

// Fields are cut by position, two characters each. A month or day outside its range becomes 1, an
// hour above 24 or a minute above 60 becomes 0, and only then is the date built. Hour 24 and
// minute 60 slip past the first step and fail in the second. Signs and blanks are refused, not
// replaced.
TEST(ParseDateText, Table) {
  struct Row {
    const char *id;
    const char *text;
    std::optional<OleDate> expected;  // nothing: a conversion failure
  };
  const Row rows[] = {
      {"date-1", "2405061230", At(2024, 5, 6, 12, 30)},
      {"date-2", "2400321230", At(2024, 1, 1, 12, 30)},  // month 0, day 32 become 1
      {"date-3", "2405062561", At(2024, 5, 6, 0, 0)},    // hour 25, minute 61 become 0
      {"date-4", "2413001230", At(2024, 1, 1, 12, 30)},  // month 13, day 0 become 1
      {"date-5", "2402291200", At(2024, 2, 29, 12, 0)},  // leap day
      {"date-6", "9912312359", At(2099, 12, 31, 23, 59)},
      {"date-7", "240506123", At(2024, 5, 6, 12, 3)},  // 9 characters: a 1-digit minute
      {"date-8", "2405061230 and more", At(2024, 5, 6, 12, 30)},
      {"date-9", "2405062400", std::nullopt},   // hour 24
      {"date-10", "2405061260", std::nullopt},  // minute 60
      {"date-11", "2402301200", std::nullopt},  // 30 February
      {"date-12", "2302291200", std::nullopt},  // 29 February of a common year
      {"date-13", "2404311200", std::nullopt},  // 31 April
      {"date-14", "24050612", std::nullopt},    // 8 digits
      {"date-15", "", std::nullopt},
      {"date-16", "24a5061230", std::nullopt},
      {"date-17", "2405 61230", std::nullopt},
      {"date-18", "24-5061230", std::nullopt},  // month -5 names no month
      // A signed year would give 1998, a year no date text or card byte holds.
      {"date-19", "-2555555555555555-0", std::nullopt},
      {"date-20", "-240233212", std::nullopt},  // a room-and-times text's check-out
      {"date-21", "240506-130", std::nullopt},  // hour -1
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    if (row.expected) {
      // Dates are floating-point numbers, so they are compared with a tolerance for rounding.
      EXPECT_DOUBLE_EQ(zv::ParseDateText(row.text), *row.expected);
    } else {
      EXPECT_THROW(zv::ParseDateText(row.text), zv::Failure);
    }
  }
}

TEST(CardTexts, DatesKeepMinutesAndDropSeconds) {
  // Seconds are cut off, not rounded: 12:30:59 stays 12:30.
  EXPECT_EQ(zv::DateText(At(2024, 5, 6, 12, 30, 59)), "2405061230");
  // Only the last two digits of the year are kept, so 2255 is written as 55 and would read back as
  // 2055. The round trip below holds for the years 2000 to 2099.
  EXPECT_EQ(zv::DateText(At(2255, 1, 2, 3, 4)), "5501020304");
  EXPECT_EQ(zv::ReplyDateTime(At(2024, 5, 6, 9, 5, 59)), "2024-05-06 09:05");
  EXPECT_EQ(zv::DateText(zv::ParseDateText("2405071200")), "2405071200");
}

// The common starting card for the text tests. Type and sub-room are left at their defaults, and
// the number 2882400018 is ABCDEF12 in hexadecimal.
zv::TCard GuestCard() {
  zv::TCard card(zv::State().settings);
  card.Building = 1;
  card.Floor = 2;
  card.Room = 3;
  card.CheckIn = At(2024, 5, 6, 12, 30);
  card.CheckOut = At(2024, 5, 7, 12, 0);
  card.CardNumber = 2882400018;
  return card;
}

TEST(CardTexts, ReadReplyAndRoomAndTimes) {
  zv::TCard card = GuestCard();
  // Hosts receive this exact text, with unquoted keys and four values that have no key. Room
  // numbers are padded to three digits, and the card number is decimal, while the summary below
  // writes it in hexadecimal.
  EXPECT_EQ(zv::ReadReplyText(card, "12345678"),
            "{type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:30\",\"2024-05-07 "
            "12:00\",\"2882400018\"}");
  card.Building = 12;
  card.Floor = 3;
  card.Room = 105;
  // There are no separators, so the fixed widths carry the meaning: three groups of three digits,
  // then two times of ten, 29 characters in all.
  EXPECT_EQ(zv::RoomAndTimesText(card),
            "0120031052405061230"
            "2405071200");
}

// The number is written in hexadecimal with at least four digits, so 0x12 gives C0012. The lock
// flag L comes from the top bit of image byte 2, whatever the lower bits hold. Type 4 shows the
// cleaner in place of the room. Type 8 is shown as T15 with the cleaner when the building is 0 and
// the cleaner is not; sum-5 and sum-6 each break one of those conditions and stay T8.
TEST(CardTexts, CardSummary) {
  struct Row {
    const char *id;
    int32_t type;
    uint8_t building, cleaner, byte2;
    int64_t number;
    const char *expected;
  };
  const Row rows[] = {
      {"sum-1", 0, 1, 0, 0x00, 0x9ABCDEF0, "T0|R1-2-3|S0|C9ABCDEF0|D2405061230|O2405071200|L0"},
      {"sum-2", 0, 1, 0, 0x80, 0x12, "T0|R1-2-3|S0|C0012|D2405061230|O2405071200|L1"},
      {"sum-3", 4, 1, 3, 0x00, 0x12345, "T4|R3|S0|C12345|D2405061230|O2405071200|L0"},
      {"sum-4", 8, 0, 3, 0x08, 0x12, "T15|R3|S0|C0012|D2405061230|O2405071200|L0"},
      {"sum-5", 8, 1, 3, 0x88, 0x12, "T8|R1-2-3|S0|C0012|D2405061230|O2405071200|L1"},
      {"sum-6", 8, 0, 0, 0x08, 0x12, "T8|R0-2-3|S0|C0012|D2405061230|O2405071200|L0"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    zv::TCard card = GuestCard();
    card.CardType = row.type;
    card.Building = row.building;
    card.Cleaner = row.cleaner;
    card.Byte(2) = row.byte2;
    card.CardNumber = row.number;
    const std::string text = zv::CardSummaryText(card);
    EXPECT_EQ(text, row.expected);
  }
  // The longest summary fits the 59 bytes hosts provide.
  zv::TCard widest = GuestCard();
  widest.CardType = 14;
  widest.Building = widest.Floor = widest.Room = widest.SubRoom = 255;
  widest.CardNumber = 0xFFFFFFFF;
  // 52 characters of fields and six bars make 58, which leaves one byte for the terminator.
  EXPECT_EQ(zv::CardSummaryText(widest).size(), 58u);
}

// Each byte is combined with the mask by exclusive or: 80 becomes BC, a zero becomes 3C, and a
// byte equal to the mask becomes 00. A mask of 0 leaves the image as it is.
TEST(CardTexts, MaskedImageHex) {
  std::array<uint8_t, 32> image{};
  image[0] = 0x80;
  image[31] = 0x3C;
  std::string expected = "BC";
  for (int i = 0; i < 30; ++i) expected += "3C";
  EXPECT_EQ(zv::MaskedImageHex(image, 0x3C), expected + "00");
  EXPECT_EQ(zv::MaskedImageHex(image, 0).substr(0, 4), "8000");
}

// --- IssueCard's request ------------------------------------------------

std::u16string Request(std::string_view fields) {
  // Widens byte by byte, which is correct only for ASCII, so the fields given here must stay
  // ASCII.
  const std::string json = "[{" + std::string(fields) + "}]";
  return std::u16string(json.begin(), json.end());
}

// Kept without blanks after colons and commas, because WithField and WithoutField find their
// places by plain text search. The seconds in beginTime are there to show that they are ignored.
constexpr char kFullFields[] =
    R"("amount":1,"category":1,"type":1,"issueType":1,"roomNo":"001002003000",)"
    R"("beginTime":"2024-05-06 12:30:45","endTime":"2024-05-07 12:00","chainNo":"12345678")";

TEST(IssueRequest, ReadsTheFieldsByPosition) {
  const zv::IssueRequest r = zv::ParseIssueRequest(Request(kFullFields));
  EXPECT_EQ(r.category, 1);
  EXPECT_EQ(r.issueTypeFlag, 1);
  EXPECT_EQ(r.building, 1);
  EXPECT_EQ(r.floor, 2);
  EXPECT_EQ(r.room, 3);
  EXPECT_EQ(r.subRoom, 0);
  EXPECT_DOUBLE_EQ(r.checkIn, At(2024, 5, 6, 12, 30));
  EXPECT_DOUBLE_EQ(r.checkOut, At(2024, 5, 7, 12, 0));
}

// Swaps the value of one field that must exist in kFullFields. The value goes in as raw JSON, so a
// string needs its own quotes; this lets a test put a number where a string belongs.
std::u16string WithField(std::string_view key, std::string_view value) {
  std::string fields = kFullFields;
  // The opening quote is part of the search, so a key matches only as a whole name and not as the
  // tail of a longer one.
  const std::string quotedKey = "\"" + std::string(key) + "\":";
  const size_t start = fields.find(quotedKey) + quotedKey.size();
  size_t end = start;
  // A string ends at its closing quote, as it could contain a comma; a bare number runs to the
  // next comma or to the end.
  if (fields[start] == '"')
    end = fields.find('"', start + 1) + 1;
  else
    end = fields.find_first_of(",", start);
  if (end == std::string::npos) end = fields.size();
  fields.replace(start, end - start, value);
  return Request(fields);
}

// Takes one neighbouring comma out with the field, so what remains is valid JSON and the refusal
// is due to the missing field, not to broken syntax.
std::u16string WithoutField(std::string_view key) {
  std::string fields = kFullFields;
  const size_t start = fields.find("\"" + std::string(key) + "\":");
  size_t end = fields.find(",\"", start + 1);
  if (end == std::string::npos) {
    fields.erase(start - 1);  // the last field and the comma before it
  } else {
    fields.erase(start, end + 1 - start);
  }
  return Request(fields);
}

// The room text is cut into groups of three characters, and the last group may be shorter. Blanks
// around a number are allowed: " 1 ", " 2 ", "3  " and "4" give 1, 2, 3 and 4. Each number keeps
// its low 8 bits, so 256 becomes 0 and -1 becomes 255.
TEST(IssueRequest, RoomGroupsAndTimes) {
  struct Row {
    const char *id;
    const char *key;
    const char *value;
    uint8_t building, floor, room, subRoom;
    OleDate checkIn;
  };
  const OleDate in = At(2024, 5, 6, 12, 30);
  const Row rows[] = {
      {"req-1", "roomNo", R"(" 1  2 3  4")", 1, 2, 3, 4, in},
      {"req-2", "roomNo", R"("0010020030")", 1, 2, 3, 0, in},       // 10 characters
      {"req-3", "roomNo", R"("256002003001999")", 0, 2, 3, 1, in},  // low 8 bits; the rest ignored
      {"req-4", "roomNo", R"("-01002003000")", 255, 2, 3, 0, in},
      {"req-5", "beginTime", R"("2024/05/06T12:30")", 1, 2, 3, 0, in},  // separators not read
      {"req-6", "beginTime", R"("2099-12-31 23:59")", 1, 2, 3, 0, At(2099, 12, 31, 23, 59)},
      {"req-7", "issueType", "0", 1, 2, 3, 0, in},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    const zv::IssueRequest r = zv::ParseIssueRequest(WithField(row.key, row.value));
    EXPECT_EQ(r.building, row.building);
    EXPECT_EQ(r.floor, row.floor);
    EXPECT_EQ(r.room, row.room);
    EXPECT_EQ(r.subRoom, row.subRoom);
    EXPECT_DOUBLE_EQ(r.checkIn, row.checkIn);
  }
  // The issue type is reduced to a flag, so 2 gives 0, while the category is passed on as it came.
  EXPECT_EQ(zv::ParseIssueRequest(WithField("issueType", "2")).issueTypeFlag, 0);
  EXPECT_EQ(zv::ParseIssueRequest(WithField("category", "2")).category, 2);
}

// Values are not converted between JSON types: a quoted category, a fractional one and a numeric
// room are all refused. The tests accept any exception, so they do not fix its type.
TEST(IssueRequest, RefusesWhatIsNotARequest) {
  struct Row {
    const char *id;
    std::u16string request;
  };
  const std::string object = std::string("{") + kFullFields + "}";
  const Row rows[] = {
      {"bad-1", std::u16string(object.begin(), object.end())},  // not an array
      {"bad-2", u"[]"},
      {"bad-3", u"[1]"},
      {"bad-4", u"[{\"amount\":1"},  // not JSON
      {"bad-5", u""},
      {"bad-6", WithField("roomNo", R"("001002003")")},  // fourth group empty
      {"bad-7", WithField("roomNo", R"("0010x2003000")")},
      {"bad-8", WithField("roomNo", R"("0 1002003000")")},       // a blank inside a number
      {"bad-9", WithField("beginTime", R"("2024-5-6 12:30")")},  // misread by position
      {"bad-10", WithField("endTime", R"("2024-02-30 12:00")")},
      {"bad-11", WithField("beginTime", R"("2024-05-06")")},
      {"bad-12", WithField("category", R"("2")")},
      {"bad-13", WithField("category", "2.5")},
      {"bad-14", WithField("issueType", "null")},
      {"bad-15", WithField("roomNo", "1002003000")},
      {"bad-16", WithField("endTime", "2405071200")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_ANY_THROW(zv::ParseIssueRequest(row.request));
  }
  // Deep nesting is refused without exhausting the stack.
  const std::u16string deep = std::u16string(200000, u'[') + std::u16string(200000, u']');
  EXPECT_ANY_THROW(zv::ParseIssueRequest(deep));
  // All eight fields are required, including those that the checks above do not look at, such as
  // amount and chainNo.
  for (const char *key :
       {"amount", "category", "type", "issueType", "roomNo", "beginTime", "endTime", "chainNo"}) {
    SCOPED_TRACE(key);
    EXPECT_ANY_THROW(zv::ParseIssueRequest(WithoutField(key)));
  }
}

TEST(IssueRequest, ReadsOnlyTheFirstElement) {
  // The second element has a number as its room, which would be refused if it were read.
  const std::string two = std::string("[{") + kFullFields + "},{\"roomNo\":7}]";
  const zv::IssueRequest r = zv::ParseIssueRequest(std::u16string(two.begin(), two.end()));
  EXPECT_EQ(r.room, 3);
}

// --- IssueData's command ------------------------------------------------

// Each card type's room text, refusals and image, before any card work. The
// table entries differ (card_type 2, card_status 0x20 + type), so that an image
// laid over by its type's own rule shows it.
TEST(PlanIssueData, EachCardTypeAndItsRefusals) {
  struct Row {
    std::string command;
    // Two kinds of refusal: 10 is returned in the plan, sometimes with a message to show, while
    // malformed text throws.
    int code;             // -1: throws Failure(ZV_REASON_ARGUMENT) with `result` as its text
    const char *message;  // shown before the code, or nullptr
    std::string result;   // image bytes 1-29 in hexadecimal (code 0), or the failure text
  };
  const std::string d = "|D2405061200|O2405071200";
  // clang-format off
  const Row rows[] = {
      {"T0|R 1 - 2 - 3 |S9|L1" + d, 0, nullptr, "02A01805060C001805070C000102030900000000000000000000000000"},
      {"T1|R1-2-3|S9" + d, 0, nullptr, "12211805060C001805070C000000000000000000000000000000000000"},
      {"T2|S9" + d, 0, nullptr, "22221805060C001805070C000000000000000000000000000000000000"},
      {"T3|R 5 - 6 |S9" + d, 0, nullptr, "32231805060C001805070C000506000000000000000000000000000000"},
      {"T4|R7|S9" + d, 0, nullptr, "42241805060C001805070C000000000007000000000000000000000000"},
      {"T5|R9|S9" + d, 0, nullptr, "52251805060C001805070C000900000000000000000000000000000000"},
      {"T6|R1-2-3" + d, 0, nullptr, "62261805060C001805070C000000000000000000000000000000000000"},
      {"T7|L1" + d, 0, nullptr, "72A71805060C001805070C000000000000000000000000000000000000"},
      {"T8|R4-5-6|S9|L1" + d, 0, nullptr, "80881805060C001805070C000405060000000000000000000000000000"},
      {"T8|R4-5-300" + d, 0, nullptr, "80081805060C001805070C0004052C0000000000000000000000000000"},
      {"T9" + d, 0, nullptr, "92291805060C001805070C000000000000000000000000000000000000"},
      {"T10|D2405081200", 0, nullptr, "A22A1805080C0003010100000000000000000000000000000000000100"},
      {"T11" + d, 0, nullptr, "B22B1805060C001805070C000000000000000000000000000000000000"},
      {"T13|R0" + d, 0, nullptr, "D12D1805060C001805070C000000000000000000000000000000000000"},
      {"T13|R1" + d, 0, nullptr, "D02D1805060C001805070C000000000000000000000000000000000000"},
      {"T13|R2" + d, 0, nullptr, "D22D1805060C001805070C000000000000000000000000000000000000"},
      {"T14|R1-2-3|S9" + d, 0, nullptr, "E22E1805060C001805070C000102030000000000000000000000000000"},
      {"T15|R3|L1" + d, 0, nullptr, "80001805060C001805070C000000000003000000000000000000000000"},
      {"T16|R1-2-3|S9|L1" + d, 0, nullptr, "F0B01805060C001805070C000000000000000000000000000000000000"},
      {"T17|R1-2-3" + d, 0, nullptr, "12311805060C001805070C000000000000000000000000000000000000"},
      {"T18|R1-2-3" + d, 10, nullptr, ""},
      {"T-1" + d, 10, nullptr, ""},
      {"T3|R-2" + d, 10, "buildno is empty!", ""},
      {"T3|R1--2" + d, 10, "floor is empty!", ""},
      {"T3|R-" + d, 10, "buildno is empty!", ""},
      {"T4" + d, 10, "clean is not exist!", ""},
      {"T5" + d, 10, "buildno is empty!", ""},
      {"T14|R-2-3" + d, 10, "buildno is empty!", ""},
      {"T14|R1--3" + d, 10, "floor is empty!", ""},
      {"T14|R1-2--" + d, 10, "floor is empty!", ""},
      {"T14|R1-x-" + d, -1, nullptr, "room text '1-x-' has too few pieces"},
      {"T14|R1- 2-3" + d, -1, nullptr, "room ' 2' is not a number"},
      {"T3|R1" + d, -1, nullptr, "room text '1' has too few pieces"},
      {"T3|Rx-" + d, -1, nullptr, "room text 'x-' has too few pieces"},
      {"T0|Rx" + d, -1, nullptr, "room 'x' is not a number"},
      {"T0|R1-2" + d, -1, nullptr, "room text '1-2' has too few pieces"},
      {"T4|R1-2" + d, -1, nullptr, "cleaner '1-2' is not a number"},
      {"T5|Rx" + d, -1, nullptr, "building 'x' is not a number"},
      {"T8|R1- 2-3" + d, -1, nullptr, "room ' 2' is not a number"},
      {"T15" + d, -1, nullptr, "cleaner '' is not a number"},
      {"Tx|R1-2-3" + d, -1, nullptr, "card type 'x' is not a number"},
      {"T0|R1-2-3|S", -1, nullptr, "sub-room '' is not a number"},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(row.command);
    // Fresh for every row, because planning a T13 command can change the table.
    zv::Settings settings;
    for (int n = 0; n < zv::kCardTypeCount; ++n) {
      settings.CardTypeTable[static_cast<size_t>(n)].card_type = 2;
      settings.CardTypeTable[static_cast<size_t>(n)].card_status = 0x20 + n;
    }
    zv::TCard card(settings);
    // Any of the compared bytes that the plan fails to set would show up as 77.
    card.Image.fill(0x77);  // what the blank card's read left
    if (row.code < 0) {
      try {
        zv::PlanIssueData(card, settings, row.command);
        ADD_FAILURE() << "no failure";
      } catch (const zv::Failure &e) {
        EXPECT_EQ(e.reason(), ZV_REASON_ARGUMENT);
        EXPECT_EQ(std::string(e.what()), row.result);
      }
      // After a throw there is no plan to check.
      continue;
    }
    const zv::IssueDataPlan plan = zv::PlanIssueData(card, settings, row.command);
    EXPECT_EQ(plan.code, row.code);
    // Also handles the rows without a message: two null pointers compare as equal.
    EXPECT_STREQ(plan.message, row.message);
    if (row.code == 0) {
      // Covers bytes 1-29 only; the last three bytes of the image are not checked here.
      EXPECT_EQ(zv::UpperHex(std::span(card.Image).first(29)), row.result);
    }
    // For type 13 the room text is a switch written back to the settings: R0 sets the table's
    // card_type to 1, R1 sets it to 0, and R2 leaves it at 2. The same value appears in the lower
    // half of image byte 1.
    EXPECT_EQ(settings.CardTypeTable[13].card_type, row.command == "T13|R0" + d   ? 1
                                                    : row.command == "T13|R1" + d ? 0
                                                                                  : 2);
  }
}

// Type 12 needs a key that is taken from the link. With no link the failure carries its own
// reason, so a caller can tell it from a malformed command.
TEST(PlanIssueData, SiteKeyCardNeedsTheLinksKey) {
  zv::Settings settings;
  zv::TCard card(settings);
  try {
    zv::PlanIssueData(card, settings, "T12|D2405061200|O2405071200");
    ADD_FAILURE() << "no failure";
  } catch (const zv::Failure &e) {
    EXPECT_EQ(e.reason(), ZV_REASON_NO_LINK);
  }
}

// --- starting a program -------------------------------------------------

class StartProgram : public zvtest::WorkdirTest {};

TEST_F(StartProgram, RunsThePathItselfAndReapsEndedChildren) {
  // Shell characters in the name stay part of the name.
  const std::string name = "a b;touch injected";
  zvtest::WriteFile(name, "#!/bin/sh\nexit 0\n");
  // Without the execute permission the start itself would fail, and nothing about the name would
  // be shown.
  ASSERT_EQ(::chmod(name.c_str(), 0755), 0);

  ASSERT_TRUE(zv::platform::StartProgram(std::filesystem::current_path() / name));
  siginfo_t info{};
  // Blocks until the child has ended, leaving it a zombie.
  ASSERT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_code, CLD_EXITED);
  EXPECT_EQ(info.si_status, 0);

  // The next start reaps it, even when that start fails.
  EXPECT_FALSE(zv::platform::StartProgram(std::filesystem::current_path() / "missing"));
  // Cleared so that ECHILD can only come from the waitpid call below. That error means the child
  // no longer exists, so the failed start did collect it.
  errno = 0;
  EXPECT_EQ(::waitpid(info.si_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(zvtest::FileExists("injected"));
}

// The absence of the program counts as success here, so callers see 0 and not an error code.
TEST(ReadLock, SucceedsWithoutTheProgram) {
  // This test program has no Quarvel.exe beside it.
  EXPECT_EQ(ReadLock(), 0);
}

}  // namespace
