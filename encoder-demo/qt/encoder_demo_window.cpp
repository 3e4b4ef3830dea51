#include "encoder-demo/qt/encoder_demo_window.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimeEdit>

namespace encoderdemo {

using desk::Control;

TForm1::TForm1(const desk::TelvoroApi &api, QWidget *parent)
    : deskqt::ToolWindow(parent), logic_(api, *this) {
  BuildWindow(kWidth, kHeight, kCaption, Controls(), TabOrder());
  Button1 = Get<QPushButton>(Control::Button1);
  Button3 = Get<QPushButton>(Control::Button3);
  BitBtn1 = Get<QPushButton>(Control::BitBtn1);
  BitBtn2 = Get<QPushButton>(Control::BitBtn2);
  BitBtn3 = Get<QPushButton>(Control::BitBtn3);
  BitBtn4 = Get<QPushButton>(Control::BitBtn4);
  BitBtn5 = Get<QPushButton>(Control::BitBtn5);
  BitBtn6 = Get<QPushButton>(Control::BitBtn6);
  BitBtn7 = Get<QPushButton>(Control::BitBtn7);
  BitBtn8 = Get<QPushButton>(Control::BitBtn8);
  BitBtn9 = Get<QPushButton>(Control::BitBtn9);
  BitBtn10 = Get<QPushButton>(Control::BitBtn10);
  BitBtn12 = Get<QPushButton>(Control::BitBtn12);
  cmdExit = Get<QPushButton>(Control::cmdExit);
  GroupBox4 = Get<QGroupBox>(Control::GroupBox4);
  edt_coID = Get<QLineEdit>(Control::edt_coID);
  edt_CardNo = Get<QLineEdit>(Control::edt_CardNo);
  edt_LockNo = Get<QLineEdit>(Control::edt_LockNo);
  edt_Dai = Get<QLineEdit>(Control::edt_Dai);
  edt_CardData = Get<QLineEdit>(Control::edt_CardData);
  DateTimePicker1 = Get<QDateEdit>(Control::DateTimePicker1);
  DateTimePicker2 = Get<QTimeEdit>(Control::DateTimePicker2);
  RadioButton1 = Get<QRadioButton>(Control::RadioButton1);
  RadioButton2 = Get<QRadioButton>(Control::RadioButton2);
  StatusBar1 = Get<QStatusBar>(Control::StatusBar1);
  StatusPanel0 = StatusPanel(0);
  StatusPanel1 = StatusPanel(1);
  StyleWindow();
}

void TForm1::StyleWindow() {
  const QColor silver(0xC0, 0xC0, 0xC0);
  auto *title = Get<QLabel>(Control::Label1);
  title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title->setFont(deskqt::PixelFont(QStringLiteral("隶书"), 35));
  deskqt::SetTextColour(title, Qt::blue);

  edt_CardData->setFont(deskqt::PixelFont(QStringLiteral("Arial"), 19, true));
  deskqt::SetTextColour(edt_CardData, Qt::red);
  QPalette grey = edt_CardData->palette();
  grey.setColor(QPalette::Base, QColor(0x80, 0x80, 0x80));
  edt_CardData->setPalette(grey);

  auto *tip = Get<QLabel>(Control::Label5);
  QFont tipFont = deskqt::PixelFont(QStringLiteral("宋体"), 24, true);
  tipFont.setUnderline(true);
  tip->setFont(tipFont);
  deskqt::SetTextColour(tip, Qt::red);
  deskqt::SetBackground(tip, silver);
  auto *note = Get<QLabel>(Control::Label14);
  note->setWordWrap(true);
  note->setFont(deskqt::PixelFont(QStringLiteral("楷体"), 20));
  deskqt::SetTextColour(note, Qt::blue);
  deskqt::SetBackground(note, silver);
}

}  // namespace encoderdemo
