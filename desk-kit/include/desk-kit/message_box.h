// The desk tools' message boxes. Every box goes through one pointer, so tests
// can put a recorder in its place.
#pragma once

#include <QString>

class QWidget;

namespace desk {

enum class Icon { kNone, kInformation, kWarning, kError };

// Shows one modal message box with an OK button and returns when it is
// acknowledged.
using MessageBoxFn = void (*)(QWidget *parent, const QString &caption, const QString &text,
                              Icon icon);
extern MessageBoxFn messageBox;

// A box with the tools' caption "提示".
void Tell(QWidget *parent, const QString &text, Icon icon);

// The application title, also the caption of the general error box.
QString AppTitle();

}  // namespace desk
