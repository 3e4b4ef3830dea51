// The desk tools' logic without a window system: numbers and times from
// fields, GB2312 texts, and loading Telvoro.
#include <climits>

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/texts.h"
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
