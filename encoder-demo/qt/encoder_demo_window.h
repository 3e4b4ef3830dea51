// EncoderDemo's Qt window: the controls of the tool's table, in the tool's
// colours and fonts, over the tool's logic (encoder-demo/logic/).
#pragma once

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/qt/tool_window.h"
#include "encoder-demo/logic/encoder_demo.h"

class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimeEdit;

namespace encoderdemo {

class TForm1 : public deskqt::ToolWindow {
 public:
  explicit TForm1(const desk::TelvoroApi &api, QWidget *parent = nullptr);

  // The controls, by their names in the layout, which the layout tests find.
  QPushButton *Button1;        // opens the encoder (initializeUSB); enables Button3 and GroupBox4
  QPushButton *Button3;        // fills edt_coID from the hotel identity of the card on the encoder
  QPushButton *BitBtn1;        // sounds the encoder's buzzer
  QPushButton *BitBtn2;        // makes a guest card from GroupBox2's fields
  QPushButton *BitBtn3;        // reads the card and shows its card-data text
  QPushButton *BitBtn4;        // puts GroupBox2's card number, lock number and Dai back to defaults
  QPushButton *BitBtn5;        // erases the card on the encoder
  QPushButton *BitBtn6;        // shows the library's version in the status bar
  QPushButton *BitBtn7;        // names the type of the card on the encoder
  QPushButton *BitBtn8;        // shows the lock number on a guest card
  QPushButton *BitBtn9;        // shows the checkout time on a guest card
  QPushButton *BitBtn10;       // makes a limit card that reports card 6012D291 lost
  QPushButton *BitBtn12;       // closes the encoder (CloseUSB)
  QPushButton *cmdExit;        // closes the window
  QGroupBox *GroupBox4;        // the card buttons, enabled once the encoder is open
  QLineEdit *edt_coID;         // the hotel identity (coID) written on every card
  QLineEdit *edt_CardNo;       // the guest card's number (CardNo, 0-15)
  QLineEdit *edt_LockNo;       // the room's lock number as the lock software gives it
  QLineEdit *edt_Dai;          // the guest generation (Dai, 0-255): a newer card shuts out older
  QLineEdit *edt_CardData;     // the card-data text a read or write gave back
  QDateEdit *DateTimePicker1;  // the checkout date
  QTimeEdit *DateTimePicker2;  // the checkout time of day
  QRadioButton *RadioButton1;  // the guest card opens the deadlock
  QRadioButton *RadioButton2;  // the guest card does not open the deadlock
  QStatusBar *StatusBar1;      // holds the version call's two panels
  QLabel *StatusPanel0;        // the version call's result code
  QLabel *StatusPanel1;        // the library's version text

  uint8_t encoderKind() const { return logic_.encoderKind(); }

  void FormShow() override { logic_.FormShow(); }

 private:
  void Clicked(desk::Control id) override { logic_.Click(id); }
  void StyleWindow();

  EncoderDemo logic_;
};

}  // namespace encoderdemo
