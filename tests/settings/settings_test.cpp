// The settings loader: defaults, types, the order of the files, and the
// rule that a failing step keeps what was read before it.
#include <gtest/gtest.h>

#include "library/state.h"
#include "platform/profile.h"
#include "settings/key_defaults.h"
#include "settings/settings.h"
#include "zv_test_support.h"

namespace zv {
namespace {

using zvtest::WriteFile;

class SettingsTest : public zvtest::WorkdirTest {
 protected:
  // The settings live in the library-wide state and would otherwise carry over from the test
  // before.
  void SetUp() override { State().settings = Settings(); }
  // Returns a reference into State(), not a copy, so a later Load changes what an earlier
  // reference shows.
  const Settings &Load() {
    TSystem::LoadSettings(State().settings);
    return State().settings;
  }
  void SetCardIni(std::string_view content) {
    WriteFile(workdir_.systemDir() / "SetCard.ini", content);
  }
  void IcIni(std::string_view content) { WriteFile(workdir_.systemDir() / "ic.ini", content); }
};

// With no file present each field must come from the loader itself. Table entries are named by
// their index, so the last of 30 log texts is "log29".
TEST_F(SettingsTest, MissingFilesGiveTheDefaults) {
  const Settings &s = Load();
  EXPECT_EQ(s.ComPort, 3);
  EXPECT_EQ(s.SectorNo, 11);
  EXPECT_EQ(s.ChainNo, "12345678");
  EXPECT_EQ(s.MaxCard, 10);
  EXPECT_EQ(s.ColsNum, 20);
  EXPECT_EQ(s.FontSize, 10);
  EXPECT_EQ(s.IssueBackDays, 30);
  EXPECT_EQ(s.DbUser, "sa");
  EXPECT_EQ(s.DbCatalog, "darnex");
  EXPECT_EQ(s.DbServer, "pc1");
  EXPECT_EQ(s.DbWorkstation, "pc1");
  EXPECT_EQ(s.BackupPath, "d:\\MFBAK\\");
  EXPECT_DOUBLE_EQ(s.CheckoutTime, 0.5);
  EXPECT_EQ(s.room_empty, "room_empty");
  EXPECT_EQ(s.GC_LOSSCANCEL, "GC_LOSSCANCEL");
  // ASSERT, because the next line indexes the table.
  ASSERT_EQ(s.ErrorTexts.size(), 110u);
  EXPECT_EQ(s.ErrorTexts[7], "error7");
  EXPECT_EQ(s.LabelTexts.size(), 180u);
  EXPECT_EQ(s.VersionTexts.size(), 5u);
  EXPECT_EQ(s.LogTexts.back(), "log29");
  for (const CardTypeEntry &e : s.CardTypeTable) {
    EXPECT_EQ(e.card_name, "GuestCard");
    EXPECT_EQ(e.card_type, 0);
    EXPECT_EQ(e.card_status, 0);
  }
  EXPECT_EQ(s.SystemKeyB, kDefaultSystemKeyB);
  EXPECT_EQ(s.CardCheckKey, kDefaultCardCheckKey);
  EXPECT_EQ(s.ImageMask, kDefaultImageMask);
}

// Numbers keep their low 8 bits: 261 is 256 + 5 and gives 5, 300 gives 44, -1 gives 255. Text that
// is no number gives the default.
TEST_F(SettingsTest, SysIniValuesTakeTheirTypes) {
  struct Row {
    const char *id;
    const char *line;
    int com;
    int sector;
  } rows[] = {
      {"hex", "com=0x05", 5, 11},
      {"low 8 bits", "com=261", 5, 11},
      {"not a number", "com=COM5", 3, 11},
      {"sector", "sector=15", 3, 15},
      {"sector wraps", "sector=300", 3, 44},
      {"negative", "com=-1", 255, 11},
  };
  for (const Row &r : rows) {
    // Replaces the whole file, so the key a row leaves out must return to its default and not keep
    // the value of the row before.
    WriteFile("sys.ini", std::string("[sys]\n") + r.line + "\n");
    const Settings &s = Load();
    EXPECT_EQ(s.ComPort, r.com) << r.id;
    EXPECT_EQ(s.SectorNo, r.sector) << r.id;
  }
}

TEST_F(SettingsTest, LongTextIsCutTo2047Characters) {
  WriteFile("sys.ini", "[sys]\nchainNo=" + std::string(3000, '7') + "\n");
  EXPECT_EQ(Load().ChainNo, std::string(2047, '7'));
}

// The time is stored as a fraction of a day: 13:30 is 13.5 / 24 = 0.5625. An hour of 25 fails the
// load.
TEST_F(SettingsTest, BadCheckoutTimeKeepsTheEarlierLoad) {
  WriteFile("sys.ini", "[sys]\ncheckout_time=13:30\ncom=7\n");
  EXPECT_EQ(Load().ComPort, 7);
  EXPECT_NEAR(State().settings.CheckoutTime, 13.5 / 24, 1e-9);
  WriteFile("sys.ini", "[sys]\ncheckout_time=25:00\ncom=9\nsector=4\n");
  SetCardIni("[0]\ncard_name=Changed\n");
  EXPECT_THROW(TSystem::LoadSettings(State().settings), Failure);
  // sys.ini counts as a whole: com=9 and sector=4 are valid, yet neither is taken over, and the
  // card table stays as it was too.
  EXPECT_EQ(State().settings.ComPort, 7);
  EXPECT_EQ(State().settings.SectorNo, 11);
  EXPECT_EQ(State().settings.CardTypeTable[0].card_name, "GuestCard");
}

TEST_F(SettingsTest, FailingIcIniKeepsSysIniButNotSetCardIni) {
  SetCardIni("[0]\ncard_name=First\n");
  // Puts "First" in place, so that the failing load has an earlier value to keep.
  Load();
  WriteFile("sys.ini", "[sys]\ncom=6\n");
  SetCardIni("[0]\ncard_name=Second\n");
  // A directory under the file's name makes ic.ini exist but fail to read; a missing file would
  // only give the defaults.
  std::filesystem::create_directory(workdir_.systemDir() / "ic.ini");
  EXPECT_THROW(TSystem::LoadSettings(State().settings), Failure);
  // The values of sys.ini are in force before ic.ini is read, while the card table is taken over
  // only when ic.ini succeeds too.
  EXPECT_EQ(State().settings.ComPort, 6);
  EXPECT_EQ(State().settings.CardTypeTable[0].card_name, "First");
}

// Covers both ends of the 18 entries. Section 18 lies past the table and is ignored, a type of "x"
// gives 0, and a section that is absent, such as 5, gets the default name.
TEST_F(SettingsTest, CardTypeTableReadsSections0To17) {
  SetCardIni(
      "[0]\ncard_type=2\ncard_status=200\ncard_name=Guest\ncard_memo=3\ncard_info=i\ncard_right=4\n"
      "[17]\ncard_name=Last\n"
      "[18]\ncard_name=Ignored\n"
      "[4]\ncard_type=x\n");
  const Settings &s = Load();
  const CardTypeEntry &e0 = s.CardTypeTable[0];
  EXPECT_EQ(e0.card_type, 2);
  EXPECT_EQ(e0.card_status, 200);
  EXPECT_EQ(e0.card_name, "Guest");
  EXPECT_EQ(e0.card_memo, 3);
  EXPECT_EQ(e0.card_info, "i");
  EXPECT_EQ(e0.card_right, 4);
  EXPECT_EQ(s.CardTypeTable[17].card_name, "Last");
  EXPECT_EQ(s.CardTypeTable[4].card_type, 0);
  EXPECT_EQ(s.CardTypeTable[5].card_name, "GuestCard");
}

TEST_F(SettingsTest, CardTypeValuesOutside0To15GiveTheDefault) {
  // card_type fills the low four bits of image byte 1; more would change the
  // type a card reads as, or make it read as blank (FF).
  SetCardIni(
      "[0]\ncard_type=2147483647\n[1]\ncard_type=16\n[2]\ncard_type=-1\n"
      "[3]\ncard_type=15\n[4]\ncard_type=0x0F\n[5]\ncard_type=0\n[6]\ncard_type=-2147483648\n");
  const Settings &s = Load();
  // Indexed by section: 15 and 0x0F are the largest type accepted, while 16, -1 and the two
  // extremes of a 32-bit number fall back to 0.
  const int32_t expected[] = {0, 0, 0, 15, 15, 0, 0};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(s.CardTypeTable[i].card_type, expected[i]) << "section " << i;
  }
}

// Entries are found by their number, not their place in the file: 2 and 4 are given, so 3 keeps
// "error3". 179 is the last of the 180 labels.
TEST_F(SettingsTest, IcIniTablesFallBackPerKey) {
  IcIni("[code]\nroom_used=occupied\n[except]\n2=two\n4=four\n[label]\n179=end\n");
  const Settings &s = Load();
  EXPECT_EQ(s.room_used, "occupied");
  EXPECT_EQ(s.room_empty, "room_empty");
  EXPECT_EQ(s.ErrorTexts[2], "two");
  EXPECT_EQ(s.ErrorTexts[3], "error3");
  EXPECT_EQ(s.ErrorTexts[4], "four");
  EXPECT_EQ(s.LabelTexts[179], "end");
}

TEST_F(SettingsTest, KeysSectionReplacesTheBuiltInKeys) {
  WriteFile("sys.ini",
            "[keys]\nsystem_key_b=0102030405a6\ncard_check_key=abcdefgh\nimage_mask=0x11\n");
  const Settings &s = Load();
  // Twelve hex digits, in either case, make the six bytes.
  EXPECT_EQ(s.SystemKeyB, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 0xA6}));
  EXPECT_EQ(s.CardCheckKey, "abcdefgh");
  EXPECT_EQ(s.ImageMask, 0x11);

  // Each value is just out of form: 11 digits instead of 12, a key of 10 characters instead of 8,
  // and a mask above 255. Unlike com, the mask is not cut to 8 bits; each of the three falls back
  // to its built-in value.
  WriteFile("sys.ini",
            "[keys]\nsystem_key_b=01020304050\ncard_check_key=toolongkey\nimage_mask=256\n");
  Load();
  // `s` still refers to State().settings and so shows the second load.
  EXPECT_EQ(s.SystemKeyB, kDefaultSystemKeyB);
  EXPECT_EQ(s.CardCheckKey, kDefaultCardCheckKey);
  EXPECT_EQ(s.ImageMask, kDefaultImageMask);
}

}  // namespace
}  // namespace zv
