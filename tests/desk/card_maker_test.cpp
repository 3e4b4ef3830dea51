// CardMaker's window, its reading of hotel.ini beside the program, and the
// guest card it asks the stand-in encoder for.
#include <stdlib.h>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>
#include <memory>

#include "card-maker/logic/hotel_ini.h"
#include "card-maker/qt/card_maker_window.h"
#include "desk_test_support.h"

namespace {

using cardmaker::ReadProfileString;
using cardmaker::TForm1;
using desk::Icon;
using desktest::kBlank;
using desktest::kNoCard;
using desktest::Shown;
using zvtest::Gb;
using zvtest::WriteFile;

class CardMakerTest : public desktest::DeskTest {
 protected:
  std::filesystem::path ProgramFolder() const { return workdir_.path() / "program"; }
  void WriteHotelIni(const std::filesystem::path &folder, const std::string &utf8) {
    WriteFile(folder / "hotel.ini", Gb(utf8));
  }
  void Start() {
    std::filesystem::create_directories(ProgramFolder());
    form = std::make_unique<TForm1>(api, QString::fromStdString(ProgramFolder().string()));
    desktest::ShowWindow(form.get());
  }
  // Presses "制宾客卡"; the arguments of the GuestCard call it made.
  std::vector<std::string> Press() {
    const std::string before = desktest::Now();
    form->BitBtn2->click();
    return GuestCardArgs(before, desktest::Now());
  }

  // Start may be called again in one test; the old window is destroyed only once the new one has
  // been built.
  std::unique_ptr<TForm1> form;
};

// The text is UTF-8 here, and WriteHotelIni stores it as GB2312. The coid 65539 is 65536 + 3, so a
// value cut to 16 bits would show up as 3.
const char *const kHotelIni =
    "[MAIN]\r\n"
    "roomno=01020A\r\n"
    "leavedate=261216\r\n"
    "leavetime=1200\r\n"
    "coid=65539\r\n"
    "fh=三楼301\r\n"
    "CardNo=5\r\n";

TEST_F(CardMakerTest, WindowIsLaidOutAsItsTable) {
  Start();
  EXPECT_EQ(form->size(), QSize(575, 335));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("制卡"));
  EXPECT_EQ(form->font().family(), QString::fromUtf8("宋体"));
  EXPECT_EQ(form->font().pixelSize(), 12);
  EXPECT_EQ(form->palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
  desktest::ExpectLayout(form.get(),
                         {
                             {"GroupBox2", "Form1", 32, 24, 489, 241,
                              "客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"},
                             {"Label11", "GroupBox2", 8, 48, 169, 25, "房号："},
                             {"Edit2", "GroupBox2", 184, 48, 121, 22, ""},
                             {"Label13", "GroupBox2", 16, 96, -1, -1, "锁号[LockNo]"},
                             {"edt_LockNo", "GroupBox2", 184, 96, 97, 20, ""},
                             {"Label6", "GroupBox2", 288, 96, -1, -1, "以门锁软件的锁号为准"},
                             {"Label9", "GroupBox2", 8, 144, -1, -1, "退房时间[eTime]"},
                             {"Edit1", "GroupBox2", 184, 144, 193, 22, ""},
                             {"Label7", "GroupBox2", 8, 184, -1, -1, "客人代[Dai]"},
                             {"edt_Dai", "GroupBox2", 184, 184, 97, 20, "0"},
                             {"Label8", "GroupBox2", 288, 184, -1, -1, "（0-255）"},
                             {"RadioButton1", "GroupBox2", 136, 216, -1, -1, "可以开反锁"},
                             {"RadioButton2", "GroupBox2", 256, 216, -1, -1, "不能开反锁"},
                             {"BitBtn2", "Form1", 56, 272, 195, 33, "制宾客卡"},
                             {"cmdExit", "Form1", 360, 272, 171, 33, "退出"},
                         });
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_EQ(form->BitBtn2->palette().color(QPalette::ButtonText), QColor(Qt::blue));
  // These two fields exist but stay hidden: one carries the coid from hotel.ini to the call, the
  // other receives the card's data after a write.
  EXPECT_FALSE(form->edt_coID->isVisible());
  EXPECT_FALSE(form->edt_CardData->isVisible());
  // None of EncoderDemo's other parts.
  for (const char *name : {"Label1", "GroupBox1", "Button1", "Button3", "GroupBox4", "BitBtn6",
                           "BitBtn12", "GroupBox3", "Label5", "Label14", "StatusBar1",
                           "DateTimePicker1", "DateTimePicker2", "edt_CardNo"}) {
    EXPECT_EQ(form->findChild<QWidget *>(name), nullptr) << name;
  }
}

TEST_F(CardMakerTest, CreatingTheWindowOpensTheEncoderSilently) {
  form = std::make_unique<TForm1>(api, QString::fromStdString(ProgramFolder().string()));
  EXPECT_EQ(Trace(), std::vector<std::string>{"initializeUSB(1) = 0"});
  EXPECT_EQ(form->encoderKind(), 1);

  WriteHotelIni(ProgramFolder(), kHotelIni);
  api.initializeUSB = [](uint8_t) -> int32_t { return 5; };
  TForm1 failing(api, QString::fromStdString(ProgramFolder().string()));
  desktest::ShowWindow(&failing);
  EXPECT_TRUE(shown().empty());
}

TEST_F(CardMakerTest, AnEncoderThatDidNotOpenAsksForANewStart) {
  // CardMaker has no button that opens the encoder: the words say what does.
  WriteHotelIni(ProgramFolder(), kHotelIni);
  api.initializeUSB = [](uint8_t) -> int32_t { return 5; };
  Start();
  Lay(kBlank);
  form->BitBtn2->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("读卡失败\n发卡器未打开。请检查发卡器的USB连接，然后重新"
                                        "启动本程序。（代码 5）"));
  EXPECT_EQ(box.icon, Icon::kError);
  EXPECT_TRUE(TraceOf("GuestCard").empty());
}

TEST_F(CardMakerTest, ValuesComeFromHotelIniBesideTheProgram) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  // The check-out time shows as a date; it reaches Telvoro as "YYMMDDHHMM".
  EXPECT_EQ(form->Edit1->text(), "2026-12-16 12:00");
  EXPECT_EQ(form->edt_LockNo->text(), "01020A");
  EXPECT_EQ(form->edt_coID->text(), "65539");
  EXPECT_EQ(form->Edit2->text(), QString::fromUtf8("三楼301"));
  EXPECT_EQ(form->edt_Dai->text(), "0");
  EXPECT_TRUE(shown().empty());
}

TEST_F(CardMakerTest, HotelIniInTheCurrentDirectoryIsNotRead) {
  // The program folder lies below this directory and has no hotel.ini, so blank fields show that
  // the window did not look here.
  WriteHotelIni(workdir_.path(), kHotelIni);  // the current directory
  Start();
  for (QLineEdit *field : {form->Edit1, form->edt_LockNo, form->edt_coID, form->Edit2}) {
    EXPECT_EQ(field->text(), "") << field->objectName().toStdString();
  }
}

TEST_F(CardMakerTest, WithoutHotelIniTheToolSaysSoAndWritesOnlyWhatIsTyped) {
  Start();
  const std::string path = (ProgramFolder() / "hotel.ini").string();
  const QString notice = QString::fromUtf8("找不到 hotel.ini：") + QString::fromStdString(path);
  Shown box = Only();
  EXPECT_TRUE(box.text.startsWith(notice)) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("ZOMVARA_HOTEL_INI")) << box.text.toStdString();
  EXPECT_EQ(box.icon, Icon::kWarning);

  // A press on the empty form says it again, instead of a refusal of
  // Telvoro's.
  Lay(kBlank);
  form->BitBtn2->click();
  EXPECT_TRUE(Only().text.startsWith(notice));
  EXPECT_TRUE(TraceOf("GuestCard").empty());
  EXPECT_TRUE(TraceOf("ReadCard").empty());

  // What the operator types in its place is written.
  form->edt_LockNo->setText("01020A");
  form->Edit1->setText("2612161200");
  EXPECT_EQ(Press(), (std::vector<std::string>{"1", "0", "0", "0", "1", "0", "bTime",
                                               "\"2612161200\"", "\"01020A\""}));
  ExpectWriteReport(QString::fromUtf8("调用发卡函数成功"), Icon::kInformation);
}

TEST_F(CardMakerTest, AnUnusableHotelIniIsNamed) {
  struct Case {
    const char *what;
    std::function<void(const std::filesystem::path &)> make;
    const char *start;  // the notice's start
  } cases[] = {
      {"a folder", [](const auto &file) { std::filesystem::create_directories(file); },
       "hotel.ini 不是普通文件："},
      {"keys missing",
       [](const auto &file) { WriteFile(file, Gb("[MAIN]\r\nleavedate=261216\r\nfh=301\r\n")); },
       "hotel.ini 的 [MAIN] 中缺少：roomno、leavetime、coid（"},
      {"another section", [](const auto &file) { WriteFile(file, "[OTHER]\nroomno=01020A\n"); },
       "hotel.ini 的 [MAIN] 中缺少：roomno、leavedate、leavetime、coid（"},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all(ProgramFolder());
    std::filesystem::create_directories(ProgramFolder());
    c.make(ProgramFolder() / "hotel.ini");
    Start();
    Shown box = Only();
    EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.start)))
        << c.what << ": " << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromStdString((ProgramFolder() / "hotel.ini").string())))
        << c.what;
    EXPECT_EQ(box.icon, Icon::kWarning) << c.what;
  }
}

TEST_F(CardMakerTest, GuestCardGetsTheValuesOfHotelIni) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  Lay(kBlank);
  // CardNo is 0 whatever hotel.ini holds, and "fh" reaches no argument.
  EXPECT_EQ(Press(), (std::vector<std::string>{"1", "65539", "0", "0", "1", "0", "bTime",
                                               "\"2612161200\"", "\"01020A\""}));
  ExpectWriteReport(QString::fromUtf8("调用发卡函数成功"), Icon::kInformation);
  // After a successful write the hidden field holds the same text as the card, in which characters
  // 32 to 41 are the leaving time.
  EXPECT_EQ(form->edt_CardData->text().toStdString(), CardOnEncoder());
  EXPECT_EQ(CardOnEncoder().substr(32, 10), "2612161200");
}

TEST_F(CardMakerTest, EditedFieldsArePassedUnchangedAndIniIsNotReadAgain) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  WriteHotelIni(ProgramFolder(), "[MAIN]\nroomno=0A0B0C\ncoid=7\n");
  Lay(kBlank);
  form->Edit1->setText("2701010800");
  form->edt_Dai->setText("9");
  form->RadioButton2->setChecked(true);
  EXPECT_EQ(Press(), (std::vector<std::string>{"1", "65539", "0", "9", "0", "0", "bTime",
                                               "\"2701010800\"", "\"01020A\""}));
  // A date as the field shows it goes as "YYMMDDHHMM"; anything else as it is.
  const std::pair<const char *, const char *> checkOuts[] = {
      {"2027-01-01 08:00", "\"2701010800\""},
      {"2027-13-01 08:00", "\"2027-13-01 08:00\""},
      {"2027-01-01", "\"2027-01-01\""},
      {"1999-12-31 23:59", "\"1999-12-31 23:59\""},
  };
  for (const auto &[typed, passed] : checkOuts) {
    shown().clear();
    Lay(kBlank);
    std::filesystem::remove(workdir_.path() / "trace.log");
    form->Edit1->setText(typed);
    EXPECT_EQ(Press().at(7), passed) << typed;
  }
}

TEST_F(CardMakerTest, WithoutACardNothingIsWritten) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  form->BitBtn2->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("发卡器的感应区无卡\n请把卡片放在发卡器上，然后再试。"));
  EXPECT_EQ(box.icon, Icon::kWarning);
  EXPECT_TRUE(TraceOf("GuestCard").empty());
  EXPECT_TRUE(TraceOf("Buzzer").empty());
}

TEST_F(CardMakerTest, ExitClosesWithoutClosingTheEncoder) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  form->cmdExit->click();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(TraceOf("CloseUSB").empty());
  // The file is compared byte for byte, so closing the window must not write anything back to it.
  EXPECT_EQ(zvtest::ReadFile(ProgramFolder() / "hotel.ini"), Gb(kHotelIni));
}

TEST_F(CardMakerTest, ProfileReadingFollowsWindows) {
  // Longer than the reading buffer: of 2100 characters 2047 come back, which with an end mark make
  // 2048.
  const std::string long2100(2100, 'x');
  struct Case {
    const char *what;
    std::string content;
    const char *section;
    const char *key;
    std::string value;
  } cases[] = {
      {"plain", "[MAIN]\nroomno=01020A\n", "MAIN", "roomno", "01020A"},
      {"names in any case", "[main]\nRoomNo=01020A\n", "MAIN", "roomno", "01020A"},
      {"blanks around", "  [ MAIN ]  \r\n  roomno =  01 02  \r\n", "MAIN", "roomno", "01 02"},
      {"quotes removed", "[MAIN]\nroomno=\"01020A\"\n", "MAIN", "roomno", "01020A"},
      {"single quotes", "[MAIN]\nroomno='a b'\n", "MAIN", "roomno", "a b"},
      {"unmatched quote kept", "[MAIN]\nroomno=\"01\n", "MAIN", "roomno", "\"01"},
      {"empty value", "[MAIN]\nroomno=\n", "MAIN", "roomno", ""},
      {"first of two", "[MAIN]\nroomno=1\nroomno=2\n", "MAIN", "roomno", "1"},
      {"other section", "[OTHER]\nroomno=1\n[MAIN]\nfh=2\n", "MAIN", "roomno", ""},
      {"later section", "[OTHER]\nroomno=1\n[MAIN]\nroomno=2\n", "MAIN", "roomno", "2"},
      {"before any section", "roomno=1\n[MAIN]\n", "MAIN", "roomno", ""},
      {"comment line", "[MAIN]\n;roomno=1\n", "MAIN", "roomno", ""},
      {"equals in value", "[MAIN]\nroomno=a=b\n", "MAIN", "roomno", "a=b"},
      {"no line end", "[MAIN]\nroomno=9", "MAIN", "roomno", "9"},
      {"cut to the buffer", "[MAIN]\nroomno=" + long2100 + "\n", "MAIN", "roomno",
       std::string(2047, 'x')},
      {"GB2312 kept", Gb("[MAIN]\nfh=三楼\n"), "MAIN", "fh", Gb("三楼")},
  };
  for (const Case &c : cases) {
    WriteFile(workdir_.path() / "hotel.ini", c.content);
    EXPECT_EQ(ReadProfileString(workdir_.path() / "hotel.ini", c.section, c.key), c.value)
        << c.what;
  }
  // A missing file gives an empty string, just as a missing key or section does, so a caller
  // cannot tell them apart.
  EXPECT_EQ(ReadProfileString(workdir_.path() / "missing.ini", "MAIN", "roomno"), "");
}

TEST_F(CardMakerTest, HotelIniInUtf8OrGb2312) {
  const std::string utf8 = "[MAIN]\r\nroomno=01020A\r\nfh=三楼301\r\n";
  // GB2312 is tried before UTF-8. The bytes C3 A9 are valid in both and come out as 茅, not é. FF
  // is valid in neither and becomes the replacement character. The literal is split after \xFF
  // because a following b would be taken as another hex digit.
  struct Case {
    const char *what;
    std::string bytes;
    const char *fh;
  } cases[] = {
      {"GB2312", Gb(utf8), "三楼301"},
      {"UTF-8", utf8, "三楼301"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, "三楼301"},
      {"UTF-8 text that is also GB2312 is read as GB2312", "[MAIN]\nfh=\xC3\xA9\n", "茅"},
      {"neither: GB2312 with replacements",
       "[MAIN]\nfh=a\xFF"
       "b\n",
       "a\xEF\xBF\xBD"
       "b"},
      {"plain ASCII", "[MAIN]\nfh=301\n", "301"},
  };
  for (const Case &c : cases) {
    WriteFile(ProgramFolder() / "hotel.ini", c.bytes);
    // The file is read for a new window only, so each row needs its own Start.
    Start();
    EXPECT_EQ(form->Edit2->text(), QString::fromUtf8(c.fh)) << c.what;
    if (c.bytes.find("roomno") != std::string::npos) {
      EXPECT_EQ(form->edt_LockNo->text(), "01020A") << c.what;
    }
  }
}

TEST_F(CardMakerTest, HotelIniCanLiveWhereTheEnvironmentSays) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  const std::filesystem::path elsewhere = workdir_.path() / "desk" / "hotel.ini";
  std::filesystem::create_directories(elsewhere.parent_path());
  WriteFile(elsewhere, "[MAIN]\nroomno=0A0B0C\nfh=Suite\n");
  // The variable names the file itself, not its folder, and wins over the hotel.ini beside the
  // program. It has to be set before Start.
  setenv("ZOMVARA_HOTEL_INI", elsewhere.c_str(), 1);
  Start();
  EXPECT_EQ(form->edt_LockNo->text(), "0A0B0C");
  EXPECT_EQ(form->Edit2->text(), "Suite");
  // The leaving time is in the program's own file only; the empty field shows that the two files
  // are not merged.
  EXPECT_EQ(form->Edit1->text(), "");
  // The environment belongs to the whole process, so the setting would otherwise reach later
  // tests.
  unsetenv("ZOMVARA_HOTEL_INI");
}

TEST_F(CardMakerTest, TabFollowsTheLayout) {
  Start();
  // RadioButton2 is not a stop of its own: Tab enters a group of exclusive radio buttons once, at
  // the checked one.
  EXPECT_EQ(desktest::TabSequence(form.get(), form->Edit2),
            (std::vector<std::string>{"Edit2", "edt_LockNo", "Edit1", "edt_Dai", "RadioButton1",
                                      "BitBtn2", "cmdExit"}));
}

TEST_F(CardMakerTest, AFocusRingFollowsTab) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  auto *ring = form->findChild<QWidget *>("qt_focus_ring");
  ASSERT_NE(ring, nullptr);
  desktest::TabSequence(form.get(), form->Edit2);  // activates the window
  for (QWidget *control :
       std::initializer_list<QWidget *>{form->Edit2, form->edt_LockNo, form->Edit1, form->edt_Dai,
                                        form->RadioButton1, form->BitBtn2, form->cmdExit}) {
    control->setFocus(Qt::TabFocusReason);
    const std::string name = control->objectName().toStdString();
    EXPECT_TRUE(ring->isVisible()) << name;
    EXPECT_EQ(ring->parentWidget(), control->parentWidget()) << name;
    // Around the control, not over its neighbours.
    EXPECT_EQ(ring->geometry(), control->geometry().adjusted(-3, -3, 3, 3)) << name;
  }
}

TEST_F(CardMakerTest, ReturnInAFieldMakesTheCard) {
  WriteHotelIni(ProgramFolder(), kHotelIni);
  Start();
  Lay(kBlank);
  for (QWidget *field : std::initializer_list<QWidget *>{form->Edit2, form->edt_LockNo, form->Edit1,
                                                         form->edt_Dai, form->RadioButton1}) {
    // Boxes pile up from one pass to the next, and Only is meant to find just the one from this
    // key press.
    shown().clear();
    // The pass before has written to the card, so a blank one is laid again.
    Lay(kBlank);
    const std::size_t before = TraceOf("GuestCard").size();
    desktest::PressKey(field, Qt::Key_Return);
    EXPECT_EQ(TraceOf("GuestCard").size(), before + 1) << field->objectName().toStdString();
    EXPECT_EQ(Only().text, QString::fromUtf8("调用发卡函数成功"));
  }
  // On the exit button Return closes the window, so the key acts on the focused button and not
  // always on the card button.
  desktest::PressKey(form->cmdExit, Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
