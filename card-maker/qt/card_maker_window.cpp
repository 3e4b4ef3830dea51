#include "card-maker/qt/card_maker_window.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace cardmaker {

using desk::Control;

TForm1::TForm1(const desk::TelvoroApi &api, const QString &programFolder, QWidget *parent)
    : deskqt::ToolWindow(parent),
      logic_(api, *this, std::filesystem::path(programFolder.toStdString())) {
  BuildWindow(kWidth, kHeight, kCaption, Controls(), TabOrder());
  deskqt::SetBackground(this, QColor::fromRgb(kBackground));
  // The style's focus mark is lost on the sky blue: a navy ring shows where
  // Tab has gone.
  deskqt::AddFocusRing(this, QColor(0x00, 0x00, 0x80));
  Edit1 = Get<QLineEdit>(Control::Edit1);
  Edit2 = Get<QLineEdit>(Control::Edit2);
  edt_LockNo = Get<QLineEdit>(Control::edt_LockNo);
  edt_Dai = Get<QLineEdit>(Control::edt_Dai);
  edt_coID = Get<QLineEdit>(Control::edt_coID);
  edt_CardData = Get<QLineEdit>(Control::edt_CardData);
  RadioButton1 = Get<QRadioButton>(Control::RadioButton1);
  RadioButton2 = Get<QRadioButton>(Control::RadioButton2);
  BitBtn2 = Get<QPushButton>(Control::BitBtn2);
  cmdExit = Get<QPushButton>(Control::cmdExit);
  deskqt::SetTextColour(BitBtn2, Qt::blue);
  for (Control field : ReturnFields()) deskqt::PressOnReturn(Get<QWidget>(field), BitBtn2);
}

}  // namespace cardmaker
