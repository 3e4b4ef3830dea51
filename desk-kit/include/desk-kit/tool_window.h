// The tools' fixed-layout windows: the window base, its frame and fonts,
// and the builders that place each named control where the layout has it.
#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>
#include <initializer_list>

class QAbstractButton;
class QColor;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace desk {

// A tool's window; FormShow runs when it is first shown.
class ToolWindow : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void FormShow() = 0;

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  bool shown_ = false;
};

// Both tools' windows: fixed client size, dialog frame, caption, font
// "宋体" 12 px; centred when first shown.
void SetUpToolWindow(QWidget *form, int width, int height, const QString &caption);

// Lets the Windows font names of the layouts find the CJK font here.
void InstallFontFallbacks();

// Loads Qt's own Chinese texts (the buttons of message boxes, the date
// pickers' menus), whatever the system locale; false when they are not
// installed (Debian package qt6-translations-l10n).
bool InstallQtTranslations();

// The locale of the date pickers and their calendar, whatever the system's.
QLocale ChineseLocale();

// Return or Enter on `target` presses `button`, as staff used to Windows
// expect; on a button itself it works as Space does. AddButton sets it up
// for every button.
void PressOnReturn(QWidget *target, QAbstractButton *button);

// Makes Tab go through `widgets` in this order.
void ChainTabs(std::initializer_list<QWidget *> widgets);

// Shows a card-data text in `field` with its start in view (card type,
// hotel identity and card number), and the whole text in its tooltip.
void ShowCardData(QLineEdit *field, const QString &text);

// Names `widget` and gives it its place and size inside its parent.
template <typename W>
W *Placed(W *widget, const char *name, int left, int top, int width, int height) {
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Controls at their place; a label or radio button without a size is as
// large as its text.
QLabel *AddLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width = -1, int height = -1);
QLineEdit *AddEdit(QWidget *parent, const char *name, const QString &text, int left, int top,
                   int width, int height);
QPushButton *AddButton(QWidget *parent, const char *name, const QString &text, int left, int top,
                       int width, int height);
QGroupBox *AddGroup(QWidget *parent, const char *name, const QString &title, int left, int top,
                    int width, int height);
QRadioButton *AddRadio(QWidget *parent, const char *name, const QString &text, int left, int top);
void SetTextColour(QWidget *widget, const QColor &colour);
void SetBackground(QWidget *widget, const QColor &colour);

// The guest-card fields both windows have in GroupBox2, below its first row.
struct GuestFields {
  QLineEdit *edt_LockNo;       // the room's lock number
  QLineEdit *edt_Dai;          // the guest generation (Dai, 0-255)
  QRadioButton *RadioButton1;  // the guest card opens the deadlock
  QRadioButton *RadioButton2;  // the guest card does not open the deadlock
};
GuestFields AddGuestFields(QGroupBox *group, const QString &lockNo);

}  // namespace desk
