// CardMaker's window: makes one guest card from the values that a
// front-desk program leaves in hotel.ini beside this program.
#pragma once

#include <QWidget>

#include "desk-kit/encoder.h"
#include "desk-kit/telvoro_api.h"
#include "desk-kit/tool_window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace cardmaker {

class TForm1 : public desk::ToolWindow {
 public:
  // `programFolder` is where hotel.ini is read from.
  TForm1(const desk::TelvoroApi &api, const QString &programFolder, QWidget *parent = nullptr);

  // The controls, by their names in the layout, which the layout tests find.
  QLineEdit *Edit1;            // the checkout time, "YYMMDDHHMM" from hotel.ini
  QLineEdit *Edit2;            // the room number as the front desk shows it (hotel.ini fh)
  QLineEdit *edt_LockNo;       // the room's lock number (hotel.ini roomno)
  QLineEdit *edt_Dai;          // the guest generation (Dai, 0-255): a newer card shuts out older
  QLineEdit *edt_coID;         // the hotel identity from hotel.ini; never visible
  QLineEdit *edt_CardData;     // the card-data text the write gave back; never visible
  QRadioButton *RadioButton1;  // the guest card opens the deadlock
  QRadioButton *RadioButton2;  // the guest card does not open the deadlock
  QPushButton *BitBtn2;        // makes the guest card
  QPushButton *cmdExit;        // closes the window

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
