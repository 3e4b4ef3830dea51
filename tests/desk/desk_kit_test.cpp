// The Qt face both tools share: the fonts, Qt's Chinese texts, and the
// start, which loads Telvoro first.
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "desk-kit/logic/texts.h"
#include "desk-kit/qt/tool_start.h"
#include "desk-kit/qt/tool_window.h"
#include "desk_test_support.h"

namespace {

using desk::Icon;
using desktest::Shown;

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
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(deskqt::InstallQtTranslations());
  QMessageBox box(QMessageBox::Information, "x", "y", QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
  QLocale::setDefault(QLocale::c());
}

// DeskTest supplies the temporary folder and records message boxes, so a failed start can be
// checked without a box waiting for a click.
class StartTest : public desktest::DeskTest {};

TEST_F(StartTest, AMissingLibraryStopsTheToolWithAClearMessage) {
  const QString folder = QString::fromStdString((workdir_.path() / "empty").string());
  std::filesystem::create_directory(workdir_.path() / "empty");
  bool made = false;
  auto form = deskqt::StartTool(folder, [&](const desk::TelvoroApi &, const QString &) {
    made = true;
    return std::make_unique<QLabel>();
  });
  EXPECT_EQ(form, nullptr);
  EXPECT_FALSE(made);
  Shown box = Only();
  EXPECT_EQ(box.caption, QString::fromUtf8(desk::kAppTitle));
  EXPECT_EQ(box.icon, Icon::kError);
  EXPECT_TRUE(box.text.contains(folder + "/libTelvoro.so")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QString::fromUtf8("请把 libTelvoro.so 放在程序所在的文件夹")));
}

TEST_F(StartTest, TheToolStartsWithTheLibraryBesideIt) {
  QString seen;
  auto form = deskqt::StartTool(QStringLiteral(TELVORO_DIR),
                                [&](const desk::TelvoroApi &loaded, const QString &folder) {
                                  seen = folder;
                                  EXPECT_NE(loaded.GuestCard, nullptr);
                                  return std::make_unique<QLabel>();
                                });
  EXPECT_NE(form, nullptr);
  EXPECT_EQ(seen, QStringLiteral(TELVORO_DIR));
  EXPECT_TRUE(shown().empty());
}

}  // namespace
