#include "encoder-demo/logic/encoder_demo.h"

#include <iterator>

#include "desk-kit/logic/texts.h"

namespace encoderdemo {
namespace {

using desk::Control;
using desk::ControlSpec;
using desk::Icon;
using desk::Kind;

// The card that the limit card of this demo bars, "6012D291".
constexpr uint8_t kLossCardNo[4] = {0x60, 0x12, 0xD2, 0x91};

bool IsHex(const std::string &digits) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::vector<ControlSpec> MakeControls() {
  using C = Control;
  const C form = C::Form1, box2 = C::GroupBox2, box3 = C::GroupBox3, box4 = C::GroupBox4;
  std::vector<ControlSpec> controls = {
      {C::Label1, "Label1", Kind::kLabel, form, 0, 0, 848, 49, "Q12门锁接口函数DEMO"},
      {C::GroupBox1, "GroupBox1", Kind::kGroup, form, 8, 48, 353, 73, "USB口操作"},
      {C::Button1, "Button1", Kind::kButton, C::GroupBox1, 16, 24, 313, 33,
       "第一步：打开端口[initializeUSB]"},
      {C::Label10, "Label10", Kind::kLabel, form, 8, 128, 137, 20, "酒店标识[coID]"},
      {C::edt_coID, "edt_coID", Kind::kEdit, form, 152, 130, 97, 20, "0"},
      {C::Button3, "Button3", Kind::kButton, form, 256, 128, 233, 25, "从现有卡片读取酒店标识",
       false},
      {C::GroupBox2, "GroupBox2", Kind::kGroup, form, 8, 168, 489, 241,
       "客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"},
      {C::Label11, "Label11", Kind::kLabel, box2, 16, 48, -1, -1, "卡号[CardNo]"},
      {C::edt_CardNo, "edt_CardNo", Kind::kEdit, box2, 184, 48, 97, 20, "0"},
      {C::Label12, "Label12", Kind::kLabel, box2, 112, 64, -1, -1, "（0-15）"},
      {C::BitBtn4, "BitBtn4", Kind::kButton, box2, 304, 24, 177, 41, "恢复到默认值"},
  };
  desk::AddGuestFieldRows(controls, "01020A");
  const ControlSpec rest[] = {
      {C::DateTimePicker1, "DateTimePicker1", Kind::kDatePicker, box2, 184, 144, 129, 22, ""},
      {C::DateTimePicker2, "DateTimePicker2", Kind::kTimePicker, box2, 312, 144, 65, 22, "16:46"},
      {C::BitBtn12, "BitBtn12", Kind::kButton, form, 40, 416, 201, 33, "关闭Ambrin【CloseUSB】"},
      // Its label keeps the margin of the controls above, off the window's edge.
      {C::Label17, "Label17", Kind::kLabel, form, 8, 448, 161, 16, "卡数据[cardHexStr]"},
      {C::edt_CardData, "edt_CardData", Kind::kEdit, form, 176, 448, 649, 25, ""},
      {C::GroupBox3, "GroupBox3", Kind::kGroup, form, 8, 472, 489, 153, "使用说明"},
      {C::Label2, "Label2", Kind::kLabel, box3, 16, 24, -1, -1,
       "1,USB端口打开之后，才能进行发卡读卡等操作；   "},
      {C::Label3, "Label3", Kind::kLabel, box3, 16, 56, -1, -1,
       "2,按说明正确填写相应信息是能否发卡成功的关键步骤； "},
      {C::Label4, "Label4", Kind::kLabel, box3, 16, 88, -1, -1,
       "3,客人代，是实现后卡覆盖前卡功能的，同住客人的DAI必须相同；"},
      {C::Label20, "Label20", Kind::kLabel, box3, 16, 120, -1, -1,
       "4,读DLL版本为测试动态库，不涉及端口操作。"},
      {C::GroupBox4, "GroupBox4", Kind::kGroup, form, 504, 128, 337, 313, "最常用函数", false},
      {C::BitBtn1, "BitBtn1", Kind::kButton, box4, 16, 16, 305, 33, "蜂鸣[Buzzer]"},
      {C::BitBtn3, "BitBtn3", Kind::kButton, box4, 16, 48, 305, 33, "读取卡数据[ReadCard]"},
      {C::BitBtn2, "BitBtn2", Kind::kButton, box4, 16, 88, 305, 33, "制宾客卡[GuestCard]"},
      {C::BitBtn7, "BitBtn7", Kind::kButton, box4, 8, 128, 321, 33,
       "读取卡片类型[GetCardTypeByCardDataStr]"},
      {C::BitBtn8, "BitBtn8", Kind::kButton, box4, 8, 160, 321, 33,
       "读取客人卡锁号[GetGuestLockNoByCardDataStr]"},
      {C::BitBtn9, "BitBtn9", Kind::kButton, box4, 8, 192, 321, 33,
       "读取客人离店时间[GetGuestETimeByCardDataStr]"},
      {C::BitBtn5, "BitBtn5", Kind::kButton, box4, 16, 240, 305, 33, "注销卡片[CardErase]"},
      {C::BitBtn10, "BitBtn10", Kind::kButton, box4, 16, 272, 305, 33,
       "挂失卡片[LimitCard]演示挂失6012D291"},
      {C::BitBtn6, "BitBtn6", Kind::kButton, form, 528, 56, 281, 33,
       "读DLL的版本号[GetDLLVersion]"},
      {C::cmdExit, "cmdExit", Kind::kButton, form, 528, 88, 281, 33, "退出"},
      {C::Label5, "Label5", Kind::kLabel, form, 503, 480, 338, 41, "温馨提示"},
      {C::Label14, "Label14", Kind::kLabel, form, 503, 520, 338, 97,
       "请先用 门锁软件 发卡，确保发卡器与卡片是OK的，然后打开本例程DEMO测试接口。门锁软件 "
       "无需一直打开。"},
      {C::StatusBar1, "StatusBar1", Kind::kStatusBar, form, 0, 632, 848, 24, ""},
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
  static const std::vector<Control> order = {
      C::Button1,      C::edt_coID,        C::Button3,         C::edt_CardNo, C::BitBtn4,
      C::edt_LockNo,   C::DateTimePicker1, C::DateTimePicker2, C::edt_Dai,    C::RadioButton1,
      C::RadioButton2, C::BitBtn12,        C::BitBtn6,         C::cmdExit,    C::BitBtn1,
      C::BitBtn3,      C::BitBtn2,         C::BitBtn7,         C::BitBtn8,    C::BitBtn9,
      C::BitBtn5,      C::BitBtn10,        C::edt_CardData};
  return order;
}

std::string CardTypeName(char code) {
  static const char *const kNames[16] = {
      "授权卡",         "记录卡",           "房号设置卡",       "时间设置卡",
      "限制卡[挂失卡]", "组号设置卡",       "客人卡",           "退房卡",
      "组控卡",         "未知卡[无此类型]", "应急卡",           "总控卡",
      "楼栋卡",         "楼层卡",           "未知卡[无此类型]", "空白卡"};
  if (code >= '0' && code <= '9') return kNames[code - '0'];
  if (code >= 'A' && code <= 'F') return kNames[code - 'A' + 10];
  return {};
}

EncoderDemo::EncoderDemo(const desk::TelvoroApi &api, desk::View &view)
    : view_(view), encoder_(api, view) {}

bool EncoderDemo::Click(Control id) {
  static const std::pair<Control, void (EncoderDemo::*)()> handlers[] = {
      {Control::Button1, &EncoderDemo::Button1Click},
      {Control::BitBtn12, &EncoderDemo::BitBtn12Click},
      {Control::BitBtn1, &EncoderDemo::BitBtn1Click},
      {Control::BitBtn6, &EncoderDemo::BitBtn6Click},
      {Control::BitBtn4, &EncoderDemo::BitBtn4Click},
      {Control::cmdExit, &EncoderDemo::cmdExitClick},
      {Control::Button3, &EncoderDemo::Button3Click},
      {Control::BitBtn3, &EncoderDemo::BitBtn3Click},
      {Control::BitBtn7, &EncoderDemo::BitBtn7Click},
      {Control::BitBtn8, &EncoderDemo::BitBtn8Click},
      {Control::BitBtn9, &EncoderDemo::BitBtn9Click},
      {Control::BitBtn2, &EncoderDemo::BitBtn2Click},
      {Control::BitBtn5, &EncoderDemo::BitBtn5Click},
      {Control::BitBtn10, &EncoderDemo::BitBtn10Click},
  };
  for (const auto &[button, handler] : handlers) {
    if (button == id) {
      (this->*handler)();
      return true;
    }
  }
  return false;
}

int32_t EncoderDemo::FieldNumber(Control id) const { return desk::ToInt32(view_.Text(id)); }

void EncoderDemo::FormShow() {
  encoder_.kind = 1;
  view_.SetMoment(Control::DateTimePicker1, desk::AddDays(desk::LocalNow(), 1));
}

void EncoderDemo::Button1Click() {
  const int32_t result = encoder_.api().initializeUSB(encoder_.kind);
  if (result != 0) {
    encoder_.Tell("打开USB失败\n" + desk::ResultWords(result), Icon::kWarning);
    return;
  }
  encoder_.Tell("打开USB成功", Icon::kInformation);
  view_.SetEnabled(Control::Button3, true);
  view_.SetEnabled(Control::GroupBox4, true);
}

void EncoderDemo::BitBtn12Click() {
  encoder_.api().CloseUSB(encoder_.kind);
  encoder_.Tell("USB端口已关闭，不能进行USB操作\n如果需要操作USB，请先打开USB", Icon::kInformation);
}

void EncoderDemo::BitBtn1Click() { encoder_.api().Buzzer(encoder_.kind, 50); }

void EncoderDemo::BitBtn6Click() {
  desk::TextBuffer version{};
  const int32_t result = encoder_.api().GetDLLVersion(version.data());
  view_.SetStatusText(0, std::to_string(result));
  view_.SetStatusText(1, desk::BufferText(version));
  if (result == 0) encoder_.Tell("DLL版本号：" + desk::BufferText(version), Icon::kInformation);
}

void EncoderDemo::BitBtn4Click() {
  view_.SetText(Control::edt_CardNo, "0");
  view_.SetText(Control::edt_LockNo, "01020A");
  view_.SetText(Control::edt_Dai, "0");
}

void EncoderDemo::cmdExitClick() { view_.CloseWindow(); }

void EncoderDemo::Button3Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  if (encoder_.CardDataChars(25, 8) == "FFFFFFFF") {
    view_.SetText(Control::edt_coID, "");
    encoder_.Tell("此卡是空白卡，请换一张能开门的卡", Icon::kWarning);
    return;
  }
  const std::string high = encoder_.CardDataChars(8, 3), low = encoder_.CardDataChars(11, 4);
  for (const std::string &digits : {high, low}) {
    if (!IsHex(digits)) {
      view_.Tell(
          desk::kAppTitle,
          "'" + digits + "' 不是有效的十六进制数，无法从此卡读取酒店标识。\n请换一张能开门的卡。",
          Icon::kError);
      return;
    }
  }
  const int64_t coID = std::stoll(high, nullptr, 16) * 65536 + std::stoll(low, nullptr, 16) % 16384;
  view_.SetText(Control::edt_coID, std::to_string(coID));
}

void EncoderDemo::BitBtn3Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  view_.ShowCardData(Control::edt_CardData, encoder_.CardDataText());
  encoder_.Tell("卡的流水号：" + encoder_.CardDataChars(25, 8) + "\n" + "卡的唯一号：" +
                    encoder_.CardDataChars(47, 8),
                Icon::kInformation);
}

void EncoderDemo::BitBtn7Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  view_.ShowCardData(Control::edt_CardData, encoder_.CardDataText());
  char cardType = '\0';
  const int32_t result =
      encoder_.api().GetCardTypeByCardDataStr(encoder_.cardData.data(), &cardType);
  if (result != 0) {
    encoder_.Tell("卡数据串无效：" + desk::ResultWords(result), Icon::kWarning);
    return;
  }
  const std::string name = CardTypeName(cardType);
  if (!name.empty()) encoder_.Tell(name, Icon::kInformation);
}

void EncoderDemo::ShowGuestValue(GuestDecoder decode, const std::string &title, std::size_t keep,
                                 bool shownAsDate) {
  if (!encoder_.ReadAndCheckCard()) return;
  view_.ShowCardData(Control::edt_CardData, encoder_.CardDataText());
  desk::ShortBuffer value{};
  const int32_t result =
      decode(FieldNumber(Control::edt_coID), encoder_.cardData.data(), value.data());
  if (result == 0) {
    const std::string text = desk::BufferText(value).substr(0, keep);
    encoder_.Tell(title + (shownAsDate ? desk::ShownDate(text).value_or(text) : text),
                  Icon::kInformation);
  } else if (result == 1) {
    encoder_.Tell("卡数据串无效\n" + desk::ResultWords(result), Icon::kWarning);
  } else {
    encoder_.Tell(desk::ResultWords(result), Icon::kWarning);
  }
}

void EncoderDemo::BitBtn8Click() {
  // Only the first six characters are the lock number.
  ShowGuestValue(encoder_.api().GetGuestLockNoByCardDataStr, "锁号:\n", 6, false);
}

void EncoderDemo::BitBtn9Click() {
  ShowGuestValue(encoder_.api().GetGuestETimeByCardDataStr, "离店时间:\n", std::string::npos, true);
}

void EncoderDemo::BitBtn2Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  desk::LocalTime checkOut = view_.Moment(Control::DateTimePicker1);
  const desk::LocalTime time = view_.Moment(Control::DateTimePicker2);
  checkOut.hour = time.hour;
  checkOut.minute = time.minute;
  checkOut.second = time.second;
  view_.SetMoment(Control::DateTimePicker1, checkOut);
  desk::GuestCardValues values;
  values.coID = FieldNumber(Control::edt_coID);
  values.cardNo = FieldNumber(Control::edt_CardNo);
  values.dai = FieldNumber(Control::edt_Dai);
  values.openDeadlock = view_.IsChecked(Control::RadioButton1);
  values.eTime = desk::TimeText(checkOut);
  values.lockNo = view_.Text(Control::edt_LockNo);
  encoder_.WriteGuestCard(values);
}

void EncoderDemo::BitBtn5Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  desk::TextBuffer cardHexStr{};
  const int32_t result =
      encoder_.api().CardErase(encoder_.kind, FieldNumber(Control::edt_coID), cardHexStr.data());
  encoder_.FinishWrite(result, cardHexStr, "注销失败\n", "注销成功");
}

void EncoderDemo::BitBtn10Click() {
  if (!encoder_.ReadAndCheckCard()) return;
  desk::TextBuffer cardHexStr{};
  const std::string bTime = desk::TimeText(desk::LocalNow());
  const int32_t result = encoder_.api().LimitCard(
      encoder_.kind, FieldNumber(Control::edt_coID), FieldNumber(Control::edt_CardNo),
      FieldNumber(Control::edt_Dai), bTime.c_str(), kLossCardNo, cardHexStr.data());
  encoder_.FinishWrite(result, cardHexStr, "调用挂失卡函数失败\n",
                       "调用挂失卡函数成功\n本例子挂失卡号为: 6012D291");
}

}  // namespace encoderdemo
