/*
 * Runs the demo window: the constructor builds the controls and connects each button, and FormShow
 * sets the starting state when the window is first shown. Button1Click opens the encoder and
 * enables the card buttons. Each handler that works on a card first calls ReadAndCheckCard and
 * stops if it fails, so no write or decode starts without a card that passed the check. The card's
 * text then sits in encoder_.cardData, from which the decoding handlers work. Field text becomes
 * numbers through desk::ToInt32, where anything that is no whole number counts as 0.
 */
#include "encoder_demo_window.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimeEdit>

#include "desk-kit/gb_text.h"
#include "desk-kit/message_box.h"

namespace encoderdemo {
namespace {

using desk::AddButton;
using desk::AddEdit;
using desk::AddGroup;
using desk::AddLabel;
using desk::Icon;
using desk::Tell;

// The card-type codes of GetCardTypeByCardDataStr and their names.
QString CardTypeName(char code) {
  // Indexed by the code as a hex digit: '0' to '9' pick 0 to 9, 'A' to 'F' pick 10 to 15. Code 'C'
  // gives 'C' - 'A' + 10 = 12, 楼栋卡. Codes '9' and 'E' share the name for unknown types.
  static const char *const kNames[16] = {
      "授权卡",         "记录卡",           "房号设置卡",       "时间设置卡",
      "限制卡[挂失卡]", "组号设置卡",       "客人卡",           "退房卡",
      "组控卡",         "未知卡[无此类型]", "应急卡",           "总控卡",
      "楼栋卡",         "楼层卡",           "未知卡[无此类型]", "空白卡"};
  if (code >= '0' && code <= '9') return QString::fromUtf8(kNames[code - '0']);
  if (code >= 'A' && code <= 'F') return QString::fromUtf8(kNames[code - 'A' + 10]);
  // Other codes, lower-case letters included, give an empty name, on which BitBtn7Click shows no
  // message.
  return {};
}

// The card that the limit card of this demo bars, "6012D291".
constexpr uint8_t kLossCardNo[4] = {0x60, 0x12, 0xD2, 0x91};

QFont Font(const QString &family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

TForm1::TForm1(const desk::TelvoroApi &api, QWidget *parent)
    : desk::ToolWindow(parent), encoder_(api) {
  setObjectName("Form1");
  // Must run before ConnectHandlers, which uses the button pointers set here.
  BuildWindow();
  ConnectHandlers();
}

void TForm1::BuildWindow() {
  desk::SetUpToolWindow(this, 848, 656, QStringLiteral("Telvoro.DLL演示程序"));
  const QColor silver(0xC0, 0xC0, 0xC0);

  QLabel *title = AddLabel(this, "Label1", QStringLiteral("Q12门锁接口函数DEMO"), 0, 0, 848, 49);
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title->setFont(Font(QStringLiteral("隶书"), 35));
  desk::SetTextColour(title, Qt::blue);

  QGroupBox *group1 = AddGroup(this, "GroupBox1", QStringLiteral("USB口操作"), 8, 48, 353, 73);
  Button1 = AddButton(group1, "Button1", QStringLiteral("第一步：打开端口[initializeUSB]"), 16, 24,
                      313, 33);

  AddLabel(this, "Label10", QStringLiteral("酒店标识[coID]"), 8, 128, 137, 20);
  edt_coID = AddEdit(this, "edt_coID", QStringLiteral("0"), 152, 130, 97, 20);
  Button3 = AddButton(this, "Button3", QStringLiteral("从现有卡片读取酒店标识"), 256, 128, 233, 25);
  Button3->setEnabled(false);

  QGroupBox *group2 = AddGroup(
      this, "GroupBox2", QStringLiteral("客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"),
      8, 168, 489, 241);
  AddLabel(group2, "Label11", QStringLiteral("卡号[CardNo]"), 16, 48);
  edt_CardNo = AddEdit(group2, "edt_CardNo", QStringLiteral("0"), 184, 48, 97, 20);
  AddLabel(group2, "Label12", QStringLiteral("（0-15）"), 112, 64);
  BitBtn4 = AddButton(group2, "BitBtn4", QStringLiteral("恢复到默认值"), 304, 24, 177, 41);
  // BitBtn4Click restores this same lock number, so change both together.
  desk::GuestFields guest = desk::AddGuestFields(group2, QStringLiteral("01020A"));
  edt_LockNo = guest.edt_LockNo;
  edt_Dai = guest.edt_Dai;
  RadioButton1 = guest.RadioButton1;
  RadioButton2 = guest.RadioButton2;
  DateTimePicker1 = desk::Placed(new QDateEdit(group2), "DateTimePicker1", 184, 144, 129, 22);
  DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  DateTimePicker1->setCalendarPopup(true);
  // FormShow sets just the date control, so 16:46 stays as the starting checkout time.
  DateTimePicker2 =
      desk::Placed(new QTimeEdit(QTime(16, 46), group2), "DateTimePicker2", 312, 144, 65, 22);
  DateTimePicker2->setDisplayFormat(QStringLiteral("HH:mm"));
  DateTimePicker1->setLocale(desk::ChineseLocale());
  DateTimePicker2->setLocale(desk::ChineseLocale());

  BitBtn12 =
      AddButton(this, "BitBtn12", QStringLiteral("关闭Ambrin【CloseUSB】"), 40, 416, 201, 33);
  AddLabel(this, "Label17", QStringLiteral("卡数据[cardHexStr]"), 0, 448, 169, 16);
  edt_CardData = AddEdit(this, "edt_CardData", QString(), 176, 448, 649, 25);
  edt_CardData->setFont(Font(QStringLiteral("Arial"), 19, true));
  desk::SetTextColour(edt_CardData, Qt::red);
  // Copied after SetTextColour, so setting the palette again keeps the red text and changes just
  // the background behind it.
  QPalette grey = edt_CardData->palette();
  grey.setColor(QPalette::Base, QColor(0x80, 0x80, 0x80));
  edt_CardData->setPalette(grey);

  QGroupBox *group3 = AddGroup(this, "GroupBox3", QStringLiteral("使用说明"), 8, 472, 489, 153);
  AddLabel(group3, "Label2", QStringLiteral("1,USB端口打开之后，才能进行发卡读卡等操作；   "), 16,
           24);
  AddLabel(group3, "Label3", QStringLiteral("2,按说明正确填写相应信息是能否发卡成功的关键步骤； "),
           16, 56);
  AddLabel(group3, "Label4",
           QStringLiteral("3,客人代，是实现后卡覆盖前卡功能的，同住客人的DAI必须相同；"), 16, 88);
  AddLabel(group3, "Label20", QStringLiteral("4,读DLL版本为测试动态库，不涉及端口操作。"), 16, 120);

  GroupBox4 = AddGroup(this, "GroupBox4", QStringLiteral("最常用函数"), 504, 128, 337, 313);
  // Disabling the group disables every button inside it, so Button1Click needs one call to release
  // them all.
  GroupBox4->setEnabled(false);
  BitBtn1 = AddButton(GroupBox4, "BitBtn1", QStringLiteral("蜂鸣[Buzzer]"), 16, 16, 305, 33);
  BitBtn3 =
      AddButton(GroupBox4, "BitBtn3", QStringLiteral("读取卡数据[ReadCard]"), 16, 48, 305, 33);
  BitBtn2 = AddButton(GroupBox4, "BitBtn2", QStringLiteral("制宾客卡[GuestCard]"), 16, 88, 305, 33);
  BitBtn7 = AddButton(GroupBox4, "BitBtn7",
                      QStringLiteral("读取卡片类型[GetCardTypeByCardDataStr]"), 8, 128, 321, 33);
  BitBtn8 =
      AddButton(GroupBox4, "BitBtn8", QStringLiteral("读取客人卡锁号[GetGuestLockNoByCardDataStr]"),
                8, 160, 321, 33);
  BitBtn9 =
      AddButton(GroupBox4, "BitBtn9",
                QStringLiteral("读取客人离店时间[GetGuestETimeByCardDataStr]"), 8, 192, 321, 33);
  BitBtn5 =
      AddButton(GroupBox4, "BitBtn5", QStringLiteral("注销卡片[CardErase]"), 16, 240, 305, 33);
  BitBtn10 = AddButton(GroupBox4, "BitBtn10", QStringLiteral("挂失卡片[LimitCard]演示挂失6012D291"),
                       16, 272, 305, 33);

  BitBtn6 =
      AddButton(this, "BitBtn6", QStringLiteral("读DLL的版本号[GetDLLVersion]"), 528, 56, 281, 33);
  cmdExit = AddButton(this, "cmdExit", QStringLiteral("退出"), 528, 88, 281, 33);

  QLabel *tip = AddLabel(this, "Label5", QStringLiteral("温馨提示"), 503, 480, 338, 41);
  QFont tipFont = Font(QStringLiteral("宋体"), 24, true);
  tipFont.setUnderline(true);
  tip->setFont(tipFont);
  desk::SetTextColour(tip, Qt::red);
  desk::SetBackground(tip, silver);
  QLabel *note =
      AddLabel(this, "Label14",
               QStringLiteral("请先用 门锁软件 发卡，确保发卡器与卡片是OK的，然后打开本例程"
                              "DEMO测试接口。门锁软件 无需一直打开。"),
               503, 520, 338, 97);
  note->setWordWrap(true);
  note->setFont(Font(QStringLiteral("楷体"), 20));
  desk::SetTextColour(note, Qt::blue);
  desk::SetBackground(note, silver);

  // A plain QWidget does not lay out a status bar, so it is placed by hand: top 632 plus height 24
  // reaches the window's bottom edge at 656.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setGeometry(0, 632, 848, 24);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setFixedWidth(100);
  StatusPanel0->setAlignment(Qt::AlignCenter);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusPanel1->setMinimumWidth(50);
  for (QLabel *panel : {StatusPanel0, StatusPanel1}) {
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  }
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);

  // Down the left column, then the right one, then the card data below both.
  desk::ChainTabs({Button1,      edt_coID,        Button3,         edt_CardNo, BitBtn4,
                   edt_LockNo,   DateTimePicker1, DateTimePicker2, edt_Dai,    RadioButton1,
                   RadioButton2, BitBtn12,        BitBtn6,         cmdExit,    BitBtn1,
                   BitBtn3,      BitBtn2,         BitBtn7,         BitBtn8,    BitBtn9,
                   BitBtn5,      BitBtn10,        edt_CardData});
}

void TForm1::ConnectHandlers() {
  // Pairs each button with its handler; a new button does nothing until it has a row here.
  const std::pair<QPushButton *, void (TForm1::*)()> handlers[] = {
      {Button1, &TForm1::Button1Click}, {BitBtn12, &TForm1::BitBtn12Click},
      {BitBtn1, &TForm1::BitBtn1Click}, {BitBtn6, &TForm1::BitBtn6Click},
      {BitBtn4, &TForm1::BitBtn4Click}, {cmdExit, &TForm1::cmdExitClick},
      {Button3, &TForm1::Button3Click}, {BitBtn3, &TForm1::BitBtn3Click},
      {BitBtn7, &TForm1::BitBtn7Click}, {BitBtn8, &TForm1::BitBtn8Click},
      {BitBtn9, &TForm1::BitBtn9Click}, {BitBtn2, &TForm1::BitBtn2Click},
      {BitBtn5, &TForm1::BitBtn5Click}, {BitBtn10, &TForm1::BitBtn10Click},
  };
  for (const auto &[button, handler] : handlers) {
    connect(button, &QPushButton::clicked, this, handler);
  }
}

// ToolWindow::showEvent calls this once, so hiding and showing the window again keeps what the
// user entered.
void TForm1::FormShow() {
  // Passed to the calls that open, close, read and write, so it must be set before a button can be
  // pressed.
  encoder_.kind = 1;
  // Tomorrow is the default checkout date; addDays carries across month and year ends.
  DateTimePicker1->setDateTime(QDateTime::currentDateTime().addDays(1));
}

void TForm1::Button1Click() {
  int32_t result = encoder_.api().initializeUSB(encoder_.kind);
  if (result != 0) {
    Tell(this, QStringLiteral("打开USB失败\n") + QString::number(result), Icon::kWarning);
    return;
  }
  Tell(this, QStringLiteral("打开USB成功"), Icon::kInformation);
  Button3->setEnabled(true);
  GroupBox4->setEnabled(true);
}

void TForm1::BitBtn12Click() {
  encoder_.api().CloseUSB(encoder_.kind);
  Tell(this, QStringLiteral("USB端口已关闭，不能进行USB操作\n如果需要操作USB，请先打开USB"),
       Icon::kInformation);
}

void TForm1::BitBtn1Click() { encoder_.api().Buzzer(encoder_.kind, 50); }

// Its button lies outside GroupBox4, so it can be pressed before the encoder is open. The status
// bar shows the code and text for any result, while the message appears only for 0.
void TForm1::BitBtn6Click() {
  desk::TextBuffer version{};
  int32_t result = encoder_.api().GetDLLVersion(version.data());
  StatusPanel0->setText(QString::number(result));
  StatusPanel1->setText(desk::BufferText(version));
  if (result == 0) {
    Tell(this, QStringLiteral("DLL版本号：") + desk::BufferText(version), Icon::kInformation);
  }
}

// Leaves the hotel identity, checkout time and radio buttons as they are.
void TForm1::BitBtn4Click() {
  edt_CardNo->setText(QStringLiteral("0"));
  edt_LockNo->setText(QStringLiteral("01020A"));
  edt_Dai->setText(QStringLiteral("0"));
}

void TForm1::cmdExitClick() { close(); }

// Rebuilds the hotel identity from characters 8 to 14 of the card text. A blank card clears
// edt_coID; text that is not hexadecimal leaves the field as it was.
void TForm1::Button3Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  // Eight F characters at positions 25 to 32 are taken as a blank card. The emptied field counts
  // as 0 in later calls.
  if (encoder_.CardDataChars(25, 8) == "FFFFFFFF") {
    edt_coID->clear();
    Tell(this, QStringLiteral("此卡是空白卡，请换一张能开门的卡"), Icon::kWarning);
    return;
  }
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
  const QString high = encoder_.CardDataChars(8, 3), low = encoder_.CardDataChars(11, 4);
  // toLongLong gives 0 for bad digits, which would pass for a real identity, so both parts are
  // checked first. An empty part fails as well, since the pattern needs at least one digit.
  for (const QString &digits : {high, low}) {
    if (!hex.match(digits).hasMatch()) {
      desk::messageBox(this, desk::AppTitle(),
                       QStringLiteral("'%1' 不是有效的十六进制数，无法从此卡读取酒店标识。\n"
                                      "请换一张能开门的卡。")
                           .arg(digits),
                       Icon::kError);
      return;
    }
  }
  // high counts in units of 65536, and % 16384 keeps the lowest 14 bits of low. With high "012"
  // and low "C123": 18 * 65536 = 1179648 and 49443 % 16384 = 291, together 1179939. The largest
  // result, 4095 * 65536 + 16383 = 268386303, fits in 32 bits, so ToInt32 can read the field back.
  int64_t coID = high.toLongLong(nullptr, 16) * 65536 + low.toLongLong(nullptr, 16) % 16384;
  edt_coID->setText(QString::number(coID));
}

void TForm1::BitBtn3Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  desk::ShowCardData(edt_CardData, encoder_.CardDataText());
  Tell(this,
       QStringLiteral("卡的流水号：") + encoder_.CardDataChars(25, 8) + "\n" +
           QStringLiteral("卡的唯一号：") + encoder_.CardDataChars(47, 8),
       Icon::kInformation);
}

void TForm1::BitBtn7Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  desk::ShowCardData(edt_CardData, encoder_.CardDataText());
  char cardType = '\0';
  int32_t result = encoder_.api().GetCardTypeByCardDataStr(encoder_.cardData.data(), &cardType);
  if (result != 0) {
    Tell(this, QStringLiteral("卡数据串无效：") + QString::number(result), Icon::kWarning);
    return;
  }
  QString name = CardTypeName(cardType);
  if (!name.isEmpty()) Tell(this, name, Icon::kInformation);
}

// The two decoders share a signature, so one method serves both: read the card, decode its text
// with the identity from edt_coID, show the value. Result 1 is reported as invalid card text;
// other non-zero codes are shown with the number and the text.
void TForm1::ShowGuestValue(GuestDecoder decode, const QString &title, int keep) {
  if (!encoder_.ReadAndCheckCard(this)) return;
  desk::ShowCardData(edt_CardData, encoder_.CardDataText());
  desk::ShortBuffer value{};
  int32_t result = decode(desk::ToInt32(edt_coID->text()), encoder_.cardData.data(), value.data());
  if (result == 0) {
    // left(-1) returns the whole text, which BitBtn9Click relies on.
    Tell(this, title + desk::BufferText(value).left(keep), Icon::kInformation);
  } else if (result == 1) {
    Tell(this, QStringLiteral("卡数据串无效\n") + encoder_.CardDataText(), Icon::kWarning);
  } else {
    Tell(this,
         QStringLiteral("未知返回值\n") + QString::number(result) + "\n" + encoder_.CardDataText(),
         Icon::kWarning);
  }
}

void TForm1::BitBtn8Click() {
  // Only the first six characters are the lock number.
  ShowGuestValue(encoder_.api().GetGuestLockNoByCardDataStr, QStringLiteral("锁号:\n"), 6);
}

void TForm1::BitBtn9Click() {
  ShowGuestValue(encoder_.api().GetGuestETimeByCardDataStr, QStringLiteral("离店时间:\n"), -1);
}

// Gathers the fields into GuestFieldsValues and leaves encoding, the library call and the messages
// to WriteGuestCard, which takes the current time as the start.
void TForm1::BitBtn2Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  DateTimePicker1->setDateTime(QDateTime(DateTimePicker1->date(), DateTimePicker2->time()));
  desk::GuestFieldsValues values;
  values.coID = desk::ToInt32(edt_coID->text());
  values.cardNo = desk::ToInt32(edt_CardNo->text());
  values.dai = desk::ToInt32(edt_Dai->text());
  values.openDeadlock = RadioButton1->isChecked();
  // Date and time come from two controls and are joined into ten digits, yyMMddHHmm; 16:46 ends
  // the text with 1646.
  values.eTime = desk::TimeText(QDateTime(DateTimePicker1->date(), DateTimePicker2->time()));
  // Stays text: ToInt32 would turn 01020A into 0.
  values.lockNo = edt_LockNo->text();
  encoder_.WriteGuestCard(this, values, edt_CardData);
}

void TForm1::BitBtn5Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  // A separate buffer takes the library's reply, so encoder_.cardData still holds the text read
  // before the erase.
  desk::TextBuffer cardHexStr{};
  int32_t result =
      encoder_.api().CardErase(encoder_.kind, desk::ToInt32(edt_coID->text()), cardHexStr.data());
  encoder_.FinishWrite(this, result, cardHexStr, edt_CardData, QStringLiteral("注销失败\n"),
                       QStringLiteral("注销成功"));
}

// Makes a limit card for the fixed kLossCardNo; edt_CardNo supplies the separate card-number
// argument.
void TForm1::BitBtn10Click() {
  if (!encoder_.ReadAndCheckCard(this)) return;
  desk::TextBuffer cardHexStr{};
  // A named string keeps the characters alive for the c_str() pointer in the call. Plain digits
  // are the same bytes in GB2312, so no ToGb is needed.
  std::string bTime = desk::TimeText(QDateTime::currentDateTime()).toStdString();
  int32_t result = encoder_.api().LimitCard(
      encoder_.kind, desk::ToInt32(edt_coID->text()), desk::ToInt32(edt_CardNo->text()),
      desk::ToInt32(edt_Dai->text()), bTime.c_str(), kLossCardNo, cardHexStr.data());
  // The number is written out in this text and in BitBtn10's caption, so both must follow a change
  // to kLossCardNo.
  encoder_.FinishWrite(this, result, cardHexStr, edt_CardData,
                       QStringLiteral("调用挂失卡函数失败\n"),
                       QStringLiteral("调用挂失卡函数成功\n本例子挂失卡号为: 6012D291"));
}

}  // namespace encoderdemo
