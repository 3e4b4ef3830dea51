#include "desk-kit/logic/view.h"

#include <iterator>

namespace desk {

const ControlSpec *FindControl(const std::vector<ControlSpec> &controls, Control id) {
  for (const ControlSpec &control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

int CardDataPixels(int designPixels, int room, const std::function<int(int pixels)> &widthAt) {
  for (int pixels = designPixels; pixels > kSmallestCardDataPixels; --pixels) {
    if (widthAt(pixels) <= room) return pixels;
  }
  return designPixels < kSmallestCardDataPixels ? designPixels : kSmallestCardDataPixels;
}

void AddGuestFieldRows(std::vector<ControlSpec> &controls, const char *lockNo) {
  using C = Control;
  const ControlSpec rows[] = {
      {C::Label13, "Label13", Kind::kLabel, C::GroupBox2, 16, 96, -1, -1, "锁号[LockNo]"},
      {C::edt_LockNo, "edt_LockNo", Kind::kEdit, C::GroupBox2, 184, 96, 97, 20, lockNo},
      {C::Label6, "Label6", Kind::kLabel, C::GroupBox2, 288, 96, -1, -1, "以门锁软件的锁号为准"},
      {C::Label9, "Label9", Kind::kLabel, C::GroupBox2, 8, 144, -1, -1, "退房时间[eTime]"},
      {C::Label7, "Label7", Kind::kLabel, C::GroupBox2, 8, 184, -1, -1, "客人代[Dai]"},
      {C::edt_Dai, "edt_Dai", Kind::kEdit, C::GroupBox2, 184, 184, 97, 20, "0"},
      {C::Label8, "Label8", Kind::kLabel, C::GroupBox2, 288, 184, -1, -1, "（0-255）"},
      {C::RadioButton1, "RadioButton1", Kind::kRadio, C::GroupBox2, 136, 216, -1, -1, "可以开反锁",
       true, true, true},
      {C::RadioButton2, "RadioButton2", Kind::kRadio, C::GroupBox2, 256, 216, -1, -1, "不能开反锁"},
  };
  controls.insert(controls.end(), std::begin(rows), std::end(rows));
}

}  // namespace desk
