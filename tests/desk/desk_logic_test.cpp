// The desk tools' logic without a window system: numbers and times from
// fields, GB2312 texts, and loading Telvoro.
#include <climits>

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/texts.h"
#include "desk-kit/logic/view.h"
#include "zv_test_support.h"

namespace {

TEST(DeskLogic, FieldTextsBecomeNumbersOnlyWhenWhole) {
  const std::pair<const char *, int32_t> cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"", 0},
      {"-", 0},
      {"abc", 0},
      {"12x", 0},
      {" 5", 0},
      {"5 ", 0},
      {"+5", 0},
      {"1.5", 0},
      {"0x10", 0},
      {"$10", 0},
      {"１２", 0},
  };
  for (const auto &[text, value] : cases) {
    EXPECT_EQ(desk::ToInt32(text), value) << text;
  }
}

TEST(DeskLogic, TimeTextIsTwoDigitsEach) {
  EXPECT_EQ(desk::TimeText({2024, 1, 2, 3, 4, 59}), "2401020304");
  EXPECT_EQ(desk::TimeText({2099, 12, 31, 23, 59, 0}), "9912312359");
  EXPECT_EQ(desk::TimeText({2100, 6, 7, 16, 46, 0}), "0006071646");
}

TEST(DeskLogic, AddingDaysFollowsTheCalendarAndKeepsTheTime) {
  const std::pair<desk::LocalTime, desk::LocalTime> cases[] = {
      {{2024, 1, 2, 3, 4, 5}, {2024, 1, 3, 3, 4, 5}},
      {{2024, 2, 28, 23, 59, 59}, {2024, 2, 29, 23, 59, 59}},
      {{2023, 2, 28, 0, 0, 0}, {2023, 3, 1, 0, 0, 0}},
      {{2026, 12, 31, 16, 46, 0}, {2027, 1, 1, 16, 46, 0}},
  };
  for (const auto &[from, to] : cases) {
    EXPECT_EQ(desk::AddDays(from, 1), to) << desk::TimeText(from);
  }
}

TEST(DeskLogic, ATimePickersCaptionIsATimeOfTheDay) {
  const desk::LocalTime day{2027, 1, 4, 3, 20, 59};
  const std::pair<const char *, std::pair<int, int>> cases[] = {
      {"16:46", {16, 46}}, {"00:00", {0, 0}}, {"23:59", {23, 59}},
      {"24:00", {0, 0}},   {"12:60", {0, 0}}, {"1:46", {0, 0}},
      {"16:4", {0, 0}},    {"16-46", {0, 0}}, {"", {0, 0}},
  };
  for (const auto &[caption, time] : cases) {
    EXPECT_EQ(desk::TimeOfDay(day, caption),
              (desk::LocalTime{2027, 1, 4, time.first, time.second, 0}))
        << caption;
  }
}

TEST(DeskLogic, TimesShowAsDatesAndBack) {
  const std::pair<const char *, const char *> cases[] = {
      {"2612161646", "2026-12-16 16:46"},
      {"0001010000", "2000-01-01 00:00"},
      {"9912312359", "2099-12-31 23:59"},
      {"2402291200", "2024-02-29 12:00"},
      {"2302291200", nullptr},  // no 29 February in 2023
      {"2613011200", nullptr},
      {"2612321200", nullptr},
      {"2612162400", nullptr},
      {"2612161260", nullptr},
      {"261216120", nullptr},
      {"26121612000", nullptr},
      {"26121612x0", nullptr},
      {"", nullptr},
  };
  for (const auto &[timeText, shown] : cases) {
    const std::optional<std::string> date = desk::ShownDate(timeText);
    if (shown == nullptr) {
      EXPECT_FALSE(date) << timeText;
      continue;
    }
    EXPECT_EQ(date, shown) << timeText;
    EXPECT_EQ(desk::TimeTextOf(shown), timeText) << shown;
  }
  for (const char *other : {"2612161646", "2026-12-16", "2026-12-16T16:46", "1999-12-31 23:59",
                            "2100-01-01 00:00", "2026-02-30 12:00", "2026-12-16 16:46 ", ""}) {
    EXPECT_FALSE(desk::TimeTextOf(other)) << other;
  }
}

TEST(DeskLogic, CardDataTypeShrinksToFitDownToTheSmallestSize) {
  // A text 10 pixels wide per pixel of type size.
  const auto width = [](int pixels) { return 10 * pixels; };
  const std::pair<int, int> cases[] = {
      {500, 19},  // fits at the design's size
      {190, 19},
      {189, 18},
      {150, 15},
      {111, 11},
      {109, desk::kSmallestCardDataPixels},  // fits at none: the smallest
      {0, desk::kSmallestCardDataPixels},
      {-5, desk::kSmallestCardDataPixels},
  };
  for (const auto &[room, pixels] : cases) {
    EXPECT_EQ(desk::CardDataPixels(19, room, width), pixels) << room;
  }
  EXPECT_EQ(desk::CardDataPixels(8, 0, width), 8);  // never larger than designed
}

TEST(DeskLogic, ResultsAreWordsWithTheirNumber) {
  const std::pair<int32_t, const char *> cases[] = {
      {0, "成功。（代码 0）"},
      {1, "卡片数据无效：此卡不是本系统的卡，或卡片已损坏。请换一张卡再试。（代码 1）"},
      {2, "此卡不是客人卡。（代码 2）"},
      {3, "此卡属于其他酒店（酒店标识不同）。请核对酒店标识，或换一张本酒店的卡。（代码 3）"},
      {4,
       "参数不正确。请检查锁号（6位十六进制数）、退房时间（年月日时分）、卡号（0-15）和客人代"
       "（0-255）。（代码 4）"},
      {5, "发卡器未打开。请先打开USB端口。（代码 5）"},
      {6, "发卡器的感应区无卡。请把卡片放在发卡器上再试。（代码 6）"},
      {7, "发卡器读写卡片失败。请把卡片放好后再试。（代码 7）"},
      {8, "发卡器函数库返回了未知的结果。请重试；如果仍然失败，请检查发卡器和卡片。（代码 8）"},
      {-1, "发卡器函数库返回了未知的结果。请重试；如果仍然失败，请检查发卡器和卡片。（代码 -1）"},
  };
  for (const auto &[result, words] : cases) {
    EXPECT_EQ(desk::ResultWords(result), words) << result;
  }
  // A tool that opens the encoder when it starts has no button to ask for.
  EXPECT_EQ(desk::ResultWords(5, desk::Opening::kAtStart),
            "发卡器未打开。请检查发卡器的USB连接，然后重新启动本程序。（代码 5）");
  EXPECT_EQ(desk::ResultWords(7, desk::Opening::kAtStart), desk::ResultWords(7));
}

TEST(DeskLogic, Gb2312Texts) {
  EXPECT_EQ(desk::FromGb(zvtest::Gb("模拟发卡器 abc")), "模拟发卡器 abc");
  EXPECT_EQ(desk::ToGb("三楼301"), zvtest::Gb("三楼301"));
  // What code page 936 lacks, either way, is replaced, and the rest goes on;
  // it holds the euro sign (0x80), which GB2312 itself lacks.
  EXPECT_EQ(desk::ToGb("a한b😀c"), "a?b?c");
  EXPECT_EQ(desk::ToGb("a€b"),
            "a\x80"
            "b");
  EXPECT_EQ(desk::FromGb("a\xFF"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(desk::FromGb("ab\xC4"), "ab\xEF\xBF\xBD");
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(desk::BufferText(unterminated, sizeof unterminated), "abcd");
}

TEST(DeskLogic, SettingsTextAfterAByteOrderMarkKeepsOnlyValidUtf8) {
  EXPECT_EQ(desk::SettingsTextToUtf8("\xEF\xBB\xBF"
                                     "fh=\xE4\xB8\x89\xFF"
                                     "x\xE4\xB8"),
            "fh=\xE4\xB8\x89\xEF\xBF\xBD"
            "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

class LoadTest : public zvtest::WorkdirTest {};

TEST_F(LoadTest, AMissingLibrarySaysWhereToPutIt) {
  std::string error;
  EXPECT_FALSE(desk::LoadTelvoro(workdir_.path(), &error));
  EXPECT_NE(error.find((workdir_.path() / "libTelvoro.so").string()), std::string::npos) << error;
  EXPECT_NE(error.find("请把 libTelvoro.so 放在程序所在的文件夹"), std::string::npos) << error;
}

TEST_F(LoadTest, AFileThatIsNoLibraryIsRefused) {
  zvtest::WriteFile(workdir_.path() / "libTelvoro.so", "not a library");
  std::string error;
  EXPECT_FALSE(desk::LoadTelvoro(workdir_.path(), &error));
  EXPECT_NE(error.find("libTelvoro.so"), std::string::npos);
}

TEST_F(LoadTest, ALibraryWithoutTheFunctionsIsRefused) {
  std::string error;
  EXPECT_FALSE(desk::LoadTelvoro(INCOMPLETE_TELVORO_DIR, &error));
  EXPECT_NE(error.find("CloseUSB, Buzzer, ReadCard"), std::string::npos) << error;
  EXPECT_EQ(error.find("initializeUSB"), std::string::npos) << error;
}

TEST_F(LoadTest, TheStandInHasEveryFunction) {
  std::string error;
  const std::optional<desk::TelvoroApi> api = desk::LoadTelvoro(TELVORO_DIR, &error);
  ASSERT_TRUE(api) << error;
  EXPECT_NE(api->GetDLLVersion, nullptr);
}

}  // namespace
