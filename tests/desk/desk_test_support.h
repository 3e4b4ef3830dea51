// Fixtures for the desk tools' tests: a temporary folder with the stand-in
// encoder's card file and call trace, the stand-in library loaded, and
// every message box recorded instead of shown.
#pragma once

#include <QString>
#include <QWidget>
#include <Qt>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/view.h"
#include "zv_test_support.h"

namespace desktest {

// A blank card with unique number 3A9C51E2, and what ReadCard gives
// without a card.
extern const std::string kBlank;
extern const std::string kNoCard;

// A card-data text: "010001", zeros up to 64 characters, then `fields`
// laid at their positions (counted from 1).
std::string CardText(std::initializer_list<std::pair<int, std::string>> fields);

// A message box the tools showed.
struct Shown {
  QString caption;
  QString text;
  desk::Icon icon;
  std::size_t traceLines;  // calls in the trace when the box opened
};

class DeskTest : public zvtest::WorkdirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<Shown> &shown();
  // The one box shown since the last clear; fails the test otherwise.
  Shown Only();

  std::filesystem::path CardPath() const { return workdir_.path() / "card.txt"; }
  void Lay(const std::string &text);
  std::string CardOnEncoder() const;  // first line of the card file
  std::vector<std::string> Trace() const;
  // The trace lines of one function, e.g. "GuestCard".
  std::vector<std::string> TraceOf(const std::string &function) const;
  // The arguments of a trace line, quotes left on texts.
  static std::vector<std::string> Args(const std::string &line);

  // The arguments of the only GuestCard call, its issue time (checked to
  // lie between `before` and `after`) replaced by "bTime".
  std::vector<std::string> GuestCardArgs(const std::string &before, const std::string &after);
  // The one box shown is a write's report: `text` with `icon`, opened
  // right after the buzzer sounded.
  void ExpectWriteReport(const QString &text, desk::Icon icon);

  desk::TelvoroApi api;  // the stand-in; a test may replace functions
};

// "YYMMDDHHMM" of now, to bound the issue time that a tool passes.
std::string Now();

}  // namespace desktest

class QLineEdit;

namespace desktest {

// One row of a window's layout table; width -1 for a label sized to its
// text, caption nullptr where the table gives none.
struct Place {
  const char *name;
  const char *parent;
  int left, top, width, height;
  const char *caption;
};

// Checks every control of `rows` in `form`: parent, place, size, caption.
void ExpectLayout(QWidget *form, std::initializer_list<Place> rows);

// True when `field`, whose text is wider than the field, shows the text's
// start: its picture matches that of a field of the same look holding only
// the first characters, which fit.
bool ShowsStartOfText(QLineEdit *field);
// True when `field` shows all of its text, nothing cut at its end: its
// picture matches that of a field of the same look twice as wide, up to
// past the text's end.
bool ShowsWholeText(QLineEdit *field);

// The controls that Tab reaches in `form` from `first` until it comes back,
// one entry per press (by name; a control's inner parts count as the
// control, so a control with two stops shows twice; at most 100).
std::vector<std::string> TabSequence(QWidget *form, QWidget *first);

// Shows a tool's window and lets its FormShow run.
void ShowWindow(QWidget *form);

// Sends a key press and release to `target`, as the keyboard does.
void PressKey(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool autoRepeat = false);

}  // namespace desktest
