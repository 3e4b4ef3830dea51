#include "desk-kit/qt/message_box.h"

#include <QMessageBox>

namespace deskqt {
namespace {

void ShowQtMessageBox(QWidget *parent, const QString &caption, const QString &text,
                      desk::Icon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  switch (icon) {
    case desk::Icon::kNone:
      break;
    case desk::Icon::kInformation:
      qtIcon = QMessageBox::Information;
      break;
    case desk::Icon::kWarning:
      qtIcon = QMessageBox::Warning;
      break;
    case desk::Icon::kError:
      qtIcon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(qtIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

MessageBoxFn messageBox = ShowQtMessageBox;

}  // namespace deskqt
