// The Qt view's message boxes. Every box goes through one pointer, so tests
// can put a recorder in its place.
#pragma once

#include <QString>

#include "desk-kit/logic/view.h"

class QWidget;

namespace deskqt {

// Shows one modal message box with an OK button and returns when it is
// acknowledged.
using MessageBoxFn = void (*)(QWidget *parent, const QString &caption, const QString &text,
                              desk::Icon icon);
extern MessageBoxFn messageBox;

}  // namespace deskqt
