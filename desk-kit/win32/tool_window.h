// The Win32 face of the desk tools: a window that makes native controls from
// its tool's table (desk::ControlSpec), each with its row's id, implements
// desk::View over them, and hands each click to the tool's logic.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/view.h"

namespace deskwin {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// How a control looks beyond its row: font (a Windows font name and its
// height in pixels), colours, alignment.
struct Look {
  const wchar_t *family = L"宋体";
  int pixels = 12;
  bool bold = false;
  bool underline = false;
  bool centred = false;
  COLORREF text = CLR_INVALID;
  COLORREF background = CLR_INVALID;
};

// 0xRRGGBB, as the tools' tables give colours, to a COLORREF.
constexpr COLORREF Colour(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

class ToolWindow : public desk::View {
 public:
  // The window (fixed client size, dialog frame, caption, font "宋体" 12 px,
  // centred on the screen), then every control of `controls` at its place,
  // Tab in `tabOrder`. `background` CLR_INVALID keeps the system's colour.
  ToolWindow(int width, int height, const char *caption,
             const std::vector<desk::ControlSpec> &controls,
             const std::vector<desk::Control> &tabOrder, COLORREF background = CLR_INVALID);
  ~ToolWindow() override;
  ToolWindow(const ToolWindow &) = delete;
  ToolWindow &operator=(const ToolWindow &) = delete;

  HWND hwnd() const { return hwnd_; }
  HWND Item(desk::Control id) const { return GetDlgItem(hwnd_, static_cast<int>(id)); }

  void SetLook(desk::Control id, const Look &look);
  // A click on a button (a press by Return included) calls `onClick`.
  void OnClick(std::function<void(desk::Control)> onClick) { onClick_ = std::move(onClick); }
  // Return or Enter in any of `fields` presses `button`. On a button itself
  // it always presses that button, as Space does.
  void ReturnPresses(desk::Control button, const std::vector<desk::Control> &fields);

  // Shows the window, runs `formShow`, then the messages until it closes;
  // returns the exit code.
  int Run(const std::function<void()> &formShow);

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

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void AddControl(const desk::ControlSpec &row);
  HFONT MakeFont(const Look &look);
  // A card-data field's font at `look.pixels`, made once.
  HFONT CardDataFont(const Look &look);
  SIZE TextSize(const std::wstring &text) const;
  bool PressOnReturn(const MSG &msg);

  struct Paint {
    COLORREF text = CLR_INVALID;
    COLORREF background = CLR_INVALID;
    HBRUSH brush = nullptr;
  };

  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND focus_ = nullptr;  // where the focus goes back when the window is active again
  HFONT font_ = nullptr;
  COLORREF background_ = CLR_INVALID;
  HBRUSH backgroundBrush_ = nullptr;
  bool busy_ = false;

  std::vector<HFONT> fonts_;
  std::map<int, Look> looks_;           // as SetLook gave them
  std::map<int, HFONT> cardDataFonts_;  // by pixel height
  std::map<int, Paint> paints_;
  std::map<int, int> returnTargets_;  // field id -> button id
  std::map<int, POINT> origins_;      // a group's place in the window
  std::map<int, std::vector<int>> members_;
  std::set<int> disabled_;  // controls disabled at start
  std::function<void(desk::Control)> onClick_;
  desk::Control first_ = desk::Control::Form1;
  desk::Kind previousKind_ = desk::Kind::kLabel;  // of the control made last
  desk::Control previousParent_ = desk::Control::Form1;
};

// Makes and runs a tool's window on the loaded Telvoro; returns the exit code.
using ToolRunner =
    std::function<int(const desk::TelvoroApi &api, const std::filesystem::path &folder)>;

// main() of a tool: Telvoro from the executable's own folder, then `run`.
// Without Telvoro it says why in a message box and returns 1.
int RunTool(const ToolRunner &run);

}  // namespace deskwin
