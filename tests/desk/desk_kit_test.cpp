// What both tools share: numbers and times from fields, GB2312 texts, the
// fonts, and loading Telvoro at start.
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "desk-kit/gb_text.h"
#include "desk-kit/tool_start.h"
#include "desk-kit/tool_window.h"
#include "desk_test_support.h"

namespace {

using desk::Icon;
using desktest::Shown;

// Zero is both a real value and the answer for text that is refused, so the result alone cannot
// tell "0" from "abc". The cases pin both ends of the 32-bit range: 2147483647 is kept, while
// 2147483648, one more, gives 0 instead of wrapping. Leading zeros stay decimal, so "007" is 7.
TEST(DeskKit, FieldTextsBecomeNumbersOnlyWhenWhole) {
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
    EXPECT_EQ(desk::ToInt32(QString::fromUtf8(text)), value) << text;
  }
}

// Seconds are cut off, not rounded: 03:04:59 gives "0304". The year keeps its last two digits, so
// 2100 becomes "00".
TEST(DeskKit, TimeTextIsTwoDigitsEach) {
  EXPECT_EQ(desk::TimeText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 59))), "2401020304");
  EXPECT_EQ(desk::TimeText(QDateTime(QDate(2099, 12, 31), QTime(23, 59))), "9912312359");
  EXPECT_EQ(desk::TimeText(QDateTime(QDate(2100, 6, 7), QTime(16, 46))), "0006071646");
}

TEST(DeskKit, Gb2312Texts) {
  EXPECT_EQ(desk::FromGb(zvtest::Gb("模拟发卡器 abc")), QString::fromUtf8("模拟发卡器 abc"));
  EXPECT_EQ(desk::ToGb(QString::fromUtf8("三楼301")), zvtest::Gb("三楼301"));
  // What code page 936 lacks, either way, is replaced, and the rest goes on;
  // it holds the euro sign (0x80), which GB2312 itself lacks.
  EXPECT_EQ(desk::ToGb(QString::fromUtf8("a한b😀c")), "a?b?c");
  // The literal is split because a hex escape takes in every hex digit after it; unsplit, the "b"
  // would become part of the escape.
  EXPECT_EQ(desk::ToGb(QString::fromUtf8("a€b")),
            "a\x80"
            "b");
  EXPECT_EQ(desk::FromGb("a\xFF"
                         "b"),
            QString::fromUtf8("a\xEF\xBF\xBD"
                              "b"));
  // A lead byte at the end, with no second byte to follow, becomes one replacement character and
  // is not dropped.
  EXPECT_EQ(desk::FromGb("ab\xC4"), QString::fromUtf8("ab\xEF\xBF\xBD"));
  // The array has no terminating zero, so the size passed is all that ends the text after four
  // characters.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(desk::BufferText(unterminated, sizeof unterminated), "abcd");
}

// QFontInfo names the font that was really found, while QFont would only repeat the name asked
// for. The test relies on main having called InstallFontFallbacks.
TEST(DeskKit, WindowsFontNamesFindTheCjkFont) {
  for (const char *family : {"宋体", "隶书", "楷体"}) {
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(12);
    EXPECT_EQ(QFontInfo(font).family(), "WenQuanYi Zen Hei") << family;
  }
}

TEST(DeskKit, MessageBoxesSayOkInChineseWhateverTheSystemLocale) {
  // With English as the default locale, a Chinese button text can only come from the installed
  // translations.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(desk::InstallQtTranslations());
  QMessageBox box(QMessageBox::Information, "x", "y", QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
  // The default locale belongs to the whole process, so it is put back for the tests that follow.
  QLocale::setDefault(QLocale::c());
}

// DeskTest supplies the temporary folder and records message boxes, so a failed start can be
// checked without a box waiting for a click.
class StartTest : public desktest::DeskTest {};

TEST_F(StartTest, AMissingLibraryStopsTheToolWithAClearMessage) {
  const QString folder = QString::fromStdString((workdir_.path() / "empty").string());
  std::filesystem::create_directory(workdir_.path() / "empty");
  // Shows whether the callback that builds the window ran; after a failed load it must not.
  bool made = false;
  auto form = desk::StartTool(folder, [&](const desk::TelvoroApi &, const QString &) {
    made = true;
    return std::make_unique<QLabel>();
  });
  EXPECT_EQ(form, nullptr);
  EXPECT_FALSE(made);
  Shown box = Only();
  EXPECT_EQ(box.caption, desk::AppTitle());
  EXPECT_EQ(box.icon, Icon::kError);
  EXPECT_TRUE(box.text.contains(folder + "/libTelvoro.so")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QString::fromUtf8("请把 libTelvoro.so 放在程序所在的文件夹")));
}

TEST_F(StartTest, AFileThatIsNoLibraryIsRefused) {
  zvtest::WriteFile(workdir_.path() / "libTelvoro.so", "not a library");
  QString error;
  EXPECT_FALSE(desk::LoadTelvoro(QString::fromStdString(workdir_.path().string()), &error));
  EXPECT_TRUE(error.contains("libTelvoro.so"));
}

// The message lists the functions that could not be found and leaves out initializeUSB, which this
// library does have.
TEST_F(StartTest, ALibraryWithoutTheFunctionsIsRefused) {
  QString error;
  EXPECT_FALSE(desk::LoadTelvoro(QStringLiteral(INCOMPLETE_TELVORO_DIR), &error));
  EXPECT_TRUE(error.contains("CloseUSB, Buzzer, ReadCard")) << error.toStdString();
  EXPECT_FALSE(error.contains("initializeUSB")) << error.toStdString();
}

TEST_F(StartTest, TheToolStartsWithTheLibraryBesideIt) {
  QString seen;
  auto form = desk::StartTool(QStringLiteral(TELVORO_DIR),
                              [&](const desk::TelvoroApi &loaded, const QString &folder) {
                                // The callback gets the same folder that was given to StartTool.
                                seen = folder;
                                EXPECT_NE(loaded.GuestCard, nullptr);
                                return std::make_unique<QLabel>();
                              });
  EXPECT_NE(form, nullptr);
  EXPECT_EQ(seen, QStringLiteral(TELVORO_DIR));
  EXPECT_TRUE(shown().empty());
}

}  // namespace
