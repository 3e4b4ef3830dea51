// The setup exports through the C ABI of the built library, as a host sees
// them, and the export list itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "zomvara.h"
#include "zv_test_support.h"

namespace {

using zvtest::FileExists;
using zvtest::Gb;
using zvtest::ReadFile;
using zvtest::WriteFile;

// Calls the exports that write and load the ini files and checks their return codes, the exact
// bytes left on disk and the settings a load produces. A typical case writes sys.ini, calls an
// export, then reads the loaded values back as JSON through Settings(). Loaded settings outlive a
// failed load, so the calls within one test build on each other and their order matters. The last
// test looks at the library's symbol table instead.
class SetupExports : public zvtest::WorkdirTest {};

// Asks for the size with a null buffer first, then fetches the text. The size counts the
// terminating NUL, so a 20-character text reports 21 and the last byte is dropped before parsing.
nlohmann::json Settings() {
  const int32_t size = zv_GetSettingsJson(nullptr, 0);
  EXPECT_GT(size, 0);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(zv_GetSettingsJson(text.data(), size), size);
  text.resize(static_cast<size_t>(size - 1));
  return nlohmann::json::parse(text);
}

TEST(GetCardMsg, HasTextsForSixCodesOnly) {
  const std::pair<int32_t, const char *> texts[] = {
      {0, "操作成功"}, {1, "无卡"},       {4, "打开设备失败"},
      {7, "新卡"},     {9, "此卡已发行"}, {10, "操作异常，检查参数是否正确"},
  };
  for (const auto &[code, utf8] : texts) {
    ASSERT_NE(GetCardMsg(code), nullptr) << code;
    EXPECT_EQ(std::string(GetCardMsg(code)), Gb(utf8)) << code;
  }
  // Covers the gaps between the known codes and both sides of their range. 256 would find the text
  // of code 0 if the code were cut to 8 bits.
  for (int32_t code : {2, 3, 5, 6, 8, 11, -1, 256, INT32_MIN}) EXPECT_EQ(GetCardMsg(code), nullptr);
  // Compares addresses, not text: repeated calls hand out the same pointer.
  EXPECT_EQ(GetCardMsg(0), GetCardMsg(0));
}

TEST(GetDLLInfo, CopiesTheVersionText) {
  std::array<char, 32> buffer;
  // The filler shows where writing stops: 13 characters and the NUL take indexes 0 to 13, so index
  // 14 must still hold '#'.
  buffer.fill('#');
  EXPECT_EQ(GetDLLInfo(buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data()), "KV-ALL-Ver2.0");
  EXPECT_EQ(buffer[14], '#');  // exactly 14 bytes written
  EXPECT_EQ(GetDLLInfo(nullptr), 10);
}

TEST_F(SetupExports, InitWritesCardIniAndLoads) {
  WriteFile("sys.ini", "[sys]\ncom=7\n");
  EXPECT_EQ(init(2, "C:\\hotel"), 1);
  EXPECT_EQ(ReadFile("card.ini"), "[sys]\nconn_type=2\npath=C:\\hotel\n");
  EXPECT_EQ(Settings()["sys"]["com"], 7);
  EXPECT_EQ(init(3, nullptr), 0);
  // 25:00 is no time of day, so the load fails. card.ini is still rewritten with the new
  // arguments, while com stays 7 from the earlier load instead of becoming 9.
  WriteFile("sys.ini", "[sys]\ncheckout_time=25:00\ncom=9\n");
  EXPECT_EQ(init(-1, ""), 0);
  EXPECT_EQ(ReadFile("card.ini"), "[sys]\nconn_type=-1\npath=\n");
  EXPECT_EQ(Settings()["sys"]["com"], 7);
}

TEST_F(SetupExports, InitconnectReportsTheWholeLoad) {
  EXPECT_EQ(initconnect(), 1);
  EXPECT_EQ(Settings()["sys"]["com"], 3);
  EXPECT_EQ(Settings()["card_types"][5]["card_name"], "GuestCard");
  // Numbers may be written in hex, and a short time is normalised: 6:00 is reported as 06:00:00.
  WriteFile("sys.ini", "[sys]\ncom=0x05\ncheckout_time=6:00\n");
  EXPECT_EQ(initconnect(), 1);
  EXPECT_EQ(Settings()["sys"]["com"], 5);
  EXPECT_EQ(Settings()["sys"]["checkout_time"], "06:00:00");
  // sys.ini is still good here; a directory in place of SetCard.ini is enough to fail the whole
  // load.
  std::filesystem::create_directory(workdir_.systemDir() / "SetCard.ini");
  EXPECT_EQ(initconnect(), 0);
}

TEST_F(SetupExports, SettingsFilesThatAreNotFilesFailTheLoadAtOnce) {
  WriteFile("sys.ini", "[sys]\ncom=4\n");
  ASSERT_EQ(initconnect(), 1);
  std::filesystem::remove("sys.ini");
  ASSERT_EQ(::mkfifo("sys.ini", 0600), 0);  // a load that opened it would wait for ever
  EXPECT_EQ(initconnect(), 0);
  EXPECT_EQ(Settings()["sys"]["com"], 4);
  // With the FIFO gone, the next 0 can only come from SetCard.ini, a link to a device that never
  // reaches its end.
  std::filesystem::remove("sys.ini");
  std::filesystem::create_symlink("/dev/zero", workdir_.systemDir() / "SetCard.ini");
  EXPECT_EQ(initconnect(), 0);
  std::filesystem::remove(workdir_.systemDir() / "SetCard.ini");
  // One byte more than 1 MiB, all of it blank lines, so only the size can be the reason for
  // refusal.
  WriteFile(workdir_.systemDir() / "ic.ini", std::string((1 << 20) + 1, '\n'));
  EXPECT_EQ(initconnect(), 0);
}

TEST_F(SetupExports, InitPortWritesOnlyCardIni) {
  WriteFile("sys.ini", "[sys]\ncom=4\n");
  EXPECT_EQ(InitPort(5), 1);
  EXPECT_EQ(ReadFile("card.ini"), "[sys]\ncom=5\n");
  // The port in card.ini does not reach the loaded settings: com is 4 from sys.ini, not 5.
  EXPECT_EQ(initconnect(), 1);
  EXPECT_EQ(Settings()["sys"]["com"], 4);
  // A directory named card.ini blocks the write whatever the user's permissions, which a read-only
  // file would not do for root.
  std::filesystem::create_directory("blocked");
  std::filesystem::current_path("blocked");
  std::filesystem::create_directory("card.ini");
  EXPECT_EQ(InitPort(5), 0);
}

TEST_F(SetupExports, SetserverWritesTheLoginPrivately) {
  WriteFile("sys.ini", "[sys]\ncom=4\n");
  EXPECT_EQ(setserver("db1", "frontdesk", "s3cret"), 1);
  // The existing line is kept and the login is added after it. The first argument fills both Data
  // Source and Workstation.
  EXPECT_EQ(ReadFile("sys.ini"),
            "[sys]\ncom=4\nPassword=s3cret\nUser ID=frontdesk\nData Source=db1\nWorkstation=db1\n");
  EXPECT_EQ(std::filesystem::status("sys.ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(initconnect(), 1);
  const auto s = Settings();
  EXPECT_EQ(s["sys"]["password"], "***");
  EXPECT_EQ(s["sys"]["User ID"], "frontdesk");
  EXPECT_EQ(s["sys"]["Data Source"], "db1");
  EXPECT_EQ(s["sys"]["WorkstationID"], "pc1");  // the loader reads another key
  // A fixed value that no file sets is no setting to report.
  EXPECT_FALSE(s["sys"].contains("backup_path"));

  EXPECT_EQ(setserver(nullptr, "u", "p"), 0);
  // Written as it stands, the line break would end the Password line and turn the rest into a
  // [ports] section of its own.
  EXPECT_EQ(setserver("s", "u", "p\n[ports]\nCOM3=/dev/tty0"), 0);
  EXPECT_EQ(ReadFile("sys.ini").find("ports"), std::string::npos);

  // A value that would take sys.ini past what a load reads is refused whole,
  // whichever of the four it is, and every export still finds its settings.
  const std::string before = ReadFile("sys.ini");
  const std::string huge(1 << 20, 'x');
  EXPECT_EQ(setserver("s", "u", huge.c_str()), 0);
  EXPECT_EQ(setserver(huge.c_str(), "u", "p"), 0);
  char reason[512];
  EXPECT_EQ(zv_GetLastError(reason, sizeof reason), ZV_REASON_SETTINGS);
  EXPECT_NE(std::string(reason).find("nothing was written: give a shorter value"),
            std::string::npos)
      << reason;
  EXPECT_EQ(ReadFile("sys.ini"), before);
  EXPECT_EQ(initconnect(), 1);
}

// "DLL" is appended to the name: MF selects MFDLL/MFDLL.DLL, which is copied to ICDLL.dll, and
// sys.ini records dll=MFDLL.
TEST_F(SetupExports, SetCardCopiesTheDriverForTheHost) {
  WriteFile("MFDLL/MFDLL.DLL", "driver");
  EXPECT_EQ(SetCard("MF"), 1);
  EXPECT_EQ(ReadFile("ICDLL.dll"), "driver");
  EXPECT_EQ(ReadFile("sys.ini"), "[sys]\ndll=MFDLL\n");

  // A name whose folder is missing still succeeds and leaves ICDLL.dll alone.
  EXPECT_EQ(SetCard("XY"), 1);
  EXPECT_EQ(ReadFile("sys.ini"), "[sys]\ndll=XYDLL\n");
  EXPECT_EQ(ReadFile("ICDLL.dll"), "driver");
}

TEST_F(SetupExports, SetCardRefusesNamesThatAreNotPlain) {
  WriteFile("sys.ini", "[sys]\ndll=MFDLL\n");
  WriteFile("outside/EVILDLL.DLL", "x");
  // Two dots are refused even inside a name without separators, as in x..y.
  for (const char *name : {"", "../outside/EVIL", "a/b", "a\\b", "..", "x..y"}) {
    EXPECT_EQ(SetCard(name), 0) << name;
  }
  EXPECT_EQ(SetCard(nullptr), 0);
  // A refusal comes before any write: neither the recorded driver nor ICDLL.dll changes.
  EXPECT_EQ(ReadFile("sys.ini"), "[sys]\ndll=MFDLL\n");
  EXPECT_FALSE(FileExists("ICDLL.dll"));
}

TEST(ExportList, HoldsOnlyHostNamesAndExtras) {
  const std::string command = std::string("nm -D --defined-only ") + ZV_LIBRARY_PATH;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  static const std::set<std::string> kHostNames = {
      "GetCardMsg", "testpchar",   "Restore",     "GetCardNo",  "GetDLLInfo",  "GetCardInfo",
      "init",       "StopStocket", "StarStocket", "SetCard",    "Get_CardNum", "ReadLock",
      "ReadRecord", "ReadData",    "IssueData",   "setserver",  "InitPort",    "initconnect",
      "Sql_link",   "Sql_Exec",    "ReadCard2",   "pbOpenPort", "pbReadCard",  "IssueCard2",
      "CancelCard", "MoreRoom",    "MoreCard",    "IssueCard",  "ReadCard",    "_beep",
      "beep",       "ClosePort",   "OpenPort"};
  std::set<std::string> seen;
  char line[512];
  while (fgets(line, sizeof line, pipe.get())) {
    char address[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the NUL. Lines without three fields
    // are skipped.
    if (sscanf(line, "%63s %7s %399s", address, type, name) != 3) continue;
    seen.insert(name);
    EXPECT_TRUE(kHostNames.count(name) || std::string(name).rfind("zv_", 0) == 0)
        << "unexpected export " << name;
  }
  // The loop above passes on empty output from nm, so these names must really have been seen.
  // Other names in kHostNames are allowed but not required.
  for (const char *required :
       {"GetCardMsg", "GetDLLInfo", "init", "initconnect", "InitPort", "setserver", "SetCard",
        "zv_FreeWideString", "zv_SetMessageHandler"}) {
    EXPECT_TRUE(seen.count(required)) << required;
  }
}

}  // namespace
