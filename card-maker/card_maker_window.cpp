/*
 * Builds the card maker's window, fills it from hotel.ini and hands its values to the encoder. The
 * constructor lays out the controls before it connects the two buttons and initialises the
 * encoder, because the connections need the buttons to exist. The fields themselves carry the
 * data: FormShow fills them, the user may edit them, and a press of the card button reads them
 * back.
 */
#include "card_maker_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/ini.h"
#include "desk-kit/gb_text.h"
#include "hotel_ini.h"

namespace cardmaker {

TForm1::TForm1(const desk::TelvoroApi &api, const QString &programFolder, QWidget *parent)
    : desk::ToolWindow(parent), encoder_(api), programFolder_(programFolder) {
  setObjectName("Form1");
  BuildWindow();
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  connect(cmdExit, &QPushButton::clicked, this, &TForm1::cmdExitClick);
  FormCreate();
}

void TForm1::BuildWindow() {
  desk::SetUpToolWindow(this, 575, 335, QStringLiteral("制卡"));
  // The pale sky blue of the card maker's window.
  desk::SetBackground(this, QColor(0xA6, 0xCA, 0xF0));

  QGroupBox *group2 = desk::AddGroup(
      this, "GroupBox2", QStringLiteral("客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"),
      32, 24, 489, 241);
  desk::AddLabel(group2, "Label11", QStringLiteral("房号："), 8, 48, 169, 25);
  Edit2 = desk::AddEdit(group2, "Edit2", QString(), 184, 48, 121, 22);
  desk::GuestFields guest = desk::AddGuestFields(group2, QString());
  edt_LockNo = guest.edt_LockNo;
  edt_Dai = guest.edt_Dai;
  RadioButton1 = guest.RadioButton1;
  RadioButton2 = guest.RadioButton2;
  Edit1 = desk::AddEdit(group2, "Edit1", QString(), 184, 144, 193, 22);

  BitBtn2 = desk::AddButton(this, "BitBtn2", QStringLiteral("制宾客卡"), 56, 272, 195, 33);
  desk::SetTextColour(BitBtn2, Qt::blue);
  cmdExit = desk::AddButton(this, "cmdExit", QStringLiteral("退出"), 360, 272, 171, 33);

  // These two are never shown: one carries the hotel identity from hotel.ini to the write, the
  // other is handed to the write for the card data.
  edt_coID = desk::AddEdit(this, "edt_coID", QString(), 0, 0, 0, 0);
  edt_coID->hide();
  edt_CardData = desk::AddEdit(this, "edt_CardData", QString(), 0, 0, 0, 0);
  edt_CardData->hide();

  desk::ChainTabs(
      {Edit2, edt_LockNo, Edit1, edt_Dai, RadioButton1, RadioButton2, BitBtn2, cmdExit});
  // Return in any field makes the card.
  for (QWidget *field : std::initializer_list<QWidget *>{Edit2, edt_LockNo, Edit1, edt_Dai,
                                                         RadioButton1, RadioButton2}) {
    desk::PressOnReturn(field, BitBtn2);
  }
}

void TForm1::FormCreate() {
  encoder_.kind = 1;
  // A failure shows only in the messages of the first press.
  encoder_.api().initializeUSB(encoder_.kind);
}

// Reads hotel.ini afresh on each call and overwrites what was typed in the fields it fills. The
// generation field is not among them. Missing keys leave their fields empty.
void TForm1::FormShow() {
  encoder_.kind = 1;
  const zv::ProfileText hotel = zv::ProfileText::Parse(desk::SettingsTextToUtf8(
      zv::ReadProfileBytes(HotelIniPath(std::filesystem::path(programFolder_.toStdString())))));
  auto raw = [&](const char *key) { return hotel.ReadString("MAIN", key, ""); };
  auto value = [&](const char *key) { return QString::fromStdString(raw(key)); };
  // Date and time are joined without a separator: "240507" and "1200" become "2405071200".
  Edit1->setText(QString::fromStdString(raw("leavedate") + raw("leavetime")));
  edt_LockNo->setText(value("roomno"));
  edt_coID->setText(value("coid"));
  Edit2->setText(value("fh"));
}

void TForm1::BitBtn2Click() {
  // The card on the encoder must pass this check first; otherwise the press ends here and nothing
  // is written.
  if (!encoder_.ReadAndCheckCard(this)) return;
  desk::GuestFieldsValues values;
  values.coID = desk::ToInt32(edt_coID->text());
  values.cardNo = 0;
  values.dai = desk::ToInt32(edt_Dai->text());
  values.openDeadlock = RadioButton1->isChecked();
  // The checkout time and lock number go on as text, just as they stand in the fields.
  values.eTime = Edit1->text();
  values.lockNo = edt_LockNo->text();
  encoder_.WriteGuestCard(this, values, edt_CardData);
}

void TForm1::cmdExitClick() { close(); }

}  // namespace cardmaker
