// EncoderDemo's window: one button per Telvoro function, fed from the
// window's fields, each reporting its result in a message box.
#pragma once

#include <QWidget>

#include "desk-kit/tool_window.h"

class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimeEdit;

namespace encoderdemo {

class TForm1 : public desk::ToolWindow {
 public:
  explicit TForm1(const desk::TelvoroApi &api, QWidget *parent = nullptr);

  // The controls, by their names in the layout.
  QPushButton *Button1, *Button3, *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4, *BitBtn5, *BitBtn6,
      *BitBtn7, *BitBtn8, *BitBtn9, *BitBtn10, *BitBtn12, *cmdExit;
  QGroupBox *GroupBox4;
  QLineEdit *edt_coID, *edt_CardNo, *edt_LockNo, *edt_Dai, *edt_CardData;
  QDateEdit *DateTimePicker1;
  QTimeEdit *DateTimePicker2;
  QRadioButton *RadioButton1, *RadioButton2;
  QStatusBar *StatusBar1;
  QLabel *StatusPanel0, *StatusPanel1;

  uint8_t encoderKind() const { return encoder_.kind; }

  void FormShow() override;
  void Button1Click();
  void BitBtn12Click();
  void BitBtn1Click();
  void BitBtn6Click();
  void BitBtn4Click();
  void cmdExitClick();
  void Button3Click();
  void BitBtn3Click();
  void BitBtn7Click();
  void BitBtn8Click();
  void BitBtn9Click();
  void BitBtn2Click();
  void BitBtn5Click();
  void BitBtn10Click();

 private:
  void BuildWindow();
  void ConnectHandlers();
  using GuestDecoder = decltype(desk::TelvoroApi::GetGuestLockNoByCardDataStr);
  // BitBtn8Click and BitBtn9Click: `decode` the card on the encoder and show
  // `title` with the first `keep` characters of its value (all for -1).
  void ShowGuestValue(GuestDecoder decode, const QString &title, int keep);

  desk::Encoder encoder_;
};

}  // namespace encoderdemo
