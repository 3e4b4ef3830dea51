// Splitting, whole-text numbers and date-times.
#include <gtest/gtest.h>

#include "common/date.h"
#include "core/strings.h"

namespace zv {
namespace {

// Pins how the shared helpers turn text into pieces, numbers and date-times, mostly with tables of
// input and expected result. Text that a parser refuses gives an empty optional, not a zero or a
// partial value.
TEST(SplitText, KeepsInnerEmptyPiecesAndDropsAnEmptyLastOne) {
  struct Row {
    const char *text;
    std::vector<std::string> pieces;
  } rows[] = {
      {"a|b", {"a", "b"}},
      {"a||b|", {"a", "", "b"}},
      {"|a", {"", "a"}},
      {"|", {""}},
      {"", {}},
      {"abc", {"abc"}},
      {"||", {"", ""}},
      {"a|b|c", {"a", "b", "c"}},
  };
  for (const Row &r : rows) {
    // The old entry must be gone afterwards: SplitText replaces the list and does not append to
    // it.
    std::vector<std::string> list{"stale"};
    SplitText(r.text, '|', list);
    EXPECT_EQ(list, r.pieces) << r.text;
  }
}

TEST(ParseDecimalInt32, AcceptsOnlyAWholeDecimalText) {
  struct Row {
    const char *text;
    std::optional<int32_t> value;
  } rows[] = {
      {"0", 0},
      {"-7", -7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"12a", std::nullopt},
      {"--1", std::nullopt},
      {"007", 7},
  };
  // 2147483648 is one above INT32_MAX and is refused, not wrapped. Leading zeros stay decimal, so
  // 007 is 7.
  for (const Row &r : rows) EXPECT_EQ(ParseDecimalInt32(r.text), r.value) << r.text;
}

TEST(OleDate, MatchesTheAutomationCalendar) {
  // Days count from 1899-12-30 and the time is a fraction of a day, so noon adds 0.5.
  EXPECT_DOUBLE_EQ(*MakeOleDate(1899, 12, 30, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(*MakeOleDate(1900, 1, 1, 0, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(*MakeOleDate(2000, 1, 1, 12, 0, 0), 36526.5);
  EXPECT_FALSE(MakeOleDate(2021, 2, 30, 0, 0, 0));
  EXPECT_FALSE(MakeOleDate(2021, 1, 1, 24, 0, 0));
  // A second is 1/86400 of a day, which a double cannot hold exactly; 58 must not come back as 57.
  const DateTimeParts p = SplitOleDate(*MakeOleDate(2024, 2, 29, 23, 59, 58));
  EXPECT_EQ(p.date, std::chrono::year{2024} / 2 / 29);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.minute, 59);
  EXPECT_EQ(p.second, 58);
}

TEST(ParseLocaleDateTime, ReadsTimesAndDates) {
  struct Row {
    const char *text;
    std::optional<OleDate> value;
  } rows[] = {
      {"12:00:00", 0.5},
      {"6:00", 0.25},
      {"00:00", 0.0},
      {"2024-03-01", *MakeOleDate(2024, 3, 1, 0, 0, 0)},
      {"2024/03/01 18:30", *MakeOleDate(2024, 3, 1, 18, 30, 0)},
      {"25:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:00:60", std::nullopt},
      {"12", std::nullopt},
      {"12:", std::nullopt},
      {"noon", std::nullopt},
      {"", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-03-01 25:00", std::nullopt},
      {"2024-03/01", std::nullopt},
  };
  for (const Row &r : rows) {
    const auto parsed = ParseLocaleDateTime(r.text);
    ASSERT_EQ(parsed.has_value(), r.value.has_value()) << r.text;
    if (parsed) {
      // A time alone is a bare fraction, 6:00 being 0.25. The tolerance of 1e-9 day is under a
      // tenth of a millisecond.
      EXPECT_NEAR(*parsed, *r.value, 1e-9) << r.text;
    }
  }
}

}  // namespace
}  // namespace zv
