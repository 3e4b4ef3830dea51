/*
 * Carries out the card steps the windows share and tells the user how they went. A handler first
 * calls ReadAndCheckCard, which fills cardData, and goes on only if it returns true. Writes then
 * end in FinishWrite, which shows the text the library gave back.
 */
#include "desk-kit/encoder.h"

#include <QApplication>
#include <QLineEdit>
#include <string>

#include "desk-kit/message_box.h"
#include "desk-kit/tool_window.h"

namespace desk {
namespace {

// Restores the cursor on every path out of ReadAndCheckCard.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;
};

}  // namespace

// Positions count from 1: CardDataChars(5, 2) takes mid(4, 2), the fifth and sixth characters.
// Text that is too short gives fewer or none.
QString Encoder::CardDataChars(int from, int count) const {
  return CardDataText().mid(from - 1, count);
}

bool Encoder::ReadAndCheckCard(QWidget *parent) {
  BusyCursor busy;
  // Wipes the previous card's text, so the check below cannot pass on old data.
  cardData.fill('\0');
  int32_t result = api_.ReadCard(kind, cardData.data());
  if (result != 0) {
    Tell(parent, QStringLiteral("读卡失败\n") + QString::number(result), Icon::kError);
    return false;
  }
  if (CardDataChars(5, 2) == "01" && CardDataChars(7, 8) != "AAAAAAAA") return true;
  Tell(parent, QStringLiteral("发卡器的感应区无卡\n") + CardDataText(), Icon::kWarning);
  return false;
}

void Encoder::WriteGuestCard(QWidget *parent, const GuestFieldsValues &values, QLineEdit *output) {
  // These strings must outlive the call below, which gets pointers into them.
  std::string bTime = TimeText(QDateTime::currentDateTime()).toStdString();
  std::string eTime = ToGb(values.eTime);
  std::string lockNo = ToGb(values.lockNo);
  const uint8_t optionByte = 0;
  TextBuffer cardHexStr{};
  int32_t result =
      api_.GuestCard(kind, values.coID, values.cardNo, values.dai, values.openDeadlock ? 1 : 0,
                     optionByte, bTime.c_str(), eTime.c_str(), lockNo.c_str(), cardHexStr.data());
  FinishWrite(parent, result, cardHexStr, output, QStringLiteral("调用发卡函数失败\n"),
              QStringLiteral("调用发卡函数成功"));
}

void Encoder::FinishWrite(QWidget *parent, int32_t result, const TextBuffer &cardHexStr,
                          QLineEdit *output, const QString &failText, const QString &okText) {
  api_.Buzzer(kind, 20);
  // Runs for failed writes too, before the message waits for the user.
  ShowCardData(output, BufferText(cardHexStr));
  if (result != 0) {
    Tell(parent, failText + QString::number(result), Icon::kWarning);
  } else {
    Tell(parent, okText, Icon::kInformation);
  }
}

}  // namespace desk
