// What EncoderDemo and CardMaker share: loading Telvoro, the encoder steps
// both run (ReadAndCheckCard, the writes and their report), the message box,
// GB2312 texts, and the builders of their fixed-layout windows.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telvoro.h"

class QAbstractButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace desk {

// ---- Message boxes ------------------------------------------------------

enum class Icon { kNone, kInformation, kWarning, kError };

// Shows one modal message box with an OK button and returns when it is
// acknowledged. Every box of the tools goes through `messageBox`, so tests
// can put a recorder in its place.
using MessageBoxFn = void (*)(QWidget *parent, const QString &caption, const QString &text,
                              Icon icon);
extern MessageBoxFn messageBox;

// A box with the tools' caption "提示".
void Tell(QWidget *parent, const QString &text, Icon icon);

// The application title, also the caption of the general error box.
QString AppTitle();

// ---- Texts --------------------------------------------------------------

// GB2312 bytes (code page 936) to text; a byte that starts no character
// there becomes U+FFFD.
QString FromGb(std::string_view bytes);
// Text to GB2312 (code page 936); a character it lacks becomes '?'.
std::string ToGb(const QString &text);
// The text in a buffer of `size` bytes, up to its NUL.
QString BufferText(const char *buffer, std::size_t size);

// A settings file's bytes (hotel.ini) as UTF-8: UTF-8 when they start
// with its byte-order mark (dropped) or are valid UTF-8 but not valid
// GB2312, which installers' editors on Linux write; GB2312 otherwise.
std::string SettingsTextToUtf8(std::string_view bytes);

// A field's text as the tools pass it as a number: a whole decimal int32
// (optional '-'), anything else 0.
int32_t ToInt32(const QString &text);

// "YYMMDDHHMM", the time form Telvoro takes.
QString TimeText(const QDateTime &moment);

// ---- Telvoro ------------------------------------------------------------

struct TelvoroApi {
  decltype(&::initializeUSB) initializeUSB = nullptr;
  decltype(&::CloseUSB) CloseUSB = nullptr;
  decltype(&::Buzzer) Buzzer = nullptr;
  decltype(&::ReadCard) ReadCard = nullptr;
  decltype(&::GuestCard) GuestCard = nullptr;
  decltype(&::LimitCard) LimitCard = nullptr;
  decltype(&::CardErase) CardErase = nullptr;
  decltype(&::GetCardTypeByCardDataStr) GetCardTypeByCardDataStr = nullptr;
  decltype(&::GetGuestLockNoByCardDataStr) GetGuestLockNoByCardDataStr = nullptr;
  decltype(&::GetGuestETimeByCardDataStr) GetGuestETimeByCardDataStr = nullptr;
  decltype(&::GetDLLVersion) GetDLLVersion = nullptr;
};

inline constexpr const char *kTelvoroFile = "libTelvoro.so";

// Loads libTelvoro.so from `folder`. The library stays loaded for the life
// of the process. On failure `error` says what is missing and what to do.
std::optional<TelvoroApi> LoadTelvoro(const QString &folder, QString *error);

using TextBuffer = std::array<char, TELVORO_TEXT_SIZE>;
using ShortBuffer = std::array<char, TELVORO_SHORT_TEXT_SIZE>;

template <std::size_t N>
QString BufferText(const std::array<char, N> &buffer) {
  return BufferText(buffer.data(), N);
}

// Values of one GuestCard call that come from the window.
struct GuestFieldsValues {
  int32_t coID = 0;
  int32_t cardNo = 0;
  int32_t dai = 0;
  bool openDeadlock = true;
  QString eTime;
  QString lockNo;
};

// The USB encoder as both tools drive it.
class Encoder {
 public:
  explicit Encoder(const TelvoroApi &api) : api_(api) {}

  const TelvoroApi &api() const { return api_; }
  uint8_t kind = 0;       // encoderKind, 1 once the window is shown
  TextBuffer cardData{};  // the card-data text of the last ReadAndCheckCard

  QString CardDataText() const { return BufferText(cardData); }
  // The card-data text's characters `from` (counted from 1) on, up to
  // `count` of them; shorter or empty past the end.
  QString CardDataChars(int from, int count) const;

  // Reads the card on the encoder; true when a card lies there. Otherwise it
  // has told the user why.
  bool ReadAndCheckCard(QWidget *parent);

  // GuestCard with the issue time now, then the report of FinishWrite.
  void WriteGuestCard(QWidget *parent, const GuestFieldsValues &values, QLineEdit *output);

  // After a write: the buzzer, the write output into `output`, then
  // `failText` + result or `okText`.
  void FinishWrite(QWidget *parent, int32_t result, const TextBuffer &cardHexStr, QLineEdit *output,
                   const QString &failText, const QString &okText);

 private:
  TelvoroApi api_;
};

// ---- Windows ------------------------------------------------------------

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
  QLineEdit *edt_LockNo;
  QLineEdit *edt_Dai;
  QRadioButton *RadioButton1;
  QRadioButton *RadioButton2;
};
GuestFields AddGuestFields(QGroupBox *group, const QString &lockNo);

// ---- Start --------------------------------------------------------------

using FormFactory =
    std::function<std::unique_ptr<QWidget>(const TelvoroApi &api, const QString &folder)>;

// Loads Telvoro from `folder` and makes the window; on failure shows why
// and returns null.
std::unique_ptr<QWidget> StartTool(const QString &folder, const FormFactory &makeForm);

// main() of a tool: the application, its title, then StartTool with the
// executable's own folder.
int RunTool(int argc, char **argv, const FormFactory &makeForm);

}  // namespace desk
