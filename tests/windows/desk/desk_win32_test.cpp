// The Windows desk tools as a user drives them: each tool is started from a
// folder of its own with the stand-in Telvoro.dll, found by its window, and
// worked with keys posted to the focused control (Tab, Return, typing),
// through the tool's own message loop. Message boxes are read and closed
// with Return. The stand-in encoder's card file shows what was written.
//
// The tools run in another process. A hook in its thread
// (zv_desk_wake.dll) sets an event after each message the tool has handled;
// a wait blocks on that event, or on the tool's end, and looks again only
// then, up to a patience that only a hung tool exceeds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desk-kit/logic/view.h"
#include "zv_test_support.h"

namespace {

using desk::Control;
namespace fs = std::filesystem;

constexpr DWORD kPatienceMs = 60000;
const std::string kBlank = "010001FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF153A9C51E2FFFFFFFFFF";

std::wstring Wide(const std::string &utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          static_cast<int>(wide.size()))));
  return wide;
}

std::string Utf8(const std::wstring &wide) {
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

// A window's text, asked of the window: another process's edit holds its
// text where only a WM_GETTEXT reaches it.
std::string WindowText(HWND hwnd) {
  DWORD_PTR length = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kPatienceMs, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, kPatienceMs, &copied);
  text.resize(std::min<std::size_t>(copied, length));
  return Utf8(text);
}

std::string ClassName(HWND hwnd) {
  wchar_t name[64] = L"";
  GetClassNameW(hwnd, name, 64);
  return Utf8(name);
}

// The hook in a started tool's thread and the event it sets.
class ToolWatch {
 public:
  explicit ToolWatch(const PROCESS_INFORMATION &tool) : tool_(tool.hProcess) {
    const std::wstring name = L"Local\\zv-desk-wake-" + std::to_wstring(tool.dwProcessId);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    HMODULE module = LoadLibraryW(L"zv_desk_wake.dll");
    auto *handled = module != nullptr ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void *>(
                                            GetProcAddress(module, "zv_DeskToolHandled")))
                                      : nullptr;
    if (handled != nullptr)
      hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, handled, module, tool.dwThreadId);
  }
  ~ToolWatch() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    if (wake_ != nullptr) CloseHandle(wake_);
  }
  ToolWatch(const ToolWatch &) = delete;
  ToolWatch &operator=(const ToolWatch &) = delete;
  bool ok() const { return wake_ != nullptr && hook_ != nullptr; }

  // Waits until `ready` holds, looking again after each message the tool
  // handled and when it ends; false when the patience ran out.
  bool WaitUntil(const std::function<bool()> &ready) const {
    const ULONGLONG end = GetTickCount64() + kPatienceMs;
    const HANDLE handles[] = {tool_, wake_};
    for (;;) {
      if (ready()) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      // A message handled while `ready` looked has set the event already.
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(end - now));
      if (woke == WAIT_OBJECT_0) return ready();  // ended: nothing more will change
    }
  }

 private:
  HANDLE tool_;
  HANDLE wake_ = nullptr;
  HHOOK hook_ = nullptr;
};

// A message box a tool showed: caption and text.
struct Box {
  HWND hwnd = nullptr;
  std::string caption;
  std::string text;
};

// The tools' folder: ../desk beside this program's bin/.
fs::path DeskFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path().parent_path() / L"desk";
}

struct WindowSearch {
  DWORD pid;
  std::string className;
  HWND found = nullptr;
};

// EnumWindows: stops at the first visible window of the process and class.
BOOL CALLBACK FindTopWindow(HWND hwnd, LPARAM param) {
  auto *search = reinterpret_cast<WindowSearch *>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid && IsWindowVisible(hwnd) && ClassName(hwnd) == search->className) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

class DeskWin32Test : public zvtest::WorkdirTest {
 protected:
  void SetUp() override {
    program_ = workdir_.path() / "program";
    fs::create_directory(program_);
    SetEnvironmentVariableW(L"TELVORO_CARD", CardPath().c_str());
    SetEnvironmentVariableW(L"TELVORO_TRACE", (workdir_.path() / "trace.txt").c_str());
  }

  void TearDown() override {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 99);
        WaitForSingleObject(process_.hProcess, kPatienceMs);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  fs::path CardPath() const { return workdir_.path() / "card.txt"; }
  void Lay(const std::string &text) { zvtest::WriteFile(CardPath(), text + "\n"); }
  std::string Card() const {
    std::string text = zvtest::ReadFile(CardPath());
    return text.substr(0, text.find_first_of("\r\n"));
  }
  std::vector<std::string> TraceOf(const std::string &function) const {
    std::vector<std::string> lines;
    const fs::path trace = workdir_.path() / "trace.txt";
    if (!zvtest::FileExists(trace)) return lines;
    std::string text = zvtest::ReadFile(trace);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.rfind(function + "(", 0) == 0) lines.push_back(line);
      at = end + 1;
    }
    return lines;
  }

  // Copies the tool (and, unless told not to, Telvoro.dll) into the
  // program folder.
  void Install(const wchar_t *tool, bool withTelvoro = true) {
    fs::copy_file(DeskFolder() / tool, program_ / tool);
    if (withTelvoro) fs::copy_file(DeskFolder() / L"Telvoro.dll", program_ / L"Telvoro.dll");
  }

  // Starts the installed tool from another current folder, watched from
  // its first message on.
  void Launch(const wchar_t *tool) {
    std::wstring command = L"\"" + (program_ / tool).wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, workdir_.path().c_str(), &startup, &process_))
        << "cannot start " << Utf8(tool) << ": error " << GetLastError();
    watch_ = std::make_unique<ToolWatch>(process_);
    // Left suspended without the hook: TearDown ends it.
    ASSERT_TRUE(watch_->ok()) << "no hook in " << Utf8(tool) << ": error " << GetLastError();
    ResumeThread(process_.hThread);
  }

  // Launches the tool; once it waits for input, its window (or the box it
  // shows instead) is there.
  void Start(const wchar_t *tool) {
    ASSERT_NO_FATAL_FAILURE(Launch(tool));
    WaitForInputIdle(process_.hProcess, kPatienceMs);
    ASSERT_TRUE(WaitUntil([&] {
      window_ = TopWindow("ZvDeskToolWindow");
      return window_ != nullptr;
    })) << "no window of "
        << Utf8(tool);
  }

  bool WaitUntil(const std::function<bool()> &ready) const { return watch_->WaitUntil(ready); }

  // The process's visible top-level window of `className`.
  HWND TopWindow(const std::string &className) const {
    WindowSearch search{process_.dwProcessId, className};
    EnumWindows(&FindTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND Item(Control id) const { return GetDlgItem(window_, static_cast<int>(id)); }
  std::string Text(Control id) const { return WindowText(Item(id)); }

  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(process_.dwThreadId, &info);
    return info.hwndFocus;
  }
  // The id of the window's control that holds the focus (a picker's part
  // counts as the picker); 0 for none.
  int FocusId() const {
    HWND focus = Focus();
    while (focus != nullptr && GetParent(focus) != window_) focus = GetParent(focus);
    return focus != nullptr ? GetDlgCtrlID(focus) : 0;
  }

  // A key pressed and released on the focused control, as the keyboard
  // posts it.
  void Key(WORD vk) {
    HWND focus = Focus();
    ASSERT_NE(focus, nullptr) << "nothing has the focus";
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(focus, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(focus, WM_KEYUP, vk, scan | 1 | (3L << 30));
  }
  void Type(const std::string &text) {
    HWND focus = Focus();
    for (wchar_t c : Wide(text)) PostMessageW(focus, WM_CHAR, c, 1);
  }
  // Tab, then waits for the focus to move.
  void Tab() {
    const int before = FocusId();
    Key(VK_TAB);
    EXPECT_TRUE(WaitUntil([&] { return FocusId() != before; }))
        << "Tab left the focus on " << before;
  }

  // The message box the tool shows next.
  Box NextBox() {
    Box box;
    EXPECT_TRUE(WaitUntil([&] {
      box.hwnd = TopWindow("#32770");
      return box.hwnd != nullptr && GetWindow(box.hwnd, GW_OWNER) == window_;
    })) << "no message box";
    if (box.hwnd == nullptr) return box;
    box.caption = WindowText(box.hwnd);
    for (HWND child = GetWindow(box.hwnd, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      if (ClassName(child) == "Static" && GetWindowTextLengthW(child) > 0) {
        box.text += WindowText(child);
      }
    }
    box.text.erase(std::remove(box.text.begin(), box.text.end(), '\r'), box.text.end());
    return box;
  }
  // The next box, closed with Return; its text.
  Box CloseNextBox() {
    Box box = NextBox();
    if (box.hwnd == nullptr) return box;
    EXPECT_TRUE(WaitUntil([&] { return Focus() != nullptr && IsChild(box.hwnd, Focus()); }));
    Key(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box.hwnd); })) << "the box stayed open";
    // The focus goes back to a control of the window, unless the tool ends.
    WaitUntil([&] {
      return FocusId() != 0 || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
    });
    return box;
  }

  // Waits for the tool to end; its exit code.
  DWORD ExitCode() {
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, kPatienceMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  fs::path program_;
  PROCESS_INFORMATION process_{};
  std::unique_ptr<ToolWatch> watch_;
  HWND window_ = nullptr;
};

// hotel.ini as a front-desk program leaves it (GB2312).
void WriteHotelIni(const fs::path &folder) {
  zvtest::WriteFile(folder / "hotel.ini",
                    zvtest::Gb("[MAIN]\r\nroomno=01020A\r\nleavedate=261216\r\nleavetime=1200\r\n"
                               "coid=65539\r\nfh=三楼301\r\n"));
}

TEST_F(DeskWin32Test, CardMakerMakesAGuestCardByKeyboard) {
  Install(L"CardMaker.exe");
  WriteHotelIni(program_);
  // hotel.ini in the current folder is not the one read.
  zvtest::WriteFile(workdir_.path() / "hotel.ini", "[MAIN]\r\nroomno=FFFFFF\r\n");
  Lay(kBlank);
  Start(L"CardMaker.exe");

  EXPECT_EQ(WindowText(window_), "制卡");
  const std::pair<Control, const char *> texts[] = {
      {Control::GroupBox2, "客人卡信息[注：以下输入框没有做有效性检查，请按提示输入]"},
      {Control::Label11, "房号："},
      {Control::Edit2, "三楼301"},
      {Control::Label13, "锁号[LockNo]"},
      {Control::edt_LockNo, "01020A"},
      {Control::Label9, "退房时间[eTime]"},
      {Control::Edit1, "2026-12-16 12:00"},
      {Control::edt_Dai, "0"},
      {Control::RadioButton1, "可以开反锁"},
      {Control::RadioButton2, "不能开反锁"},
      {Control::BitBtn2, "制宾客卡"},
      {Control::cmdExit, "退出"},
      {Control::edt_coID, "65539"},
  };
  for (const auto &[id, text] : texts) {
    EXPECT_EQ(Text(id), text) << static_cast<int>(id);
  }
  EXPECT_FALSE(IsWindowVisible(Item(Control::edt_coID)));
  EXPECT_FALSE(IsWindowVisible(Item(Control::edt_CardData)));
  EXPECT_EQ(SendMessageW(Item(Control::RadioButton1), BM_GETCHECK, 0, 0), BST_CHECKED);

  // Tab goes down the fields, one stop for the radio buttons, then the buttons.
  std::vector<int> order{FocusId()};
  for (int i = 0; i < 7; ++i) {
    Tab();
    order.push_back(FocusId());
  }
  const std::vector<Control> expected = {Control::Edit2,   Control::edt_LockNo,   Control::Edit1,
                                         Control::edt_Dai, Control::RadioButton1, Control::BitBtn2,
                                         Control::cmdExit, Control::Edit2};
  std::vector<int> expectedIds;
  for (Control id : expected) expectedIds.push_back(static_cast<int>(id));
  EXPECT_EQ(order, expectedIds);

  // A new guest generation typed in, then Return in the field makes the card.
  for (int i = 0; i < 3; ++i) Tab();
  ASSERT_EQ(FocusId(), static_cast<int>(Control::edt_Dai));
  Key(VK_BACK);
  ASSERT_TRUE(WaitUntil([&] { return Text(Control::edt_Dai).empty(); }));
  Type("7");
  ASSERT_TRUE(WaitUntil([&] { return Text(Control::edt_Dai) == "7"; }));
  Key(VK_RETURN);
  const Box made = CloseNextBox();
  EXPECT_EQ(made.caption, "提示");
  EXPECT_EQ(made.text, "调用发卡函数成功");

  const std::string card = Card();
  ASSERT_EQ(card.size(), 64u) << card;
  EXPECT_EQ(card.substr(6, 1), "6") << card;             // a guest card
  EXPECT_EQ(card.substr(7, 7), "0018003") << card;       // hotel 1 * 65536 + 3, deadlock flag
  EXPECT_EQ(card.substr(16, 8), "0701020A") << card;     // generation 7, lock 01020A
  EXPECT_EQ(card.substr(32, 10), "2612161200") << card;  // check-out
  const std::vector<std::string> calls = TraceOf("GuestCard");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("GuestCard(1, 65539, 0, 7, 1, 0, \""), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("\"2612161200\", \"01020A\") = 0"), std::string::npos) << calls[0];
  EXPECT_EQ(Text(Control::edt_CardData), card);

  // Without a card on the encoder the press says so and writes nothing.
  fs::remove(CardPath());
  Key(VK_RETURN);
  const Box none = CloseNextBox();
  EXPECT_EQ(none.text, "发卡器的感应区无卡\n请把卡片放在发卡器上，然后再试。");
  EXPECT_EQ(TraceOf("GuestCard").size(), 1u);
  EXPECT_EQ(Text(Control::edt_CardData), "");

  // Return on 退出 ends the program.
  while (FocusId() != static_cast<int>(Control::cmdExit)) Tab();
  Key(VK_RETURN);
  EXPECT_EQ(ExitCode(), 0u);
}

TEST_F(DeskWin32Test, EncoderDemoOpensTheEncoderAndMakesAGuestCardByKeyboard) {
  Install(L"EncoderDemo.exe");
  Lay(kBlank);
  Start(L"EncoderDemo.exe");
  EXPECT_EQ(WindowText(window_), "Telvoro.DLL演示程序");
  EXPECT_EQ(Text(Control::Button1), "第一步：打开端口[initializeUSB]");
  EXPECT_EQ(Text(Control::BitBtn2), "制宾客卡[GuestCard]");
  EXPECT_EQ(Text(Control::edt_LockNo), "01020A");
  for (Control id : {Control::Button3, Control::GroupBox4, Control::BitBtn2, Control::BitBtn10}) {
    EXPECT_FALSE(IsWindowEnabled(Item(id))) << static_cast<int>(id);
  }
  // Return on the focused first button opens the encoder.
  ASSERT_EQ(FocusId(), static_cast<int>(Control::Button1));
  Key(VK_RETURN);
  EXPECT_EQ(CloseNextBox().text, "打开USB成功");
  // The buttons are enabled once the box is closed, the focus back on its button.
  for (Control id : {Control::Button3, Control::GroupBox4, Control::BitBtn2, Control::BitBtn10}) {
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(Item(id)) != FALSE; }))
        << static_cast<int>(id);
  }
  EXPECT_TRUE(WaitUntil([&] { return FocusId() == static_cast<int>(Control::Button1); }));

  // Tab down the left column, then the right one, then the card data.
  const std::vector<Control> chain = {
      Control::edt_coID,     Control::Button3,         Control::edt_CardNo,      Control::BitBtn4,
      Control::edt_LockNo,   Control::DateTimePicker1, Control::DateTimePicker2, Control::edt_Dai,
      Control::RadioButton1, Control::BitBtn12,        Control::BitBtn6,         Control::cmdExit,
      Control::BitBtn1,      Control::BitBtn3,         Control::BitBtn2};
  for (Control id : chain) {
    Tab();
    EXPECT_EQ(FocusId(), static_cast<int>(id));
  }
  ASSERT_EQ(FocusId(), static_cast<int>(Control::BitBtn2));
  Key(VK_RETURN);
  EXPECT_EQ(CloseNextBox().text, "调用发卡函数成功");
  const std::string card = Card();
  ASSERT_EQ(card.size(), 64u) << card;
  EXPECT_EQ(card.substr(6, 1), "6") << card;
  EXPECT_EQ(card.substr(18, 6), "01020A") << card;
  // The check-out is tomorrow (the date picker's day) at the time picker's 16:46.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME day{};
  SystemTimeToFileTime(&now, &day);
  ULARGE_INTEGER ticks{{day.dwLowDateTime, day.dwHighDateTime}};
  ticks.QuadPart += 24ULL * 3600 * 10000000;
  day = FILETIME{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME tomorrow{};
  FileTimeToSystemTime(&day, &tomorrow);
  char checkOut[16];
  std::snprintf(checkOut, sizeof checkOut, "%02d%02d%02d1646", tomorrow.wYear % 100,
                tomorrow.wMonth, tomorrow.wDay);
  EXPECT_EQ(card.substr(32, 10), checkOut) << card;
  EXPECT_EQ(Text(Control::edt_CardData), card);

  while (FocusId() != static_cast<int>(Control::cmdExit)) Tab();
  Key(VK_RETURN);
  EXPECT_EQ(ExitCode(), 0u);
}

TEST_F(DeskWin32Test, CardMakerWithoutHotelIniSaysWhereItLooked) {
  Install(L"CardMaker.exe");
  Lay(kBlank);
  Start(L"CardMaker.exe");
  const Box missing = CloseNextBox();
  EXPECT_EQ(missing.text.rfind("找不到 hotel.ini：", 0), 0u) << missing.text;
  EXPECT_NE(missing.text.find("hotel.ini"), std::string::npos) << missing.text;
  for (Control id : {Control::Edit1, Control::Edit2, Control::edt_LockNo}) {
    EXPECT_EQ(Text(id), "") << static_cast<int>(id);
  }
  // A press says it again rather than write a card of empty values.
  Key(VK_RETURN);
  EXPECT_EQ(CloseNextBox().text, missing.text);
  EXPECT_TRUE(TraceOf("GuestCard").empty());
  EXPECT_EQ(Card(), kBlank);
}

class MissingTelvoroTest : public DeskWin32Test,
                           public ::testing::WithParamInterface<const wchar_t *> {};

TEST_P(MissingTelvoroTest, SaysWhyAndEnds) {
  Install(GetParam(), false);
  ASSERT_NO_FATAL_FAILURE(Launch(GetParam()));
  Box box;
  ASSERT_TRUE(WaitUntil([&] {
    box.hwnd = TopWindow("#32770");
    return box.hwnd != nullptr;
  }));
  EXPECT_EQ(WindowText(box.hwnd), "感应卡Demo演示系统");
  std::string text;
  for (HWND child = GetWindow(box.hwnd, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) == "Static") text += WindowText(child);
  }
  EXPECT_NE(text.find("无法加载发卡器函数库"), std::string::npos) << text;
  EXPECT_NE(text.find("Telvoro.dll"), std::string::npos) << text;
  PostMessageW(box.hwnd, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(ExitCode(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tools, MissingTelvoroTest,
                         ::testing::Values(L"EncoderDemo.exe", L"CardMaker.exe"));

}  // namespace
