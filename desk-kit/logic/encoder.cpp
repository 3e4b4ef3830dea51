#include "desk-kit/logic/encoder.h"

namespace desk {

std::string Encoder::CardDataChars(std::size_t from, std::size_t count) const {
  const std::string text = CardDataText();
  return from - 1 < text.size() ? text.substr(from - 1, count) : std::string();
}

void Encoder::Tell(const std::string &text, Icon icon) const {
  view_.Tell(kTellCaption, text, icon);
}

bool Encoder::ReadAndCheckCard() {
  BusyCursor busy(view_);
  cardData.fill('\0');
  const int32_t result = api_.ReadCard(kind, cardData.data());
  if (result == 0 && CardDataChars(5, 2) == "01" && CardDataChars(7, 8) != "AAAAAAAA") return true;
  // The field must not go on showing the card that lay there before.
  view_.ShowCardData(Control::edt_CardData, "");
  if (result != 0) {
    Tell("读卡失败\n" + ResultWords(result, opening), Icon::kError);
  } else {
    Tell("发卡器的感应区无卡\n请把卡片放在发卡器上，然后再试。", Icon::kWarning);
  }
  return false;
}

void Encoder::WriteGuestCard(const GuestCardValues &values) {
  const std::string bTime = TimeText(LocalNow());
  const std::string eTime = ToGb(values.eTime);
  const std::string lockNo = ToGb(values.lockNo);
  const uint8_t optionByte = 0;
  TextBuffer cardHexStr{};
  const int32_t result =
      api_.GuestCard(kind, values.coID, values.cardNo, values.dai, values.openDeadlock ? 1 : 0,
                     optionByte, bTime.c_str(), eTime.c_str(), lockNo.c_str(), cardHexStr.data());
  FinishWrite(result, cardHexStr, "调用发卡函数失败\n", "调用发卡函数成功");
}

void Encoder::FinishWrite(int32_t result, const TextBuffer &cardHexStr, const std::string &failText,
                          const std::string &okText) {
  api_.Buzzer(kind, 20);
  view_.ShowCardData(Control::edt_CardData, BufferText(cardHexStr));
  if (result != 0) {
    Tell(failText + ResultWords(result, opening), Icon::kWarning);
  } else {
    Tell(okText, Icon::kInformation);
  }
}

}  // namespace desk
