#include "desk_test_support.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <sstream>

#include "desk-kit/logic/texts.h"
#include "desk-kit/qt/message_box.h"
#include "desk-kit/qt/tool_window.h"

namespace desktest {
namespace {

std::vector<Shown> g_shown;
std::filesystem::path g_trace;

// A newline at the end adds no empty last line, and an empty text gives no lines, so the size of
// the result is the number of calls in a trace.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the trace lines at the moment the box opens, which lets ExpectWriteReport find the call
// made just before it. It returns at once, so the tool carries on as if the box had been closed.
void Record(QWidget *, const QString &caption, const QString &text, desk::Icon icon) {
  g_shown.push_back({caption, text, icon, Lines(zvtest::ReadFile(g_trace)).size()});
}

}  // namespace

// The check byte "15" stands at index 44 and the unique number at index 46, both counted from 0;
// tests replace the check byte to spoil the text.
const std::string kBlank = "010001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF153A9C51E2FFFFFFFFFF";
const std::string kNoCard = "010000AAAAAAAA" + std::string(50, '0');

// Positions count from 1, hence the minus one: a field at 25 starts at index 24. The text stays 64
// characters long as long as each value ends within it. Later fields overwrite earlier ones where
// they overlap.
std::string CardText(std::initializer_list<std::pair<int, std::string>> fields) {
  std::string text = "010001" + std::string(58, '0');
  for (const auto &[at, value] : fields) text.replace(at - 1, value.size(), value);
  return text;
}

void DeskTest::SetUp() {
  g_trace = workdir_.path() / "trace.log";
  setenv("TELVORO_CARD", CardPath().c_str(), 1);
  setenv("TELVORO_TRACE", g_trace.c_str(), 1);
  g_shown.clear();
  deskqt::messageBox = Record;
  std::string error;
  auto loaded = desk::LoadTelvoro(TELVORO_DIR, &error);
  ASSERT_TRUE(loaded) << error;
  api = *loaded;
}

// The null check covers a SetUp that failed to load the library.
void DeskTest::TearDown() {
  // The stand-in keeps its open flag for the process.
  if (api.CloseUSB != nullptr) api.CloseUSB(1);
  unsetenv("TELVORO_TRACE");
}

std::vector<Shown> &DeskTest::shown() { return g_shown; }

// Empties the list, so the next call sees only newer boxes. With no box it records a failure and
// returns an empty Shown, and the test goes on.
Shown DeskTest::Only() {
  EXPECT_EQ(g_shown.size(), 1u);
  Shown last = g_shown.empty() ? Shown{} : g_shown.back();
  g_shown.clear();
  return last;
}

// Even an empty text writes a newline, so Lay("") leaves a file with one empty line, which is not
// the same as having no card file.
void DeskTest::Lay(const std::string &text) { zvtest::WriteFile(CardPath(), text + "\n"); }

std::string DeskTest::CardOnEncoder() const {
  std::vector<std::string> lines = Lines(zvtest::ReadFile(CardPath()));
  return lines.empty() ? "" : lines.front();
}

std::vector<std::string> DeskTest::Trace() const { return Lines(zvtest::ReadFile(g_trace)); }

std::vector<std::string> DeskTest::TraceOf(const std::string &function) const {
  std::vector<std::string> lines;
  for (const std::string &line : Trace()) {
    // The search starts and must match at index 0, so this is a prefix test. The added "(" keeps a
    // name from matching a longer one that begins with it.
    if (line.rfind(function + "(", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// "Buzzer(1, 20) = 0" gives "1" and "20". The end is searched from the right, so a bracket inside
// a text argument does no harm. Arguments are split at every comma followed by a space, also
// within quotes.
std::vector<std::string> DeskTest::Args(const std::string &line) {
  std::size_t open = line.find('('), close = line.rfind(") = ");
  std::vector<std::string> args;
  std::string inner = line.substr(open + 1, close - open - 1);
  for (std::size_t from = 0;;) {
    std::size_t comma = inner.find(", ", from);
    // For the last argument comma is npos, and substr then takes all that is left.
    args.push_back(inner.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return args;
}

std::vector<std::string> DeskTest::GuestCardArgs(const std::string &before,
                                                 const std::string &after) {
  std::vector<std::string> calls = TraceOf("GuestCard");
  EXPECT_EQ(calls.size(), 1u);
  if (calls.empty()) return {};
  std::vector<std::string> args = Args(calls.back());
  EXPECT_EQ(args.size(), 9u);
  if (args.size() != 9) return args;
  // Skips the opening quote and takes the ten digits of the time.
  const std::string bTime = args[6].substr(1, 10);
  // The minute may change during the click, so the time before it and the time after it are both
  // accepted.
  EXPECT_TRUE(bTime == before || bTime == after) << bTime;
  args[6] = "bTime";
  return args;
}

void DeskTest::ExpectWriteReport(const QString &text, desk::Icon icon) {
  Shown box = Only();
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.icon, icon);
  EXPECT_EQ(box.caption, QString::fromUtf8("提示"));
  // Guards the subtraction below, which would wrap around at zero.
  ASSERT_GT(box.traceLines, 0u);
  EXPECT_EQ(Trace().at(box.traceLines - 1), "Buzzer(1, 20) = 0");
}

// Date and time pickers are spin boxes too, so they give their displayed text. A widget of another
// kind gives an empty string.
QString Caption(QWidget *widget) {
  if (auto *label = qobject_cast<QLabel *>(widget)) return label->text();
  if (auto *button = qobject_cast<QAbstractButton *>(widget)) return button->text();
  if (auto *edit = qobject_cast<QLineEdit *>(widget)) return edit->text();
  if (auto *group = qobject_cast<QGroupBox *>(widget)) return group->title();
  if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget)) return spin->text();
  return {};
}

void ExpectLayout(QWidget *form, std::initializer_list<Place> rows) {
  for (const Place &row : rows) {
    auto *widget = form->findChild<QWidget *>(row.name);
    // Leaves only this function: the rows after a missing control go unchecked, while the calling
    // test continues.
    ASSERT_NE(widget, nullptr) << row.name;
    EXPECT_EQ(widget->parentWidget()->objectName(), row.parent) << row.name;
    EXPECT_EQ(widget->pos(), QPoint(row.left, row.top)) << row.name;
    if (row.width >= 0) {
      EXPECT_EQ(widget->size(), QSize(row.width, row.height)) << row.name;
    }
    if (row.caption != nullptr) {
      EXPECT_EQ(Caption(widget), QString::fromUtf8(row.caption)) << row.name;
    }
  }
}

namespace {

// True when `field` looks, in its first `columns` columns, as a field of
// the same look and height holding `text` does when `width` wide.
bool LooksLike(QLineEdit *field, const QString &text, int width, int columns) {
  QLineEdit reference(text);
  reference.setFont(field->font());
  reference.setPalette(field->palette());
  reference.setFrame(field->hasFrame());
  reference.resize(width, field->height());
  reference.setCursorPosition(0);
  const QImage shown = field->grab().toImage(), expected = reference.grab().toImage();
  // Pixel by pixel: the two pictures may differ in format only.
  for (int y = 0; y < field->height(); ++y) {
    for (int x = 0; x < columns; ++x) {
      if (shown.pixel(x, y) != expected.pixel(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

bool ShowsStartOfText(QLineEdit *field) {
  const QString text = field->text();
  const QFontMetrics metrics(field->font());
  EXPECT_GT(metrics.horizontalAdvance(text), field->width()) << "the whole text fits";
  // Where the first 12 characters are drawn, whatever the field's margins.
  return LooksLike(field, text.left(16), field->width(), metrics.horizontalAdvance(text.left(12)));
}

bool ShowsWholeText(QLineEdit *field) {
  const QString text = field->text();
  // Up to a little past the text's end (the field's margins), where a field
  // twice as wide draws the same.
  const int columns = QFontMetrics(field->font()).horizontalAdvance(text) + 8;
  if (columns > field->width()) return false;
  return LooksLike(field, text, 2 * field->width(), columns);
}

std::vector<std::string> TabSequence(QWidget *form, QWidget *first) {
  form->activateWindow();
  QApplication::setActiveWindow(form);
  first->setFocus(Qt::TabFocusReason);
  auto named = [form](QWidget *widget) {
    // Inner parts (a date picker's edit line) have no name of the layout.
    while (widget != nullptr && widget != form &&
           (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))) {
      widget = widget->parentWidget();
    }
    return widget == nullptr ? std::string("(none)") : widget->objectName().toStdString();
  };
  std::vector<std::string> sequence{named(QApplication::focusWidget())};
  for (int i = 0; i < 100; ++i) {
    PressKey(QApplication::focusWidget(), Qt::Key_Tab);
    const std::string now = named(QApplication::focusWidget());
    if (now == sequence.front()) break;
    sequence.push_back(now);
  }
  return sequence;
}

void ShowWindow(QWidget *form) {
  form->show();
  QApplication::processEvents();
}

// Goes straight to the target, whether or not it has the focus. sendEvent handles the event before
// it returns, so both events can live on the stack.
void PressKey(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &release);
}

std::string Now() { return desk::TimeText(desk::LocalNow()); }

}  // namespace desktest

// Widgets need an application; tests run on the offscreen platform.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  deskqt::InstallFontFallbacks();
  return RUN_ALL_TESTS();
}
