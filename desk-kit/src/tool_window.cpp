/*
 * Builds the tools' fixed-size windows out of small helpers. SetUpToolWindow goes first, because
 * controls inherit the form's font and AddLabel and AddRadio measure their text with it. The Add
 * functions create a control as a child of its parent, which then owns it, and pass it through
 * Placed for its name and geometry. Return handling hangs on an event filter that each AddButton
 * call installs.
 */
#include "desk-kit/tool_window.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTranslator>

namespace desk {
namespace {

// Clicks its button on Return or Enter; a held key presses only once.
class ReturnPresses : public QObject {
 public:
  // The target is the filter's parent, so the filter is deleted with the widget it watches.
  ReturnPresses(QObject *target, QAbstractButton *button) : QObject(target), button_(button) {}

 protected:
  // True swallows the key, so the target does not handle it as well; false lets it through.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // The keypad's Enter carries KeypadModifier, so that one is ignored; with Ctrl, Shift or Alt
    // the key passes on untouched.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    // Repeats and presses for a disabled button do nothing but are still swallowed.
    if (!key->isAutoRepeat() && button_ != nullptr && button_->isEnabled()) button_->click();
    return true;
  }

 private:
  // Turns null if the button is deleted before the target.
  QPointer<QAbstractButton> button_;
};

// Pixels, not points, keep text in step with the pixel layout whatever the screen's DPI.
QFont PixelFont(const QString &family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font;
}

}  // namespace

void ToolWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!shown_) {
    // Set before the call, so a show event raised inside FormShow cannot run it again.
    shown_ = true;
    FormShow();
  }
}

void SetUpToolWindow(QWidget *form, int width, int height, const QString &caption) {
  // CustomizeWindowHint drops the default title-bar buttons, leaving just the ones named here.
  form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                       Qt::MSWindowsFixedSizeDialogHint);
  form->setFixedSize(width, height);
  form->setWindowTitle(caption);
  form->setFont(PixelFont(QStringLiteral("宋体"), 12));
  QScreen *screen = form->screen();
  if (screen != nullptr) {
    QRect area = screen->availableGeometry();
    // For 848 by 656 the corner lies 424 left of and 328 above the centre of the area free of task
    // bars.
    form->move(area.center() - QPoint(width / 2, height / 2));
  }
}

void InstallFontFallbacks() {
  const QString cjk = QStringLiteral("WenQuanYi Zen Hei");
  QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("SimSun"), cjk});
  QFont::insertSubstitutions(QStringLiteral("隶书"), {QStringLiteral("LiSu"), cjk});
  QFont::insertSubstitutions(QStringLiteral("楷体"), {QStringLiteral("KaiTi"), cjk});
}

QLabel *AddLabel(QWidget *parent, const char *name, const QString &text, int left, int top,
                 int width, int height) {
  auto *label = new QLabel(text, parent);
  if (width >= 0) {
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return Placed(label, name, left, top, width, height);
  }
  label->adjustSize();
  return Placed(label, name, left, top, label->width(), label->height());
}

bool InstallQtTranslations() {
  // Owned by the application object, which must therefore exist already and keeps the translator
  // alive.
  auto *translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qt_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QLocale ChineseLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

void PressOnReturn(QWidget *target, QAbstractButton *button) {
  target->installEventFilter(new ReturnPresses(target, button));
}

void ChainTabs(std::initializer_list<QWidget *> widgets) {
  QWidget *previous = nullptr;
  for (QWidget *widget : widgets) {
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

void ShowCardData(QLineEdit *field, const QString &text) {
  field->setText(text);
  // setText leaves the cursor at the end, which would scroll a long text's start out of view.
  field->setCursorPosition(0);
  field->setToolTip(text);
}

QLineEdit *AddEdit(QWidget *parent, const char *name, const QString &text, int left, int top,
                   int width, int height) {
  return Placed(new QLineEdit(text, parent), name, left, top, width, height);
}

QPushButton *AddButton(QWidget *parent, const char *name, const QString &text, int left, int top,
                       int width, int height) {
  auto *button = new QPushButton(text, parent);
  PressOnReturn(button, button);
  return Placed(button, name, left, top, width, height);
}

QGroupBox *AddGroup(QWidget *parent, const char *name, const QString &title, int left, int top,
                    int width, int height) {
  return Placed(new QGroupBox(title, parent), name, left, top, width, height);
}

QRadioButton *AddRadio(QWidget *parent, const char *name, const QString &text, int left, int top) {
  auto *radio = new QRadioButton(text, parent);
  radio->adjustSize();
  return Placed(radio, name, left, top, radio->width(), radio->height());
}

// Labels, buttons and line edits draw text with different palette roles, so all three are set.
void SetTextColour(QWidget *widget, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

void SetBackground(QWidget *widget, const QColor &colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  // Without it a child widget lets its parent's background show through.
  widget->setAutoFillBackground(true);
}

// Leaves the eTime row with only its label; the caller adds the date and time controls there.
GuestFields AddGuestFields(QGroupBox *group, const QString &lockNo) {
  GuestFields fields{};
  AddLabel(group, "Label13", QStringLiteral("锁号[LockNo]"), 16, 96);
  fields.edt_LockNo = AddEdit(group, "edt_LockNo", lockNo, 184, 96, 97, 20);
  AddLabel(group, "Label6", QStringLiteral("以门锁软件的锁号为准"), 288, 96);
  AddLabel(group, "Label9", QStringLiteral("退房时间[eTime]"), 8, 144);
  AddLabel(group, "Label7", QStringLiteral("客人代[Dai]"), 8, 184);
  fields.edt_Dai = AddEdit(group, "edt_Dai", QStringLiteral("0"), 184, 184, 97, 20);
  AddLabel(group, "Label8", QStringLiteral("（0-255）"), 288, 184);
  fields.RadioButton1 = AddRadio(group, "RadioButton1", QStringLiteral("可以开反锁"), 136, 216);
  fields.RadioButton2 = AddRadio(group, "RadioButton2", QStringLiteral("不能开反锁"), 256, 216);
  // Sharing a parent makes the two radio buttons exclusive, so checking one unchecks the other.
  fields.RadioButton1->setChecked(true);
  return fields;
}

}  // namespace desk
