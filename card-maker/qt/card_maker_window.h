// CardMaker's Qt window: the controls of the tool's table on its sky-blue
// background, over the tool's logic (card-maker/logic/).
#pragma once

#include "card-maker/logic/card_maker.h"
#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/qt/tool_window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace cardmaker {

class TForm1 : public deskqt::ToolWindow {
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

  uint8_t encoderKind() const { return logic_.encoderKind(); }

  void FormShow() override { logic_.FormShow(); }

 private:
  void Clicked(desk::Control id) override { logic_.Click(id); }

  CardMaker logic_;
};

}  // namespace cardmaker
