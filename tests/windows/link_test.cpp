// The library on Windows against the simulated encoder: the serial link on
// \\.\COM3 (the simulator) and \\.\COM4 (a port where nobody answers), the
// site key in the registry, message boxes and wide strings.
//
// scripts/test-windows links the prefix's com3 and com4 to those ports.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/failure.h"
#include "link/encoder_link.h"
#include "link/site_key.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "settings/settings.h"
#include "zomvara.h"
#include "zv_test_support.h"

namespace zv {
namespace {

using zvtest::Gb;
using zvtest::WriteFile;

constexpr int kEncoderPort = 3;
constexpr int kSilentPort = 4;
constexpr uint8_t kSimulatorIdentity = 0x01;

class WindowsLink : public zvtest::WorkdirTest {
 protected:
  void SetUp() override {
    WriteFile("sys.ini", "[sys]\ncom=" + std::to_string(kEncoderPort) + "\n");
    ASSERT_EQ(initconnect(), 1);
  }
  void TearDown() override {
    ClosePort();
    zv_SetMessageHandler(nullptr, nullptr);
  }
};

TEST_F(WindowsLink, OpensIdentifiesAndBeeps) {
  TForm_Com link;
  link.SetComNumber(kEncoderPort, "sys.ini");
  link.Open();
  link.Identify();
  link.SiteKey = LoadOrMakeSiteKey("sys.ini").key;
  EXPECT_EQ(link.EncoderId1, kSimulatorIdentity);
  link.Close();

  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(beep(), 1);
  ClosePort();
  EXPECT_EQ(beep(), 0);  // no link: nothing touched
}

TEST_F(WindowsLink, ASecondOpenInTheProcessIsRefused) {
  ASSERT_EQ(pbOpenPort(), 0);
  EXPECT_EQ(pbOpenPort(), 4);
  // Below the exports too: the port itself is held by this process.
  EXPECT_THROW(platform::SerialPort(platform::SerialDevice(kEncoderPort, "sys.ini")), Failure);
  EXPECT_EQ(beep(), 1);  // the first link stays usable
  ClosePort();
  ASSERT_EQ(pbOpenPort(), 0);  // and the port was let go
}

TEST_F(WindowsLink, MissingPortAndPortZeroFailTheOpen) {
  for (const char *com : {"200", "0"}) {
    WriteFile("sys.ini", std::string("[sys]\ncom=") + com + "\n");
    ASSERT_EQ(initconnect(), 1);
    EXPECT_EQ(pbOpenPort(), 4) << com;
    EXPECT_EQ(OpenPort(), 4) << com;
  }
}

TEST_F(WindowsLink, AnUnansweredRequestWaitsItsSecond) {
  TForm_Com link;
  link.SetComNumber(kSilentPort, "sys.ini");
  link.Open();
  const auto start = std::chrono::steady_clock::now();
  link.Exchange(std::array<uint8_t, 2>{0x01, 0x0E});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(link.FrameComplete());
  // A lower bound only: how long past it the wait ends is the machine's.
  EXPECT_GE(waited, std::chrono::milliseconds(950));
}

// A window procedure of the host that calls an export: the library's waits
// dispatch the thread's messages, so it runs inside an export.
int32_t nestedResult = -1;
int32_t nestedReason = -1;
LRESULT CALLBACK CallsAnExport(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != WM_APP) return DefWindowProcW(window, message, w, l);
  nestedResult = beep();
  nestedReason = zv_GetLastError(nullptr, 0);
  return 0;
}

TEST_F(WindowsLink, AnExportCalledFromAWindowMessageDuringAWaitIsRefused) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CallsAnExport;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"zv_calls_an_export";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  // On the silent port every request waits its second for a reply.
  WriteFile("sys.ini", "[sys]\ncom=" + std::to_string(kSilentPort) + "\n");
  ASSERT_EQ(initconnect(), 1);
  ASSERT_EQ(pbOpenPort(), 0);
  ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
  EXPECT_EQ(beep(), 0);  // no answer
  // Refused at once: neither run nested inside the open nor a deadlock.
  EXPECT_EQ(nestedResult, 0);
  EXPECT_EQ(nestedReason, ZV_REASON_REENTERED);
  ClosePort();
  DestroyWindow(window);
  UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

std::string Registry(int value) {
  return platform::ReadRegistryValue(kSiteKeyRegistryKey, std::to_string(value)).value_or("<none>");
}

TEST_F(WindowsLink, SiteKeyIsMadeStoredAndReadBack) {
  // An empty value makes the stored key incomplete: the open makes a new one.
  platform::WriteRegistryValue(kSiteKeyRegistryKey, "12", "");
  TForm_Com first;
  first.SetComNumber(kEncoderPort, "sys.ini");
  first.Open();
  first.Identify();
  first.SiteKey = LoadOrMakeSiteKey("sys.ini").key;
  first.Close();
  const auto key = first.SiteKey;
  const auto sys = platform::ProfileFile::Load("sys.ini");
  for (int i = 0; i < 4; ++i) {
    const std::string stored = std::to_string(key[i] + kSiteKeyAddends[i]);
    EXPECT_EQ(Registry(10 + i), stored) << i;
    EXPECT_EQ(sys.ReadString("sys", "sys_sqcode" + std::to_string(i + 1), ""), stored) << i;
  }
  EXPECT_EQ(Registry(14), SiteKeyCheck(key));

  TForm_Com second;
  second.SetComNumber(kEncoderPort, "sys.ini");
  second.Open();
  second.Identify();
  second.SiteKey = LoadOrMakeSiteKey("sys.ini").key;
  EXPECT_EQ(second.SiteKey, key);
}

TEST_F(WindowsLink, ABadRegistryValueRefusesTheOpen) {
  ASSERT_EQ(pbOpenPort(), 0);  // a complete key is stored now
  ClosePort();
  const std::string good = Registry(11);
  platform::WriteRegistryValue(kSiteKeyRegistryKey, "11", "abc");
  EXPECT_EQ(pbOpenPort(), 4);
  EXPECT_EQ(Registry(11), "abc");  // not repaired
  platform::WriteRegistryValue(kSiteKeyRegistryKey, "11", good);
  EXPECT_EQ(pbOpenPort(), 0);
}

TEST(WindowsRegistry, TextValuesKeepTheirCharacters) {
  const std::string text = Gb("三楼301");
  platform::WriteRegistryValue("ZomvaraTest", "room", text);
  EXPECT_EQ(platform::ReadRegistryValue("zomvaratest", "ROOM"), text);
  EXPECT_FALSE(platform::ReadRegistryValue("ZomvaraTest", "absent"));
  EXPECT_FALSE(platform::ReadRegistryValue("ZomvaraTestAbsentKey", "room"));
}

struct Shown {
  std::string text, caption;
  int icon = -1;
  int count = 0;
};

void Capture(const char *text, const char *caption, int icon, void *context) {
  auto *shown = static_cast<Shown *>(context);
  shown->text = text;
  shown->caption = caption;
  shown->icon = icon;
  ++shown->count;
}

TEST_F(WindowsLink, MessageBoxesGoThroughTheHostsHandler) {
  Shown shown;
  zv_SetMessageHandler(Capture, &shown);
  // The open-work-close open loads the keys into the encoder, then the
  // link is held.
  ASSERT_EQ(OpenPort(), 0);
  ClosePort();
  ASSERT_EQ(pbOpenPort(), 0);
  // A blank card on the encoder and a text that is no room-and-times text.
  EXPECT_EQ(IssueCard2("not a room", 0), 4);
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.text, Gb("写卡错误,请检查输入参数是否正确"));
  EXPECT_EQ(shown.caption, Gb("提示"));
}

// The 4-byte count before the text, the UTF-16 units, then a NUL.
std::u16string CheckedWide(const char16_t *s) {
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char *>(s) - 4, 4);
  const std::u16string text(s, bytes / 2);
  EXPECT_EQ(s[bytes / 2], u'\0');
  return text;
}

TEST_F(WindowsLink, IssueCardHandsOverSystemStrings) {
  const std::u16string request =
      u"[{\"amount\":1,\"category\":2,\"type\":0,\"issueType\":0,\"roomNo\":\"001002003004\","
      u"\"beginTime\":\"2024-05-06 12:00\",\"endTime\":\"2024-05-07 12:00\",\"chainNo\":\"1\"}]";
  char16_t *number = nullptr, *data = nullptr;
  ASSERT_EQ(IssueCard(request.c_str(), &number, &data), 0);
  ASSERT_NE(number, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(CheckedWide(number).size(), 8u);
  EXPECT_EQ(CheckedWide(data).size(), 64u);
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  zv_FreeWideString(nullptr);
}

}  // namespace
}  // namespace zv
