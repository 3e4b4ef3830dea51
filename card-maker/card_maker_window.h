// CardMaker's window: makes one guest card from the values that a
// front-desk program leaves in hotel.ini beside this program.
#pragma once

#include <QWidget>

#include "desk-kit/tool_window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace cardmaker {

class TForm1 : public desk::ToolWindow {
 public:
  // `programFolder` is where hotel.ini is read from.
  TForm1(const desk::TelvoroApi &api, const QString &programFolder, QWidget *parent = nullptr);

  // The controls, by their names in the layout; edt_coID and edt_CardData
  // are never visible.
  QLineEdit *Edit1, *Edit2, *edt_LockNo, *edt_Dai, *edt_coID, *edt_CardData;
  QRadioButton *RadioButton1, *RadioButton2;
  QPushButton *BitBtn2, *cmdExit;

  uint8_t encoderKind() const { return encoder_.kind; }

  void FormCreate();
  void FormShow() override;
  void BitBtn2Click();
  void cmdExitClick();

 private:
  void BuildWindow();

  desk::Encoder encoder_;
  QString programFolder_;
};

}  // namespace cardmaker
