// The Qt face of the desk tools: a window that makes its controls from its
// tool's table (desk::ControlSpec), implements desk::View over them, and
// hands each click to the tool's logic.
#pragma once

#include <QFont>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <map>
#include <vector>

#include "desk-kit/logic/view.h"

class QAbstractButton;
class QColor;
class QLabel;
class QLineEdit;

namespace deskqt {

class ToolWindow : public QWidget, public desk::View {
 public:
  explicit ToolWindow(QWidget *parent = nullptr) : QWidget(parent) {}

  // Runs once the window is first on screen (in the event loop's next turn
  // after show()).
  virtual void FormShow() = 0;

  std::string Text(desk::Control id) const override;
  void SetText(desk::Control id, const std::string &text) override;
  void ShowCardData(desk::Control id, const std::string &text) override;
  bool IsChecked(desk::Control id) const override;
  void SetEnabled(desk::Control id, bool enabled) override;
  desk::LocalTime Moment(desk::Control id) const override;
  void SetMoment(desk::Control id, const desk::LocalTime &moment) override;
  void SetStatusText(int panel, const std::string &text) override;
  void Tell(const std::string &caption, const std::string &text, desk::Icon icon) override;
  void SetBusy(bool busy) override;
  void CloseWindow() override;

 protected:
  // The window (fixed client size, dialog frame, caption, font "宋体" 12 px;
  // centred when first shown), then every control of `controls` named and
  // placed as its row says, Tab in `tabOrder`. A click on a button calls
  // Clicked with its id.
  void BuildWindow(int width, int height, const char *caption,
                   const std::vector<desk::ControlSpec> &controls,
                   const std::vector<desk::Control> &tabOrder);
  virtual void Clicked(desk::Control id) = 0;

  // The control of `id` as a W; null when it has none of that type.
  template <typename W>
  W *Get(desk::Control id) const {
    auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : qobject_cast<W *>(found->second);
  }

  // Panel 0 or 1 of the status bar.
  QLabel *StatusPanel(int panel) const { return statusPanels_.at(static_cast<std::size_t>(panel)); }

  void showEvent(QShowEvent *event) override;

 private:
  QWidget *Make(const desk::ControlSpec &row);

  std::map<desk::Control, QWidget *> controls_;
  std::map<const QLineEdit *, QFont> designFonts_;  // card-data fields' fonts as styled
  std::vector<QLabel *> statusPanels_;
  bool shown_ = false;
};

// Lets the Windows font names of the layouts find the CJK font here.
void InstallFontFallbacks();

// Loads Qt's own Chinese texts (the buttons of message boxes, the date
// pickers' menus), whatever the system locale; false when they are not
// installed (Debian package qt6-translations-l10n).
bool InstallQtTranslations();

// The locale of the date pickers and their calendar, whatever the system's.
QLocale ChineseLocale();

// Return or Enter on `target` presses `button`, as staff used to Windows
// expect; on a button itself it works as Space does. Every button of a
// ToolWindow has it.
void PressOnReturn(QWidget *target, QAbstractButton *button);

// A ring of `colour` around whichever control of `window` has the keyboard
// focus, for backgrounds on which the style's own focus mark is lost.
void AddFocusRing(QWidget *window, const QColor &colour);

// A font of `family` at `pixels`.
QFont PixelFont(const QString &family, int pixels, bool bold = false);
void SetTextColour(QWidget *widget, const QColor &colour);
void SetBackground(QWidget *widget, const QColor &colour);

}  // namespace deskqt
