/*
 * Shows modal message boxes: Tell adds the fixed caption and calls through the messageBox pointer,
 * which starts out at the Qt box and can be set to another function.
 */
#include "desk-kit/message_box.h"

#include <QMessageBox>

namespace desk {
namespace {

void ShowQtMessageBox(QWidget *parent, const QString &caption, const QString &text, Icon icon) {
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  switch (icon) {
    case Icon::kNone:
      break;
    case Icon::kInformation:
      qtIcon = QMessageBox::Information;
      break;
    case Icon::kWarning:
      qtIcon = QMessageBox::Warning;
      break;
    case Icon::kError:
      qtIcon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(qtIcon, caption, text, QMessageBox::Ok, parent);
  // Returns only once the user has closed the box, so callers wait here.
  box.exec();
}

}  // namespace

MessageBoxFn messageBox = ShowQtMessageBox;

void Tell(QWidget *parent, const QString &text, Icon icon) {
  messageBox(parent, QStringLiteral("提示"), text, icon);
}

QString AppTitle() { return QStringLiteral("感应卡Demo演示系统"); }

}  // namespace desk
