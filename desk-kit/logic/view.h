// Where a desk tool's logic meets its window.
//
// Each tool is one logic with a face per window system (desk-kit/qt/ for
// Qt; a Win32 face works the same way). The logic, free of any window
// system, holds the tool's controls (names, ids, captions, places, tab
// order: ControlSpec), what each button does, every text the user sees,
// Telvoro and hotel.ini. A view:
//   1. makes one control per row of the tool's Controls() table, with the
//      row's id (its Win32 control id), caption and place, and sets Tab to
//      follow TabOrder();
//   2. implements View below over those controls, texts in UTF-8;
//   3. constructs the tool's logic (encoderdemo::EncoderDemo,
//      cardmaker::CardMaker) with the loaded Telvoro and itself, and calls
//      its FormShow once the window is first on screen (FormShow may open a
//      message box);
//   4. on a click (and on Return, see the tool) calls Click(id).
// The logic calls back into the view only from inside those calls, on the
// window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desk {

// The controls of both tools, named as their components. The values are the
// controls' ids (Win32 dialog control ids); Form1 is the window itself.
enum class Control : int {
  Form1 = 0,
  Label1 = 1001,
  GroupBox1,
  Button1,
  Label10,
  edt_coID,
  Button3,
  GroupBox2,
  Label11,
  edt_CardNo,
  Label12,
  BitBtn4,
  Label13,
  edt_LockNo,
  Label6,
  Label9,
  DateTimePicker1,
  DateTimePicker2,
  Label7,
  edt_Dai,
  Label8,
  RadioButton1,
  RadioButton2,
  BitBtn12,
  Label17,
  edt_CardData,
  GroupBox3,
  Label2,
  Label3,
  Label4,
  Label20,
  GroupBox4,
  BitBtn1,
  BitBtn3,
  BitBtn2,
  BitBtn7,
  BitBtn8,
  BitBtn9,
  BitBtn5,
  BitBtn10,
  BitBtn6,
  cmdExit,
  Label5,
  Label14,
  StatusBar1,
  Edit1,  // CardMaker's check-out time
  Edit2,  // CardMaker's room number
};

enum class Kind { kLabel, kEdit, kButton, kGroup, kRadio, kDatePicker, kTimePicker, kStatusBar };

// One control of a tool's window. Places are pixels inside the parent, as
// the tools were laid out; a view may keep or scale them.
struct ControlSpec {
  Control id;
  const char *name;  // the component's name
  Kind kind;
  Control parent;
  int left, top;
  int width, height;    // -1: a label or radio button as large as its text
  const char *caption;  // UTF-8: the label, title or initial text; a time picker's "HH:MM"
  bool enabled = true;  // at start
  bool visible = true;
  bool checked = false;  // a radio button selected at start
};

// The row of `id` in `controls`; nullptr when it has none.
const ControlSpec *FindControl(const std::vector<ControlSpec> &controls, Control id);

// The guest-card rows both tools have in GroupBox2, below its first row:
// lock number (initially `lockNo`), check-out label, Dai, the two radio
// buttons.
void AddGuestFieldRows(std::vector<ControlSpec> &controls, const char *lockNo);

enum class Icon { kNone, kInformation, kWarning, kError };

// Below this a card-data text is not made smaller; its start shows.
inline constexpr int kSmallestCardDataPixels = 10;

// The type size at which a card-data text fits a field with `room` pixels
// for it: the design's `designPixels`, smaller where the text needs it, down
// to kSmallestCardDataPixels. `widthAt(pixels)` is the text's width at a size.
int CardDataPixels(int designPixels, int room, const std::function<int(int pixels)> &widthAt);

// A local date and time, as the pickers hold it.
struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  bool operator==(const LocalTime &) const = default;
};

// What the logic asks of a window. Texts are UTF-8.
class View {
 public:
  virtual ~View() = default;

  // An edit's text.
  virtual std::string Text(Control id) const = 0;
  virtual void SetText(Control id, const std::string &text) = 0;
  // A card-data text, with its start in view and the whole text at hand
  // (a tooltip); an empty text clears the field.
  virtual void ShowCardData(Control id, const std::string &text) = 0;
  virtual bool IsChecked(Control id) const = 0;
  virtual void SetEnabled(Control id, bool enabled) = 0;
  // A date or time picker's value (a time picker's date is unused).
  virtual LocalTime Moment(Control id) const = 0;
  virtual void SetMoment(Control id, const LocalTime &moment) = 0;
  // A panel of the status bar.
  virtual void SetStatusText(int panel, const std::string &text) = 0;
  // One modal message box with an OK button; returns once it is closed.
  virtual void Tell(const std::string &caption, const std::string &text, Icon icon) = 0;
  // The hourglass cursor while true.
  virtual void SetBusy(bool busy) = 0;
  // Closes the window, which ends the program.
  virtual void CloseWindow() = 0;
};

// SetBusy(true) for its life, SetBusy(false) on every path out.
class BusyCursor {
 public:
  explicit BusyCursor(View &view) : view_(view) { view_.SetBusy(true); }
  ~BusyCursor() { view_.SetBusy(false); }
  BusyCursor(const BusyCursor &) = delete;
  BusyCursor &operator=(const BusyCursor &) = delete;

 private:
  View &view_;
};

}  // namespace desk
