// EncoderDemo's window and handlers, on the stand-in encoder with message
// boxes recorded; a few Telvoro functions are replaced where a test needs a
// reply the stand-in never gives.
#include <QApplication>
#include <QCalendarWidget>
#include <QCursor>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimeEdit>
#include <memory>

#include "desk_test_support.h"
#include "encoder-demo/qt/encoder_demo_window.h"

namespace {

using desk::Icon;
using desktest::CardText;
using desktest::kBlank;
using desktest::kNoCard;
using desktest::Shown;
using encoderdemo::TForm1;

class EncoderDemoTest : public desktest::DeskTest {
 protected:
  void Start() {
    form = std::make_unique<TForm1>(api);
    desktest::ShowWindow(form.get());
  }
  // Started, the encoder opened, and its message taken away.
  void Open() {
    Start();
    form->Button1->click();
    Only();
  }
  std::unique_ptr<TForm1> form;
};

TEST_F(EncoderDemoTest, WindowIsLaidOutAsItsTable) {
  Start();
  EXPECT_EQ(form->size(), QSize(848, 656));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Telvoro.DLL演示程序"));
  EXPECT_EQ(form->font().family(), QString::fromUtf8("宋体"));
  EXPECT_EQ(form->font().pixelSize(), 12);
  desktest::ExpectLayout(
      form.get(),
      {
          {"Label1", "Form1", 0, 0, 848, 49, "Q12门锁接口函数DEMO"},
          {"GroupBox1", "Form1", 8, 48, 353, 73, "USB口操作"},
          {"Button1", "GroupBox1", 16, 24, 313, 33, "第一步：打开端口[initializeUSB]"},
          {"Label10", "Form1", 8, 128, 137, 20, "酒店标识[coID]"},
          {"edt_coID", "Form1", 152, 130, 97, 20, "0"},
          {"Button3", "Form1", 256, 128, 233, 25, "从现有卡片读取酒店标识"},
          {"GroupBox2", "Form1", 8, 168, 489, 241,
           "客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"},
          {"Label11", "GroupBox2", 16, 48, -1, -1, "卡号[CardNo]"},
          {"edt_CardNo", "GroupBox2", 184, 48, 97, 20, "0"},
          {"Label12", "GroupBox2", 112, 64, -1, -1, "（0-15）"},
          {"BitBtn4", "GroupBox2", 304, 24, 177, 41, "恢复到默认值"},
          {"Label13", "GroupBox2", 16, 96, -1, -1, "锁号[LockNo]"},
          {"edt_LockNo", "GroupBox2", 184, 96, 97, 20, "01020A"},
          {"Label6", "GroupBox2", 288, 96, -1, -1, "以门锁软件的锁号为准"},
          {"Label9", "GroupBox2", 8, 144, -1, -1, "退房时间[eTime]"},
          {"DateTimePicker1", "GroupBox2", 184, 144, 129, 22, nullptr},
          {"DateTimePicker2", "GroupBox2", 312, 144, 65, 22, "16:46"},
          {"Label7", "GroupBox2", 8, 184, -1, -1, "客人代[Dai]"},
          {"edt_Dai", "GroupBox2", 184, 184, 97, 20, "0"},
          {"Label8", "GroupBox2", 288, 184, -1, -1, "（0-255）"},
          {"RadioButton1", "GroupBox2", 136, 216, -1, -1, "可以开反锁"},
          {"RadioButton2", "GroupBox2", 256, 216, -1, -1, "不能开反锁"},
          {"BitBtn12", "Form1", 40, 416, 201, 33, "关闭Ambrin【CloseUSB】"},
          {"Label17", "Form1", 8, 448, 161, 16, "卡数据[cardHexStr]"},
          {"edt_CardData", "Form1", 176, 448, 649, 25, ""},
          {"GroupBox3", "Form1", 8, 472, 489, 153, "使用说明"},
          {"Label2", "GroupBox3", 16, 24, -1, -1, "1,USB端口打开之后，才能进行发卡读卡等操作；   "},
          {"Label3", "GroupBox3", 16, 56, -1, -1,
           "2,按说明正确填写相应信息是能否发卡成功的关键步骤； "},
          {"Label4", "GroupBox3", 16, 88, -1, -1,
           "3,客人代，是实现后卡覆盖前卡功能的，同住客人的DAI必须相同；"},
          {"Label20", "GroupBox3", 16, 120, -1, -1, "4,读DLL版本为测试动态库，不涉及端口操作。"},
          {"GroupBox4", "Form1", 504, 128, 337, 313, "最常用函数"},
          {"BitBtn1", "GroupBox4", 16, 16, 305, 33, "蜂鸣[Buzzer]"},
          {"BitBtn3", "GroupBox4", 16, 48, 305, 33, "读取卡数据[ReadCard]"},
          {"BitBtn2", "GroupBox4", 16, 88, 305, 33, "制宾客卡[GuestCard]"},
          {"BitBtn7", "GroupBox4", 8, 128, 321, 33, "读取卡片类型[GetCardTypeByCardDataStr]"},
          {"BitBtn8", "GroupBox4", 8, 160, 321, 33, "读取客人卡锁号[GetGuestLockNoByCardDataStr]"},
          {"BitBtn9", "GroupBox4", 8, 192, 321, 33, "读取客人离店时间[GetGuestETimeByCardDataStr]"},
          {"BitBtn5", "GroupBox4", 16, 240, 305, 33, "注销卡片[CardErase]"},
          {"BitBtn10", "GroupBox4", 16, 272, 305, 33, "挂失卡片[LimitCard]演示挂失6012D291"},
          {"BitBtn6", "Form1", 528, 56, 281, 33, "读DLL的版本号[GetDLLVersion]"},
          {"cmdExit", "Form1", 528, 88, 281, 33, "退出"},
          {"Label5", "Form1", 503, 480, 338, 41, "温馨提示"},
          {"Label14", "Form1", 503, 520, 338, 97,
           "请先用 门锁软件 发卡，确保发卡器与卡片是OK的，然后打开本例程DEMO测试接口。门锁软件 "
           "无需一直打开。"},
          {"StatusBar1", "Form1", 0, 632, 848, 24, nullptr},
      });
  EXPECT_TRUE(form->RadioButton1->isChecked());
  EXPECT_EQ(form->DateTimePicker2->displayFormat(), "HH:mm");
  EXPECT_EQ(form->StatusPanel0->width(), 100);
  EXPECT_EQ(form->StatusPanel0->alignment(), Qt::AlignCenter);
  EXPECT_GE(form->StatusPanel1->width(), 50);
  auto *title = form->findChild<QLabel *>("Label1");
  EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_EQ(title->font().pixelSize(), 35);
  EXPECT_EQ(form->edt_CardData->palette().color(QPalette::Text), QColor(Qt::red));
  EXPECT_TRUE(form->edt_CardData->font().bold());
  auto *tip = form->findChild<QLabel *>("Label5");
  EXPECT_TRUE(tip->font().underline());
  EXPECT_EQ(tip->palette().color(QPalette::Window), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_TRUE(form->findChild<QLabel *>("Label14")->wordWrap());
}

TEST_F(EncoderDemoTest, ShowingTheWindowSetsTheKindAndTomorrow) {
  form = std::make_unique<TForm1>(api);
  EXPECT_EQ(form->encoderKind(), 0);
  const QDate before = QDate::currentDate();
  desktest::ShowWindow(form.get());
  const QDate after = QDate::currentDate();
  EXPECT_EQ(form->encoderKind(), 1);
  const QDate picked = form->DateTimePicker1->date();
  EXPECT_TRUE(picked == before.addDays(1) || picked == after.addDays(1));
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
  EXPECT_FALSE(form->BitBtn2->isEnabled());
  EXPECT_TRUE(form->BitBtn6->isEnabled());
  EXPECT_TRUE(shown().empty());
}

TEST_F(EncoderDemoTest, OpeningTheEncoderEnablesTheCardButtons) {
  Start();
  form->Button1->click();
  Shown box = Only();
  EXPECT_EQ(box.caption, QString::fromUtf8("提示"));
  EXPECT_EQ(box.text, QString::fromUtf8("打开USB成功"));
  EXPECT_EQ(box.icon, Icon::kInformation);
  EXPECT_EQ(TraceOf("initializeUSB"), std::vector<std::string>{"initializeUSB(1) = 0"});
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->BitBtn2->isEnabled());

  // Closing does not disable them again.
  form->BitBtn12->click();
  box = Only();
  EXPECT_EQ(box.text,
            QString::fromUtf8("USB端口已关闭，不能进行USB操作\n如果需要操作USB，请先打开USB"));
  EXPECT_EQ(TraceOf("CloseUSB"), std::vector<std::string>{"CloseUSB(1) = 0"});
  EXPECT_TRUE(form->Button3->isEnabled());
  EXPECT_TRUE(form->GroupBox4->isEnabled());

  // What the stand-in then answers is reported with its number.
  Lay(kBlank);
  form->BitBtn3->click();
  box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("读卡失败\n发卡器未打开。请先打开USB端口。（代码 5）"));
  EXPECT_EQ(box.icon, Icon::kError);
}

TEST_F(EncoderDemoTest, AFailedOpenKeepsTheCardButtonsDisabled) {
  api.initializeUSB = [](uint8_t) -> int32_t { return 9; };
  Start();
  form->Button1->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("打开USB失败\n发卡器函数库返回了未知的结果。请重试；"
                                        "如果仍然失败，请检查发卡器和卡片。（代码 9）"));
  EXPECT_EQ(box.icon, Icon::kWarning);
  EXPECT_FALSE(form->Button3->isEnabled());
  EXPECT_FALSE(form->GroupBox4->isEnabled());
}

// Every card button, and the function of its own that it must not call
// when there is no card.
struct CardButton {
  const char *name;
  // A pointer to member names the button without needing a window, so one constant table serves
  // the separate form of each test.
  QPushButton *TForm1::*button;
  // Null for the two buttons that only read the card and so have no further call to rule out.
  const char *function;
};
const CardButton kCardButtons[] = {
    {"Button3", &TForm1::Button3, nullptr},
    {"BitBtn3", &TForm1::BitBtn3, nullptr},
    {"BitBtn7", &TForm1::BitBtn7, "GetCardTypeByCardDataStr"},
    {"BitBtn8", &TForm1::BitBtn8, "GetGuestLockNoByCardDataStr"},
    {"BitBtn9", &TForm1::BitBtn9, "GetGuestETimeByCardDataStr"},
    {"BitBtn2", &TForm1::BitBtn2, "GuestCard"},
    {"BitBtn5", &TForm1::BitBtn5, "CardErase"},
    {"BitBtn10", &TForm1::BitBtn10, "LimitCard"},
};

TEST_F(EncoderDemoTest, CardButtonsWithoutACardOnlySayWhyAndForgetThePreviousCard) {
  // Texts that the tool takes for "no card": no card file (the stand-in's
  // no-card reply), characters 5-6 other than "01", AAAAAAAA at 7-14.
  const std::optional<std::string> cards[] = {std::nullopt, "", CardText({{5, "00"}}),
                                              CardText({{7, "AAAAAAAA"}})};
  const std::string previous = CardText({{25, "6012D291"}});
  Open();
  form->edt_coID->setText("77");
  for (const auto &card : cards) {
    const std::string read = card ? *card : kNoCard;
    for (const CardButton &b : kCardButtons) {
      // The card read before lies in the field until a read finds none.
      Lay(previous);
      form->BitBtn3->click();
      shown().clear();
      ASSERT_EQ(form->edt_CardData->text().toStdString(), previous);
      std::filesystem::remove(CardPath());
      if (card) Lay(*card);
      (form.get()->*b.button)->click();
      Shown box = Only();
      EXPECT_EQ(box.text, QString::fromUtf8("发卡器的感应区无卡\n请把卡片放在发卡器上，然后再试。"))
          << b.name;
      EXPECT_EQ(box.icon, Icon::kWarning) << b.name;
      EXPECT_EQ(form->edt_CardData->text(), "") << b.name;
      EXPECT_EQ(form->edt_CardData->toolTip(), "") << b.name;
      if (b.function != nullptr) {
        EXPECT_TRUE(TraceOf(b.function).empty()) << b.name;
      }
    }
  }
  EXPECT_TRUE(TraceOf("Buzzer").empty());
  EXPECT_EQ(form->edt_coID->text(), "77");
}

TEST_F(EncoderDemoTest, AFailedReadSaysWhyInWordsAndCallsNothingElse) {
  api.ReadCard = [](uint8_t, char *out) -> int32_t {
    std::strcpy(out, "0100016");
    return 12;
  };
  Open();
  for (const CardButton &b : kCardButtons) {
    form->edt_CardData->setText("0100016001");
    (form.get()->*b.button)->click();
    Shown box = Only();
    EXPECT_EQ(box.text,
              QString::fromUtf8("读卡失败\n") + QString::fromStdString(desk::ResultWords(12)))
        << b.name;
    EXPECT_EQ(box.icon, Icon::kError) << b.name;
    EXPECT_EQ(form->edt_CardData->text(), "") << b.name;
    if (b.function != nullptr) {
      EXPECT_TRUE(TraceOf(b.function).empty()) << b.name;
    }
  }
}

// At file scope because the replacement for ReadCard may capture nothing.
bool g_busyDuringRead = false;

TEST_F(EncoderDemoTest, TheHourglassShowsOnlyWhileTheCardIsRead) {
  api.ReadCard = [](uint8_t, char *out) -> int32_t {
    // The cursor is looked at from inside the library call, the only moment at which it should be
    // the hourglass.
    g_busyDuringRead = QApplication::overrideCursor() != nullptr &&
                       QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    std::strcpy(out, "x");
    return 3;
  };
  Open();
  form->BitBtn3->click();
  EXPECT_TRUE(g_busyDuringRead);
  // Null means that the override was taken off again, even though the read failed with 3.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EncoderDemoTest, HotelIdentityFromACard) {
  struct Case {
    std::string card;
    const char *coID;  // nullptr: the general error box, edt_coID kept
  } cases[] = {
      {CardText({{8, "001"}, {11, "0003"}, {25, "12345678"}}), "65539"},
      {CardText({{8, "000"}, {11, "C001"}}), "1"},
      {CardText({{8, "FFF"}, {11, "FFFF"}}), "268386303"},
      {CardText({{8, "abc"}, {11, "0def"}}), "180096495"},
      {CardText({{8, "00G"}}), nullptr},
      {CardText({{11, "12 4"}}), nullptr},
      {"0100016001", nullptr},  // ends before characters 11-14
  };
  Open();
  for (const Case &c : cases) {
    form->edt_coID->setText("77");
    Lay(c.card);
    form->Button3->click();
    if (c.coID != nullptr) {
      EXPECT_TRUE(shown().empty()) << c.card;
      EXPECT_EQ(form->edt_coID->text(), c.coID) << c.card;
    } else {
      Shown box = Only();
      EXPECT_EQ(box.caption, QString::fromUtf8(desk::kAppTitle)) << c.card;
      EXPECT_EQ(box.icon, Icon::kError) << c.card;
      EXPECT_EQ(form->edt_coID->text(), "77") << c.card;
    }
    shown().clear();
  }
}

// Characters 8-14 of the blank card are all F, just as in the case above that gives 268386303, so
// the tool must tell a blank card by more than these. Here the field is emptied, while a text that
// cannot be decoded leaves it alone.
TEST_F(EncoderDemoTest, HotelIdentityFromABlankCardEmptiesTheField) {
  Open();
  Lay(kBlank);
  form->Button3->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("此卡是空白卡，请换一张能开门的卡"));
  EXPECT_EQ(box.icon, Icon::kWarning);
  EXPECT_EQ(form->edt_coID->text(), "");
}

// Follows one issue from the fields to the arguments in the trace, then to the report and the
// card. The first argument is the encoder kind, followed by hotel identity, card number and Dai.
TEST_F(EncoderDemoTest, GuestCardPassesTheFieldsAndReports) {
  Open();
  Lay(kBlank);
  form->edt_coID->setText("65539");
  form->edt_CardNo->setText("3");
  form->edt_Dai->setText("7");
  form->edt_LockNo->setText("01020B");
  form->RadioButton2->setChecked(true);
  // The 23:59 in the date picker must not get through: the date comes from the first picker and
  // the time from the second, so 6 May 2031 and 09:05 give "3105060905".
  form->DateTimePicker1->setDateTime(QDateTime(QDate(2031, 5, 6), QTime(23, 59)));
  form->DateTimePicker2->setTime(QTime(9, 5));
  const std::string before = desktest::Now();
  form->BitBtn2->click();
  const std::string after = desktest::Now();

  EXPECT_EQ(GuestCardArgs(before, after),
            (std::vector<std::string>{"1", "65539", "3", "7", "0", "0", "bTime", "\"3105060905\"",
                                      "\"01020B\""}));
  // The joined value is also written back, so the first picker now carries the time of the second.
  EXPECT_EQ(form->DateTimePicker1->dateTime(), QDateTime(QDate(2031, 5, 6), QTime(9, 5)));
  ExpectWriteReport(QString::fromUtf8("调用发卡函数成功"), Icon::kInformation);
  // After a write the field shows the new content of the card, not what was read before it.
  EXPECT_EQ(form->edt_CardData->text().toStdString(), CardOnEncoder());
  // The lock number takes characters 19-24, which is index 18 counted from 0.
  EXPECT_EQ(CardOnEncoder().substr(18, 6), "01020B");
}

TEST_F(EncoderDemoTest, CheckOutDatesKeepToTheYearsOfTheTimeText) {
  Open();
  // "YYMMDDHHMM" holds 2000-2099: a date beyond is the nearest it holds,
  // never one a century off.
  const std::pair<QDate, const char *> cases[] = {
      {QDate(2100, 6, 7), "\"9912310905\""},   {QDate(2199, 1, 1), "\"9912310905\""},
      {QDate(1999, 12, 31), "\"0001010905\""}, {QDate(2099, 12, 31), "\"9912310905\""},
      {QDate(2000, 1, 1), "\"0001010905\""},
  };
  for (const auto &[date, eTime] : cases) {
    Lay(kBlank);
    form->DateTimePicker1->setDate(date);
    form->DateTimePicker2->setTime(QTime(9, 5));
    form->BitBtn2->click();
    const std::vector<std::string> calls = TraceOf("GuestCard");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(Args(calls.back()).at(7), eTime) << date.toString(Qt::ISODate).toStdString();
    shown().clear();
  }
}

TEST_F(EncoderDemoTest, AFailedGuestCardStillSoundsAndShowsItsCode) {
  Open();
  Lay(kBlank);
  form->edt_LockNo->setText(QString::fromUtf8("锁XYZ"));
  form->edt_CardData->setText("old");
  const std::string before = desktest::Now();
  form->BitBtn2->click();
  const std::string after = desktest::Now();
  // The lock number crosses as GB2312.
  EXPECT_EQ(GuestCardArgs(before, after).at(8), "\"\\xCB\\xF8XYZ\"");
  ExpectWriteReport(QString::fromUtf8("调用发卡函数失败\n参数不正确。请检查锁号（6位十六进制数）、"
                                      "退房时间（年月日时分）、卡号（0-15）和客人代（0-255）。"
                                      "（代码 4）"),
                    Icon::kWarning);
  EXPECT_EQ(form->edt_CardData->text(), "");
  EXPECT_EQ(CardOnEncoder(), kBlank);
}

// A field that is not a whole 32-bit number is sent as 0 and the call is still made; the tool does
// not stop to complain. "99999999999" has only digits but is too large, so it becomes 0 as well.
TEST_F(EncoderDemoTest, FieldsThatAreNotNumbersPassZero) {
  const char *texts[] = {"", "abc", "12x", " 5", "5 ", "1.5", "+5", "0x10", "99999999999"};
  Open();
  Lay(kBlank);
  for (const char *text : texts) {
    for (QLineEdit *field : {form->edt_coID, form->edt_CardNo, form->edt_Dai}) {
      field->setText(text);
    }
    form->BitBtn2->click();
    form->BitBtn10->click();
    // Whether the writes succeed does not matter here, only which arguments reached the library.
    shown().clear();
    for (const char *function : {"GuestCard", "LimitCard"}) {
      std::vector<std::string> calls = TraceOf(function);
      ASSERT_FALSE(calls.empty());
      // The trace grows with each round, so the last line is the call just made.
      std::vector<std::string> args = Args(calls.back());
      // Arguments 1 to 3 are hotel identity, card number and Dai in both functions; argument 0 is
      // the encoder kind.
      EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 4),
                (std::vector<std::string>{"0", "0", "0"}))
          << function << " '" << text << "'";
    }
  }
  // A negative number is a number: it reaches Telvoro unchanged.
  form->edt_coID->setText("-3");
  form->BitBtn2->click();
  EXPECT_EQ(Args(TraceOf("GuestCard").back()).at(1), "-3");
}

// Every field starts with a value other than its default, so a field that was reset can be told
// from one left alone. No encoder is opened, because the button only changes the form.
TEST_F(EncoderDemoTest, RestoringDefaultsKeepsTheHotelIdentityAndDates) {
  Start();
  form->edt_coID->setText("123");
  form->edt_CardNo->setText("5");
  form->edt_LockNo->setText("ABCDEF");
  form->edt_Dai->setText("9");
  form->DateTimePicker1->setDate(QDate(2030, 1, 2));
  form->DateTimePicker2->setTime(QTime(7, 8));
  form->BitBtn4->click();
  EXPECT_EQ(form->edt_CardNo->text(), "0");
  EXPECT_EQ(form->edt_LockNo->text(), "01020A");
  EXPECT_EQ(form->edt_Dai->text(), "0");
  EXPECT_EQ(form->edt_coID->text(), "123");
  EXPECT_EQ(form->DateTimePicker1->date(), QDate(2030, 1, 2));
  EXPECT_EQ(form->DateTimePicker2->time(), QTime(7, 8));
  EXPECT_TRUE(shown().empty());
}

TEST_F(EncoderDemoTest, ReadingACardShowsItsNumbers) {
  Open();
  // The serial number is the eight characters from 25 and the unique number the eight from 47.
  const std::string card = CardText({{25, "6012D291"}, {47, "3A9C51E2"}});
  Lay(card);
  form->BitBtn3->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("卡的流水号：6012D291\n卡的唯一号：3A9C51E2"));
  EXPECT_EQ(box.icon, Icon::kInformation);
  EXPECT_EQ(form->edt_CardData->text().toStdString(), card);
  // A short text gives short pieces, never a fault.
  Lay("01000160");
  form->BitBtn3->click();
  EXPECT_EQ(Only().text, QString::fromUtf8("卡的流水号：\n卡的唯一号："));
}

TEST_F(EncoderDemoTest, GuestLockNumberAndCheckOutTime) {
  Open();
  Lay(kBlank);
  form->edt_coID->setText("65539");
  form->edt_Dai->setText("7");
  form->DateTimePicker1->setDate(QDate(2031, 5, 6));
  form->DateTimePicker2->setTime(QTime(9, 5));
  form->BitBtn2->click();
  shown().clear();

  form->BitBtn8->click();  // the stand-in answers "01020A07"
  EXPECT_EQ(Only().text, QString::fromUtf8("锁号:\n01020A"));
  form->BitBtn9->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("离店时间:\n2031-05-06 09:05"));
  EXPECT_EQ(box.icon, Icon::kInformation);
  EXPECT_EQ(Args(TraceOf("GetGuestETimeByCardDataStr").back()).at(0), "65539");
  EXPECT_EQ(form->edt_CardData->text().toStdString(), CardOnEncoder());
}

TEST_F(EncoderDemoTest, GuestDecodingFailuresSayWhyInWords) {
  struct Case {
    std::string card;
    const char *text;
  } cases[] = {
      // A broken check byte makes the text invalid (1).
      {std::string(kBlank).replace(44, 2, "16"),
       "卡数据串无效\n卡片数据无效：此卡不是本系统的卡，或卡片已损坏。请换一张卡再试。（代码 1）"},
      // A blank card is no guest card (2).
      {kBlank, "此卡不是客人卡。（代码 2）"},
  };
  Open();
  for (const Case &c : cases) {
    Lay(c.card);
    for (QPushButton *button : {form->BitBtn8, form->BitBtn9}) {
      button->click();
      Shown box = Only();
      EXPECT_EQ(box.text, QString::fromUtf8(c.text));
      EXPECT_EQ(box.icon, Icon::kWarning);
      // The card's text is in its field, not in the message.
      EXPECT_EQ(form->edt_CardData->text().toStdString(), c.card);
    }
  }
}

TEST_F(EncoderDemoTest, CardTypeFromTheStandIn) {
  Open();
  Lay(kBlank);
  form->BitBtn7->click();
  EXPECT_EQ(Only().text, QString::fromUtf8("空白卡"));
  form->BitBtn2->click();
  shown().clear();
  form->BitBtn7->click();
  EXPECT_EQ(Only().text, QString::fromUtf8("客人卡"));
  Lay(std::string(kBlank).replace(44, 2, "16"));
  form->BitBtn7->click();
  Shown box = Only();
  EXPECT_EQ(box.text,
            QString::fromUtf8("卡数据串无效：") + QString::fromStdString(desk::ResultWords(1)));
  EXPECT_EQ(box.icon, Icon::kWarning);
}

// At file scope so that the lambda without captures can read it; the loop sets it before each
// click.
char g_cardType = 0;

// The codes without a name include the neighbours of the valid ranges: '/' and ':' around the
// digits, '@' and 'G' around the capital letters. Small letters are not accepted for capitals. The
// call itself succeeds each time, and yet an unknown code opens no box.
TEST_F(EncoderDemoTest, EveryCardTypeCodeHasItsNameAndOthersShowNothing) {
  api.GetCardTypeByCardDataStr = [](const char *, char *type) -> int32_t {
    *type = g_cardType;
    return 0;
  };
  const std::pair<char, const char *> names[] = {
      {'0', "授权卡"},
      {'1', "记录卡"},
      {'2', "房号设置卡"},
      {'3', "时间设置卡"},
      {'4', "限制卡[挂失卡]"},
      {'5', "组号设置卡"},
      {'6', "客人卡"},
      {'7', "退房卡"},
      {'8', "组控卡"},
      {'9', "未知卡[无此类型]"},
      {'A', "应急卡"},
      {'B', "总控卡"},
      {'C', "楼栋卡"},
      {'D', "楼层卡"},
      {'E', "未知卡[无此类型]"},
      {'F', "空白卡"},
      {'G', nullptr},
      {'a', nullptr},
      {'f', nullptr},
      {'\0', nullptr},
      {' ', nullptr},
      {'/', nullptr},
      {':', nullptr},
      {'@', nullptr},
  };
  Open();
  Lay(kBlank);
  for (const auto &[code, name] : names) {
    g_cardType = code;
    form->BitBtn7->click();
    if (name != nullptr) {
      Shown box = Only();
      EXPECT_EQ(box.text, QString::fromUtf8(name)) << code;
      EXPECT_EQ(box.icon, Icon::kInformation);
    } else {
      // Printed as a number, because a zero byte or a space could not be seen in the failure
      // message.
      EXPECT_TRUE(shown().empty()) << static_cast<int>(code);
    }
  }
}

TEST_F(EncoderDemoTest, EraseAndLimitCards) {
  Open();
  Lay(kBlank);
  form->edt_coID->setText("5");
  form->BitBtn2->click();
  shown().clear();

  form->edt_coID->setText("6");
  form->BitBtn5->click();
  ExpectWriteReport(QString::fromUtf8("注销失败\n此卡属于其他酒店（酒店标识不同）。"
                                      "请核对酒店标识，或换一张本酒店的卡。（代码 3）"),
                    Icon::kWarning);

  form->edt_coID->setText("5");
  form->BitBtn5->click();
  ExpectWriteReport(QString::fromUtf8("注销成功"), Icon::kInformation);
  EXPECT_EQ(CardOnEncoder(), kBlank);
  EXPECT_EQ(form->edt_CardData->text().toStdString(), kBlank);

  form->edt_CardNo->setText("2");
  form->edt_Dai->setText("9");
  form->BitBtn10->click();
  ExpectWriteReport(QString::fromUtf8("调用挂失卡函数成功\n本例子挂失卡号为: 6012D291"),
                    Icon::kInformation);
  std::vector<std::string> args = Args(TraceOf("LimitCard").back());
  EXPECT_EQ(args.at(1), "5");
  EXPECT_EQ(args.at(2), "2");
  EXPECT_EQ(args.at(3), "9");
  EXPECT_EQ(args.at(5), "6012D291");
  EXPECT_EQ(CardOnEncoder().substr(32, 8), "6012D291");
  EXPECT_EQ(form->edt_CardData->text().toStdString(), CardOnEncoder());

  form->edt_coID->setText("7");
  form->BitBtn10->click();
  ExpectWriteReport(
      QString::fromUtf8("调用挂失卡函数失败\n") + QString::fromStdString(desk::ResultWords(3)),
      Icon::kWarning);
}

TEST_F(EncoderDemoTest, BuzzerButtonSoundsFifty) {
  Open();
  form->BitBtn1->click();
  // The button sounds with 50, while the signal after a write uses 20, so the two can be told
  // apart in a trace.
  EXPECT_EQ(TraceOf("Buzzer"), std::vector<std::string>{"Buzzer(1, 50) = 0"});
  EXPECT_TRUE(shown().empty());
}

TEST_F(EncoderDemoTest, VersionGoesToTheStatusBar) {
  Start();  // needs no open encoder
  form->BitBtn6->click();
  Shown box = Only();
  EXPECT_EQ(box.text, QString::fromUtf8("DLL版本号：Telvoro 1.0.0 模拟发卡器"));
  EXPECT_EQ(box.icon, Icon::kInformation);
  // The first panel holds the return code and the second the text that the library gave.
  EXPECT_EQ(form->StatusPanel0->text(), "0");
  EXPECT_EQ(form->StatusPanel1->text(), QString::fromUtf8("Telvoro 1.0.0 模拟发卡器"));
}

// The text is shown in the status bar even when the call fails, but no box opens, so the code 3 in
// the first panel is the only sign of the failure.
TEST_F(EncoderDemoTest, AFailedVersionOnlyFillsTheStatusBar) {
  api.GetDLLVersion = [](char *out) -> int32_t {
    std::strcpy(out, "v?");
    return 3;
  };
  Start();
  form->BitBtn6->click();
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(form->StatusPanel0->text(), "3");
  EXPECT_EQ(form->StatusPanel1->text(), "v?");
}

TEST_F(EncoderDemoTest, ExitClosesWithoutClosingTheEncoder) {
  Open();
  form->cmdExit->click();
  // Leaving the program makes no call to the library. The CloseUSB in TearDown comes later and is
  // not part of this check.
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(TraceOf("CloseUSB").empty());
}

TEST_F(EncoderDemoTest, CardDataFieldShowsAllOfTheTextAndItsTooltipToo) {
  Open();
  form->edt_coID->setText("65539");
  const std::string read = CardText({{25, "6012D291"}, {47, "3A9C51E2"}, {60, "BEEF"}});
  // D is the widest of the hexadecimal digits in most fonts.
  const std::string wide = "010001" + std::string(58, 'D');
  struct Step {
    const char *what;
    QPushButton *button;
    std::string lay;  // the card laid first, if any
  } steps[] = {{"read", form->BitBtn3, read},       {"wide read", form->BitBtn3, wide},
               {"read again", form->BitBtn3, read}, {"card type", form->BitBtn7, ""},
               {"lock number", form->BitBtn8, ""},  {"guest card", form->BitBtn2, kBlank},
               {"limit card", form->BitBtn10, ""},  {"erase", form->BitBtn5, ""}};
  for (const Step &step : steps) {
    if (!step.lay.empty()) Lay(step.lay);
    step.button->click();
    shown().clear();
    const QString text = form->edt_CardData->text();
    ASSERT_EQ(text.size(), 64) << step.what;
    EXPECT_TRUE(desktest::ShowsWholeText(form->edt_CardData)) << step.what;
    EXPECT_EQ(form->edt_CardData->toolTip(), text) << step.what;
    if (!step.lay.empty() && step.button == form->BitBtn3) {
      EXPECT_EQ(text.toStdString(), step.lay);
    }
  }
  // A text no card holds, too long for any readable size: its start shows.
  const std::string longText = "010001" + std::string(114, '0') + "BEEF";
  Lay(longText);
  form->BitBtn3->click();
  shown().clear();
  EXPECT_EQ(form->edt_CardData->text().toStdString(), longText);
  EXPECT_TRUE(desktest::ShowsStartOfText(form->edt_CardData));
  EXPECT_EQ(form->edt_CardData->font().pixelSize(), desk::kSmallestCardDataPixels);
}

TEST_F(EncoderDemoTest, TabFollowsTheLayout) {
  // Opened and not merely started, because Tab passes over disabled controls and would miss
  // Button3 and all of GroupBox4.
  Open();
  // RadioButton2 is missing from the list because Tab stops only at the checked button of an
  // exclusive group; the arrow keys reach the other.
  EXPECT_EQ(desktest::TabSequence(form.get(), form->Button1),
            (std::vector<std::string>{
                "Button1",    "edt_coID",        "Button3",         "edt_CardNo", "BitBtn4",
                "edt_LockNo", "DateTimePicker1", "DateTimePicker2", "edt_Dai",    "RadioButton1",
                "BitBtn12",   "BitBtn6",         "cmdExit",         "BitBtn1",    "BitBtn3",
                "BitBtn2",    "BitBtn7",         "BitBtn8",         "BitBtn9",    "BitBtn5",
                "BitBtn10",   "edt_CardData"}));
}

TEST_F(EncoderDemoTest, ReturnOnAButtonPressesIt) {
  Start();
  desktest::PressKey(form->Button1, Qt::Key_Return);
  EXPECT_EQ(Only().text, QString::fromUtf8("打开USB成功"));
  // Enter on the number pad arrives with KeypadModifier set, so this one modifier must not block
  // the press.
  desktest::PressKey(form->BitBtn1, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(TraceOf("Buzzer"), std::vector<std::string>{"Buzzer(1, 50) = 0"});
  // A held key presses once; with a modifier it is not a press.
  desktest::PressKey(form->BitBtn1, Qt::Key_Return, Qt::NoModifier, true);
  desktest::PressKey(form->BitBtn1, Qt::Key_Return, Qt::ControlModifier);
  // Still the one call from the keypad Enter, so neither the repeated key nor Ctrl with Return
  // added another.
  EXPECT_EQ(TraceOf("Buzzer").size(), 1u);
  desktest::PressKey(form->cmdExit, Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(EncoderDemoTest, DatePickersAreChineseWhateverTheSystemLocale) {
  // Set before Start, so that the window is built under an English default and must choose Chinese
  // for itself.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Start();
  for (QWidget *picker : std::initializer_list<QWidget *>{
           form->DateTimePicker1, form->DateTimePicker2, form->DateTimePicker1->calendarWidget()}) {
    EXPECT_EQ(picker->locale().language(), QLocale::Chinese) << picker->objectName().toStdString();
  }
  // Checks a month name as the calendar would show it, not just the language setting.
  EXPECT_EQ(form->DateTimePicker1->calendarWidget()->locale().monthName(1),
            QString::fromUtf8("一月"));
  // Put back because the default locale is shared by the whole process.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
