#include "desk-kit/qt/tool_window.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QTranslator>

#include "desk-kit/logic/texts.h"
#include "desk-kit/qt/message_box.h"

namespace deskqt {
namespace {

using desk::Control;
using desk::Kind;

// Clicks its button on Return or Enter; a held key presses only once.
class ReturnPresses : public QObject {
 public:
  ReturnPresses(QObject *target, QAbstractButton *button) : QObject(target), button_(button) {}

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
      return false;
    }
    if (!key->isAutoRepeat() && button_ != nullptr && button_->isEnabled()) button_->click();
    return true;
  }

 private:
  QPointer<QAbstractButton> button_;
};

// A picker that Tab leaves at once instead of stepping through its year,
// month and day first: one Tab stop per control, as staff expect.
template <typename Picker>
class OneTabStop : public Picker {
 public:
  using Picker::Picker;

 protected:
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// Drawn over the focused control's parent, around the control; clicks go
// through it.
class FocusRing : public QWidget {
 public:
  FocusRing(QWidget *window, const QColor &colour)
      : QWidget(window), window_(window), colour_(colour) {
    setObjectName("qt_focus_ring");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { Follow(now); });
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setPen(QPen(colour_, kWidth));
    painter.drawRect(
        QRectF(rect()).adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0));
  }

 private:
  static constexpr int kWidth = 2;

  void Follow(QWidget *now) {
    if (now == nullptr || now == window_ || now->window() != window_ ||
        now->parentWidget() == nullptr) {
      hide();
      return;
    }
    if (parentWidget() != now->parentWidget()) setParent(now->parentWidget());
    setGeometry(now->geometry().adjusted(-kWidth - 1, -kWidth - 1, kWidth + 1, kWidth + 1));
    raise();
    show();
  }

  QWidget *window_;
  QColor colour_;
};

QString Utf8(const char *text) { return QString::fromUtf8(text); }

// A widget sized to its text, unless the row gives a size.
template <typename W>
W *Sized(W *widget, const desk::ControlSpec &row) {
  if (row.width >= 0) {
    widget->setGeometry(row.left, row.top, row.width, row.height);
  } else {
    widget->adjustSize();
    widget->move(row.left, row.top);
  }
  return widget;
}

}  // namespace

QFont PixelFont(const QString &family, int pixels, bool bold) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void ToolWindow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    // Once the window is on screen, so that a message box FormShow opens
    // stands in front of it.
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}

void ToolWindow::BuildWindow(int width, int height, const char *caption,
                             const std::vector<desk::ControlSpec> &controls,
                             const std::vector<Control> &tabOrder) {
  setObjectName("Form1");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(width, height);
  setWindowTitle(Utf8(caption));
  setFont(PixelFont(QStringLiteral("宋体"), 12));
  if (QScreen *screen = this->screen(); screen != nullptr) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width / 2, height / 2));
  }
  for (const desk::ControlSpec &row : controls) {
    QWidget *widget = Make(row);
    widget->setObjectName(row.name);
    widget->setEnabled(row.enabled);
    if (!row.visible) widget->hide();
    controls_[row.id] = widget;
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
      const Control id = row.id;
      connect(button, &QPushButton::clicked, this, [this, id] { Clicked(id); });
    }
  }
  QWidget *previous = nullptr;
  for (Control id : tabOrder) {
    QWidget *widget = controls_.at(id);
    if (previous != nullptr) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

QWidget *ToolWindow::Make(const desk::ControlSpec &row) {
  QWidget *parent = row.parent == Control::Form1 ? this : controls_.at(row.parent);
  const QString caption = Utf8(row.caption);
  switch (row.kind) {
    case Kind::kLabel: {
      auto *label = new QLabel(caption, parent);
      if (row.width >= 0) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return Sized(label, row);
    }
    case Kind::kEdit:
      return Sized(new QLineEdit(caption, parent), row);
    case Kind::kButton: {
      auto *button = new QPushButton(caption, parent);
      PressOnReturn(button, button);
      return Sized(button, row);
    }
    case Kind::kGroup:
      return Sized(new QGroupBox(caption, parent), row);
    case Kind::kRadio: {
      auto *radio = new QRadioButton(caption, parent);
      radio->setChecked(row.checked);
      return Sized(radio, row);
    }
    case Kind::kDatePicker: {
      auto *picker = new OneTabStop<QDateEdit>(parent);
      picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
      picker->setDateRange(
          QDate(desk::kFirstMoment.year, desk::kFirstMoment.month, desk::kFirstMoment.day),
          QDate(desk::kLastMoment.year, desk::kLastMoment.month, desk::kLastMoment.day));
      picker->setCalendarPopup(true);
      picker->setLocale(ChineseLocale());
      return Sized(picker, row);
    }
    case Kind::kTimePicker: {
      const desk::LocalTime start = desk::TimeOfDay({}, row.caption);
      auto *picker = new OneTabStop<QTimeEdit>(QTime(start.hour, start.minute), parent);
      picker->setDisplayFormat(QStringLiteral("HH:mm"));
      picker->setLocale(ChineseLocale());
      return Sized(picker, row);
    }
    case Kind::kStatusBar: {
      auto *bar = new QStatusBar(parent);
      bar->setSizeGripEnabled(false);
      // Panel 0: 100 wide, centred; panel 1: at least 50, the rest.
      auto *first = new QLabel(bar), *second = new QLabel(bar);
      first->setFixedWidth(100);
      first->setAlignment(Qt::AlignCenter);
      second->setMinimumWidth(50);
      for (QLabel *panel : {first, second}) panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      bar->addWidget(first);
      bar->addWidget(second, 1);
      statusPanels_ = {first, second};
      return Sized(bar, row);
    }
  }
  return nullptr;
}

std::string ToolWindow::Text(Control id) const {
  auto *edit = Get<QLineEdit>(id);
  return edit != nullptr ? edit->text().toStdString() : std::string();
}

void ToolWindow::SetText(Control id, const std::string &text) {
  if (auto *edit = Get<QLineEdit>(id)) edit->setText(QString::fromStdString(text));
}

void ToolWindow::ShowCardData(Control id, const std::string &text) {
  auto *field = Get<QLineEdit>(id);
  if (field == nullptr) return;
  const QString shown = QString::fromStdString(text);
  // The whole text in view: the field's own font, smaller where it needs
  // to be (a card's 64 characters at 19 px are wider than the field).
  const QFont design = designFonts_.try_emplace(field, field->font()).first->second;
  const int frame = field->hasFrame()
                        ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field)
                        : 0;
  const QMargins margins = field->textMargins();
  // The line edit's own margin of 2 on either side, and the cursor.
  const int room = field->width() - 2 * frame - margins.left() - margins.right() - 2 * 2 - 1;
  QFont font = design;
  font.setPixelSize(desk::CardDataPixels(design.pixelSize(), room, [&](int pixels) {
    QFont sized = design;
    sized.setPixelSize(pixels);
    return QFontMetrics(sized).horizontalAdvance(shown);
  }));
  field->setFont(font);
  field->setText(shown);
  field->setCursorPosition(0);
  field->setToolTip(shown);
}

bool ToolWindow::IsChecked(Control id) const {
  auto *button = Get<QAbstractButton>(id);
  return button != nullptr && button->isChecked();
}

void ToolWindow::SetEnabled(Control id, bool enabled) {
  if (QWidget *widget = Get<QWidget>(id)) widget->setEnabled(enabled);
}

desk::LocalTime ToolWindow::Moment(Control id) const {
  auto *picker = Get<QDateTimeEdit>(id);
  if (picker == nullptr) return {};
  const QDateTime moment = picker->dateTime();
  const QDate date = moment.date();
  const QTime time = moment.time();
  return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

void ToolWindow::SetMoment(Control id, const desk::LocalTime &moment) {
  if (auto *picker = Get<QDateTimeEdit>(id)) {
    picker->setDateTime(QDateTime(QDate(moment.year, moment.month, moment.day),
                                  QTime(moment.hour, moment.minute, moment.second)));
  }
}

void ToolWindow::SetStatusText(int panel, const std::string &text) {
  if (panel >= 0 && static_cast<std::size_t>(panel) < statusPanels_.size()) {
    statusPanels_[static_cast<std::size_t>(panel)]->setText(QString::fromStdString(text));
  }
}

void ToolWindow::Tell(const std::string &caption, const std::string &text, desk::Icon icon) {
  messageBox(this, QString::fromStdString(caption), QString::fromStdString(text), icon);
}

void ToolWindow::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void ToolWindow::CloseWindow() { close(); }

void InstallFontFallbacks() {
  const QString cjk = QStringLiteral("WenQuanYi Zen Hei");
  QFont::insertSubstitutions(QStringLiteral("宋体"), {QStringLiteral("SimSun"), cjk});
  QFont::insertSubstitutions(QStringLiteral("隶书"), {QStringLiteral("LiSu"), cjk});
  QFont::insertSubstitutions(QStringLiteral("楷体"), {QStringLiteral("KaiTi"), cjk});
}

bool InstallQtTranslations() {
  auto *translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qt_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QLocale ChineseLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

void AddFocusRing(QWidget *window, const QColor &colour) { new FocusRing(window, colour); }

void PressOnReturn(QWidget *target, QAbstractButton *button) {
  target->installEventFilter(new ReturnPresses(target, button));
}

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
  widget->setAutoFillBackground(true);
}

}  // namespace deskqt
