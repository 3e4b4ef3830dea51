#include "card-maker/logic/card_maker.h"

#include <iterator>

#include "card-maker/logic/hotel_ini.h"
#include "desk-kit/logic/texts.h"

namespace cardmaker {
namespace {

using desk::Control;
using desk::ControlSpec;
using desk::Kind;

std::vector<ControlSpec> MakeControls() {
  using C = Control;
  const C form = C::Form1, box2 = C::GroupBox2;
  std::vector<ControlSpec> controls = {
      {C::GroupBox2, "GroupBox2", Kind::kGroup, form, 32, 24, 489, 241,
       "客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"},
      {C::Label11, "Label11", Kind::kLabel, box2, 8, 48, 169, 25, "房号："},
      {C::Edit2, "Edit2", Kind::kEdit, box2, 184, 48, 121, 22, ""},
  };
  desk::AddGuestFieldRows(controls, "");
  const ControlSpec rest[] = {
      {C::Edit1, "Edit1", Kind::kEdit, box2, 184, 144, 193, 22, ""},
      {C::BitBtn2, "BitBtn2", Kind::kButton, form, 56, 272, 195, 33, "制宾客卡"},
      {C::cmdExit, "cmdExit", Kind::kButton, form, 360, 272, 171, 33, "退出"},
      // Present but never visible: the hotel identity and the write output.
      {C::edt_coID, "edt_coID", Kind::kEdit, form, 0, 0, 0, 0, "", true, false},
      {C::edt_CardData, "edt_CardData", Kind::kEdit, form, 0, 0, 0, 0, "", true, false},
  };
  controls.insert(controls.end(), std::begin(rest), std::end(rest));
  return controls;
}

}  // namespace

const std::vector<ControlSpec> &Controls() {
  static const std::vector<ControlSpec> controls = MakeControls();
  return controls;
}

const std::vector<Control> &TabOrder() {
  using C = Control;
  static const std::vector<Control> order = {C::Edit2,   C::edt_LockNo,   C::Edit1,
                                             C::edt_Dai, C::RadioButton1, C::RadioButton2,
                                             C::BitBtn2, C::cmdExit};
  return order;
}

const std::vector<Control> &ReturnFields() {
  using C = Control;
  static const std::vector<Control> fields = {C::Edit2,   C::edt_LockNo,   C::Edit1,
                                              C::edt_Dai, C::RadioButton1, C::RadioButton2};
  return fields;
}

CardMaker::CardMaker(const desk::TelvoroApi &api, desk::View &view,
                     std::filesystem::path programFolder)
    : view_(view), encoder_(api, view), programFolder_(std::move(programFolder)) {
  FormCreate();
}

bool CardMaker::Click(Control id) {
  if (id == Control::BitBtn2) {
    BitBtn2Click();
  } else if (id == Control::cmdExit) {
    cmdExitClick();
  } else {
    return false;
  }
  return true;
}

void CardMaker::FormCreate() {
  encoder_.kind = 1;
  // Only a new start opens it again.
  encoder_.opening = desk::Opening::kAtStart;
  // A failure shows only in the messages of the first press.
  encoder_.api().initializeUSB(encoder_.kind);
}

void CardMaker::FormShow() {
  encoder_.kind = 1;
  const HotelValues hotel = ReadHotelIni(HotelIniPath(programFolder_));
  const std::string checkOut = hotel.leavedate + hotel.leavetime;
  view_.SetText(Control::Edit1, desk::ShownDate(checkOut).value_or(checkOut));
  view_.SetText(Control::edt_LockNo, hotel.roomno);
  view_.SetText(Control::edt_coID, hotel.coid);
  view_.SetText(Control::Edit2, hotel.fh);
  if (hotel.fileMissing) hotelIniProblem_ = hotel.problem;
  if (!hotel.problem.empty()) encoder_.Tell(hotel.problem, desk::Icon::kWarning);
}

void CardMaker::BitBtn2Click() {
  // Without hotel.ini, and nothing typed in its place, there is nothing to
  // write: say why rather than let Telvoro refuse the empty values.
  if (!hotelIniProblem_.empty() && view_.Text(Control::edt_LockNo).empty() &&
      view_.Text(Control::Edit1).empty()) {
    encoder_.Tell(hotelIniProblem_, desk::Icon::kWarning);
    return;
  }
  if (!encoder_.ReadAndCheckCard()) return;
  desk::GuestCardValues values;
  values.coID = desk::ToInt32(view_.Text(Control::edt_coID));
  values.cardNo = 0;
  values.dai = desk::ToInt32(view_.Text(Control::edt_Dai));
  values.openDeadlock = view_.IsChecked(Control::RadioButton1);
  // The check-out time as shown ("2026-12-16 12:00") or as typed
  // ("2612161200"); anything else goes to Telvoro unchanged.
  const std::string checkOut = view_.Text(Control::Edit1);
  values.eTime = desk::TimeTextOf(checkOut).value_or(checkOut);
  values.lockNo = view_.Text(Control::edt_LockNo);
  encoder_.WriteGuestCard(values);
}

void CardMaker::cmdExitClick() { view_.CloseWindow(); }

}  // namespace cardmaker
