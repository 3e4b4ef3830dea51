#include "desk-kit/win32/tool_window.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>

#include "desk-kit/logic/texts.h"

namespace deskwin {
namespace {

using desk::Control;
using desk::Kind;

constexpr const wchar_t *kWindowClass = L"ZvDeskToolWindow";

void RegisterOnce() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_DATE_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

int Id(Control id) { return static_cast<int>(id); }

bool IsPushButton(HWND hwnd) {
  wchar_t name[16];
  if (GetClassNameW(hwnd, name, 16) == 0 || lstrcmpiW(name, L"Button") != 0) return false;
  const LONG type = GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

// The window's own control that `hwnd` is or lies inside (a picker's parts).
HWND OwnControl(HWND window, HWND hwnd) {
  while (hwnd != nullptr && GetParent(hwnd) != window) hwnd = GetParent(hwnd);
  return hwnd;
}

SYSTEMTIME ToSystemTime(const desk::LocalTime &moment) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(moment.year);
  time.wMonth = static_cast<WORD>(moment.month);
  time.wDay = static_cast<WORD>(moment.day);
  time.wHour = static_cast<WORD>(moment.hour);
  time.wMinute = static_cast<WORD>(moment.minute);
  time.wSecond = static_cast<WORD>(moment.second);
  return time;
}

}  // namespace

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

ToolWindow::ToolWindow(int width, int height, const char *caption,
                       const std::vector<desk::ControlSpec> &controls,
                       const std::vector<desk::Control> &tabOrder, COLORREF background)
    : background_(background) {
  RegisterOnce();
  if (background != CLR_INVALID) backgroundBrush_ = CreateSolidBrush(background);
  // Not WS_CLIPCHILDREN: the window's background shows through group boxes.
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int outerWidth = frame.right - frame.left, outerHeight = frame.bottom - frame.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  hwnd_ = CreateWindowExW(exStyle, kWindowClass, Wide(caption).c_str(), style,
                          work.left + (work.right - work.left - outerWidth) / 2,
                          work.top + (work.bottom - work.top - outerHeight) / 2, outerWidth,
                          outerHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolWindow::Procedure));
  font_ = MakeFont(Look{});
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  origins_[Id(Control::Form1)] = POINT{0, 0};
  for (const desk::ControlSpec &row : controls) AddControl(row);
  // Tab follows the order of the window's children: the chain first, in
  // its order; the group boxes last, so the controls in them paint over them.
  // A radio button's group follows it (arrow keys move inside, Tab stops
  // once), and the control after the group starts the next one.
  HWND previous = HWND_TOP;
  std::vector<HWND> placed;
  auto follow = [&](HWND control) {
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
    placed.push_back(control);
  };
  bool afterGroup = false;
  for (Control id : tabOrder) {
    HWND control = Item(id);
    if (std::find(placed.begin(), placed.end(), control) != placed.end()) continue;
    if (afterGroup)
      SetWindowLongW(control, GWL_STYLE, GetWindowLongW(control, GWL_STYLE) | WS_GROUP);
    follow(control);
    afterGroup = false;
    auto row = std::find_if(controls.begin(), controls.end(),
                            [id](const desk::ControlSpec &c) { return c.id == id; });
    if (row == controls.end() || row->kind != Kind::kRadio) continue;
    for (auto next = row + 1;
         next != controls.end() && next->kind == Kind::kRadio && next->parent == row->parent;
         ++next) {
      follow(Item(next->id));
    }
    afterGroup = true;
  }
  for (const desk::ControlSpec &row : controls) {
    if (row.kind == Kind::kGroup) {
      SetWindowPos(Item(row.id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  if (!tabOrder.empty()) first_ = tabOrder.front();
}

ToolWindow::~ToolWindow() {
  if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  for (HFONT font : fonts_) DeleteObject(font);
  for (auto &[id, paint] : paints_) {
    if (paint.brush != nullptr) DeleteObject(paint.brush);
  }
  if (backgroundBrush_ != nullptr) DeleteObject(backgroundBrush_);
}

HFONT ToolWindow::MakeFont(const Look &look) {
  HFONT font =
      CreateFontW(-look.pixels, 0, 0, 0, look.bold ? FW_BOLD : FW_NORMAL, FALSE,
                  look.underline ? TRUE : FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, look.family);
  fonts_.push_back(font);
  return font;
}

HFONT ToolWindow::CardDataFont(const Look &look) {
  auto &font = cardDataFonts_[look.pixels];
  if (font == nullptr) font = MakeFont(look);
  return font;
}

SIZE ToolWindow::TextSize(const std::wstring &text) const {
  SIZE size{0, 0};
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return size;
}

void ToolWindow::AddControl(const desk::ControlSpec &row) {
  const std::wstring caption = Wide(row.caption != nullptr ? row.caption : "");
  const POINT origin = origins_[Id(row.parent)];
  int width = row.width, height = row.height;
  DWORD exStyle = 0, style = WS_CHILD | WS_CLIPSIBLINGS | (row.visible ? WS_VISIBLE : 0);
  const wchar_t *className = L"STATIC";
  std::wstring text = caption;
  switch (row.kind) {
    case Kind::kLabel:
      style |= SS_LEFT | SS_NOPREFIX;
      if (width < 0) {
        const SIZE size = TextSize(caption);
        width = size.cx;
        height = size.cy;
      }
      break;
    case Kind::kEdit:
      className = L"EDIT";
      exStyle = WS_EX_CLIENTEDGE;
      style |= WS_TABSTOP | ES_AUTOHSCROLL;
      break;
    case Kind::kButton:
      className = L"BUTTON";
      style |= WS_TABSTOP | BS_PUSHBUTTON;
      break;
    case Kind::kGroup:
      className = L"BUTTON";
      style = (style & ~WS_CLIPSIBLINGS) | BS_GROUPBOX;
      break;
    case Kind::kRadio: {
      className = L"BUTTON";
      // The first of a row of radio buttons starts their group: one Tab stop.
      const bool first = previousKind_ != Kind::kRadio || previousParent_ != row.parent;
      style |= BS_AUTORADIOBUTTON | (first ? WS_GROUP | WS_TABSTOP : 0);
      if (width < 0) {
        const SIZE size = TextSize(caption);
        width = size.cx + GetSystemMetrics(SM_CXMENUCHECK) + 8;
        height = size.cy > 16 ? size.cy : 16;
      }
      break;
    }
    case Kind::kDatePicker:
    case Kind::kTimePicker:
      className = DATETIMEPICK_CLASSW;
      style |= WS_TABSTOP | (row.kind == Kind::kTimePicker ? DTS_TIMEFORMAT | DTS_UPDOWN : 0);
      text.clear();
      break;
    case Kind::kStatusBar:
      className = STATUSCLASSNAMEW;
      style |= CCS_BOTTOM;
      text.clear();
      break;
  }
  HWND control = CreateWindowExW(exStyle, className, text.c_str(), style, origin.x + row.left,
                                 origin.y + row.top, width, height, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id(row.id))),
                                 GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // A control inside a disabled group is disabled with it.
  const bool enabled = row.enabled && !disabled_.contains(Id(row.parent));
  if (!enabled) {
    EnableWindow(control, FALSE);
    disabled_.insert(Id(row.id));
  }
  previousKind_ = row.kind;
  previousParent_ = row.parent;
  members_[Id(row.parent)].push_back(Id(row.id));
  switch (row.kind) {
    case Kind::kGroup:
      origins_[Id(row.id)] = POINT{origin.x + row.left, origin.y + row.top};
      break;
    case Kind::kRadio:
      if (row.checked) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case Kind::kDatePicker:
    case Kind::kTimePicker: {
      const wchar_t *format = row.kind == Kind::kTimePicker ? L"HH:mm" : L"yyyy'-'MM'-'dd";
      SendMessageW(control, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format));
      if (row.kind == Kind::kDatePicker) {
        SYSTEMTIME range[2] = {ToSystemTime(desk::kFirstMoment), ToSystemTime(desk::kLastMoment)};
        SendMessageW(control, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range));
      }
      if (row.kind == Kind::kTimePicker)
        SetMoment(row.id, desk::TimeOfDay(desk::LocalNow(), row.caption));
      break;
    }
    case Kind::kStatusBar: {
      statusBar_ = control;
      int edges[2] = {100, -1};
      SendMessageW(control, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
      break;
    }
    case Kind::kEdit: {
      TTTOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = hwnd_;
      tool.uId = reinterpret_cast<UINT_PTR>(control);
      tool.lpszText = const_cast<wchar_t *>(L"");
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      break;
    }
    default:
      break;
  }
}

void ToolWindow::SetLook(Control id, const Look &look) {
  HWND control = Item(id);
  looks_[Id(id)] = look;
  // A push button's text colour needs a button drawn here (WM_DRAWITEM).
  if (IsPushButton(control) && look.text != CLR_INVALID) {
    SetWindowLongW(control, GWL_STYLE,
                   (GetWindowLongW(control, GWL_STYLE) & ~BS_TYPEMASK) | BS_OWNERDRAW);
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(MakeFont(look)), TRUE);
  if (look.centred) {
    SetWindowLongW(control, GWL_STYLE,
                   (GetWindowLongW(control, GWL_STYLE) & ~SS_TYPEMASK) | SS_CENTER);
  }
  Paint &paint = paints_[Id(id)];
  paint.text = look.text;
  paint.background = look.background;
  if (look.background != CLR_INVALID) paint.brush = CreateSolidBrush(look.background);
  InvalidateRect(control, nullptr, TRUE);
}

void ToolWindow::ReturnPresses(Control button, const std::vector<Control> &fields) {
  for (Control field : fields) returnTargets_[Id(field)] = Id(button);
}

std::string ToolWindow::Text(Control id) const {
  HWND control = Item(id);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

void ToolWindow::SetText(Control id, const std::string &text) {
  SetWindowTextW(Item(id), Wide(text).c_str());
}

void ToolWindow::ShowCardData(Control id, const std::string &text) {
  HWND edit = Item(id);
  const std::wstring wide = Wide(text);
  // The whole text in view: the field's own font, smaller where it needs to
  // be (a card's 64 characters at 19 px are wider than the field).
  auto design = looks_.find(Id(id));
  if (design != looks_.end()) {
    RECT area{};
    GetClientRect(edit, &area);
    const LRESULT margins = SendMessageW(edit, EM_GETMARGINS, 0, 0);
    const int room = area.right - area.left - LOWORD(margins) - HIWORD(margins) - 2;
    Look look = design->second;
    HDC dc = GetDC(edit);
    look.pixels = desk::CardDataPixels(look.pixels, room, [&](int pixels) {
      Look sized = look;
      sized.pixels = pixels;
      HGDIOBJ old = SelectObject(dc, CardDataFont(sized));
      SIZE size{};
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
      SelectObject(dc, old);
      return static_cast<int>(size.cx);
    });
    ReleaseDC(edit, dc);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(CardDataFont(look)), TRUE);
  }
  SetWindowTextW(edit, wide.c_str());
  SendMessageW(edit, EM_SETSEL, 0, 0);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(edit);
  tool.lpszText = const_cast<wchar_t *>(wide.c_str());
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

bool ToolWindow::IsChecked(Control id) const {
  return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ToolWindow::SetEnabled(Control id, bool enabled) {
  EnableWindow(Item(id), enabled ? TRUE : FALSE);
  auto members = members_.find(Id(id));
  if (members == members_.end()) return;
  for (int member : members->second) SetEnabled(static_cast<Control>(member), enabled);
}

desk::LocalTime ToolWindow::Moment(Control id) const {
  SYSTEMTIME time{};
  SendMessageW(Item(id), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
  return desk::LocalTime{time.wYear, time.wMonth,  time.wDay,
                         time.wHour, time.wMinute, time.wSecond};
}

void ToolWindow::SetMoment(Control id, const desk::LocalTime &moment) {
  SYSTEMTIME time = ToSystemTime(moment);
  SendMessageW(Item(id), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
}

void ToolWindow::SetStatusText(int panel, const std::string &text) {
  if (statusBar_ == nullptr) return;
  // A tab first centres the text, as panel 0 has it.
  const std::wstring wide = (panel == 0 ? L"\t" : L"") + Wide(text);
  SendMessageW(statusBar_, SB_SETTEXTW, static_cast<WPARAM>(panel),
               reinterpret_cast<LPARAM>(wide.c_str()));
}

void ToolWindow::Tell(const std::string &caption, const std::string &text, desk::Icon icon) {
  UINT flags = MB_OK;
  switch (icon) {
    case desk::Icon::kNone:
      break;
    case desk::Icon::kInformation:
      flags |= MB_ICONINFORMATION;
      break;
    case desk::Icon::kWarning:
      flags |= MB_ICONWARNING;
      break;
    case desk::Icon::kError:
      flags |= MB_ICONERROR;
      break;
  }
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(caption).c_str(), flags);
}

void ToolWindow::SetBusy(bool busy) {
  busy_ = busy;
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void ToolWindow::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool ToolWindow::PressOnReturn(const MSG &msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN) return false;
  HWND control = OwnControl(hwnd_, msg.hwnd);
  if (control == nullptr) return false;
  // A held key presses once; Return with Ctrl, Alt or Shift is no press.
  const bool repeat = (msg.lParam & (1L << 30)) != 0;
  const bool modified =
      GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0;
  HWND button = nullptr;
  if (IsPushButton(control)) {
    button = control;
  } else if (auto target = returnTargets_.find(GetDlgCtrlID(control));
             target != returnTargets_.end()) {
    button = GetDlgItem(hwnd_, target->second);
  }
  if (button != nullptr && !repeat && !modified && IsWindowEnabled(button)) {
    SendMessageW(button, BM_CLICK, 0, 0);
  }
  return true;  // never the dialog manager's default button
}

int ToolWindow::Run(const std::function<void()> &formShow) {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetFocus(Item(first_));
  if (formShow) formShow();
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (PressOnReturn(msg)) continue;
    if (IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK ToolWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *self = reinterpret_cast<ToolWindow *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT ToolWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && onClick_ && lParam != 0 &&
          IsPushButton(reinterpret_cast<HWND>(lParam))) {
        onClick_(static_cast<Control>(LOWORD(wParam)));
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      auto dc = reinterpret_cast<HDC>(wParam);
      auto control = reinterpret_cast<HWND>(lParam);
      auto own = paints_.find(GetDlgCtrlID(control));
      wchar_t name[16] = L"";
      GetClassNameW(control, name, 16);
      const bool isEdit = lstrcmpiW(name, L"Edit") == 0;
      if (own != paints_.end() && own->second.text != CLR_INVALID) {
        SetTextColor(dc, own->second.text);
      }
      if (own != paints_.end() && own->second.brush != nullptr) {
        SetBkColor(dc, own->second.background);
        return reinterpret_cast<LRESULT>(own->second.brush);
      }
      if (!isEdit && backgroundBrush_ != nullptr) {
        SetBkColor(dc, background_);
        return reinterpret_cast<LRESULT>(backgroundBrush_);
      }
      if (own != paints_.end()) {
        const int colour = isEdit ? COLOR_WINDOW : COLOR_BTNFACE;
        SetBkColor(dc, GetSysColor(colour));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(colour));
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
      if (item->CtlType != ODT_BUTTON) break;
      RECT area = item->rcItem;
      const bool pushed = (item->itemState & ODS_SELECTED) != 0;
      const bool disabled = (item->itemState & ODS_DISABLED) != 0;
      DrawFrameControl(item->hDC, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
      wchar_t text[256] = L"";
      GetWindowTextW(item->hwndItem, text, 256);
      auto own = paints_.find(static_cast<int>(item->CtlID));
      COLORREF colour = own != paints_.end() ? own->second.text : GetSysColor(COLOR_BTNTEXT);
      SetTextColor(item->hDC, disabled ? GetSysColor(COLOR_GRAYTEXT) : colour);
      SetBkMode(item->hDC, TRANSPARENT);
      if (pushed) OffsetRect(&area, 1, 1);
      DrawTextW(item->hDC, text, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if ((item->itemState & ODS_FOCUS) != 0) {
        RECT focus = item->rcItem;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(item->hDC, &focus);
      }
      return TRUE;
    }
    case WM_ERASEBKGND:
      if (backgroundBrush_ != nullptr) {
        RECT area;
        GetClientRect(hwnd_, &area);
        FillRect(reinterpret_cast<HDC>(wParam), &area, backgroundBrush_);
        return 1;
      }
      break;
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // The focus goes back to its control when a message box closes.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = OwnControl(hwnd_, GetFocus());
        if (focus != nullptr) focus_ = focus;
      } else if (focus_ != nullptr && IsWindow(focus_)) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

int RunTool(const ToolRunner &run) {
  const std::filesystem::path folder = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return std::filesystem::path(L".");
      if (n < path.size()) {
        path.resize(n);
        return std::filesystem::path(path).parent_path();
      }
      path.resize(path.size() * 2);
    }
  }();
  std::string error;
  std::optional<desk::TelvoroApi> api = desk::LoadTelvoro(folder, &error);
  if (!api) {
    MessageBoxW(nullptr, Wide(error).c_str(), Wide(desk::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
  return run(*api, folder);
}

}  // namespace deskwin
