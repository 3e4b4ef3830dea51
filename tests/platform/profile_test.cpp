// Private-profile reading and writing, Windows style.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"
#include "zv_test_support.h"

namespace zv::platform {
namespace {

using zvtest::ReadFile;
using zvtest::WriteFile;

class ProfileTest : public zvtest::WorkdirTest {};

// One row writes content to a file and looks up one key in it. expected keeps two outcomes apart:
// nullptr means the key was not found, while "" means it was found with an empty value.
struct ReadCase {
  const char *id;
  const char *content;
  const char *section;
  const char *key;
  const char *expected;  // nullptr: not found
};

// The rows pin the lookup rules one at a time. In "first section wins", the key b stands under a
// second [s], and the lookup still finds nothing because it stops at the end of the first [s].
TEST_F(ProfileTest, ReadsLikeTheWindowsProfileApi) {
  const ReadCase cases[] = {
      {"plain", "[sys]\ncom=5\n", "sys", "com", "5"},
      {"case-insensitive names", "[SyS]\nCOM=5\n", "sys", "Com", "5"},
      {"crlf", "[sys]\r\ncom=5\r\nx=1\r\n", "sys", "com", "5"},
      {"blanks trimmed", "  [ sys ]  \n  com  =  7  \n", "sys", "com", "7"},
      {"quotes stripped", "[s]\nk=\"a b\"\n", "s", "k", "a b"},
      {"single quotes stripped", "[s]\nk='x'\n", "s", "k", "x"},
      {"unmatched quote kept", "[s]\nk=\"x\n", "s", "k", "\"x"},
      {"first key wins", "[s]\nk=1\nk=2\n", "s", "k", "1"},
      {"first section wins", "[s]\na=1\n[s]\nb=2\n", "s", "b", nullptr},
      {"key before any section ignored", "k=1\n[s]\n", "s", "k", nullptr},
      {"other section", "[a]\nk=1\n[b]\n", "b", "k", nullptr},
      {"empty value", "[s]\nk=\n", "s", "k", ""},
      {"equals in value", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"key with blank", "[sys]\nUser ID=bob\n", "sys", "user id", "bob"},
      {"no final newline", "[s]\nk=v", "s", "k", "v"},
      {"gb2312 value", "[s]\nk=\xCE\xDE\xBF\xA8\n", "s", "k", "\xCE\xDE\xBF\xA8"},
  };
  for (const ReadCase &c : cases) {
    WriteFile("p.ini", c.content);
    // Find returns an optional, where ReadString would put its default in place of a missing key,
    // so an absent key and an empty value can be told apart here.
    const auto found = ProfileFile::Load("p.ini").Find(c.section, c.key);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.id;
    } else {
      // ASSERT leaves the test at this point, since the next check would otherwise dereference an
      // empty optional.
      ASSERT_TRUE(found.has_value()) << c.id;
      EXPECT_EQ(*found, c.expected) << c.id;
    }
  }
}

// The buffer's last byte is for the terminating zero, so 2048 bytes carry 2047 characters. Of the
// 3000 written, the last 953 are dropped without an error.
TEST_F(ProfileTest, ValueIsSeenThroughA2048ByteBuffer) {
  const std::string longValue(3000, 'x');
  WriteFile("p.ini", "[s]\nk=" + longValue + "\n");
  EXPECT_EQ(ProfileFile::Load("p.ini").ReadString("s", "k", ""), std::string(2047, 'x'));
}

// A file that does not exist counts as an empty profile and yields the caller's default. A path
// that exists but cannot be read as a file, here a directory, throws instead, so a real fault is
// not mistaken for missing settings.
TEST_F(ProfileTest, MissingFileIsEmptyAndUnreadableFileFails) {
  EXPECT_EQ(ProfileFile::Load("absent.ini").ReadString("s", "k", "dflt"), "dflt");
  std::filesystem::create_directory("dir.ini");
  EXPECT_THROW(ProfileFile::Load("dir.ini"), Failure);
}

TEST_F(ProfileTest, SeveralKeysGoInOneWrite) {
  WriteFile("w.ini", "[a]\r\nx=1\r\n[sys]\r\nold=1\r\n");
  // Entries apply in order and key names compare without case. "new" adds a line, then "New" finds
  // that line and replaces it, name included, which leaves the single line New=4.
  const ProfileEntry entries[] = {{"old", "2"}, {"new", "3"}, {"New", "4"}};
  WriteProfileStrings("w.ini", "sys", entries);
  EXPECT_EQ(ReadFile("w.ini"), "[a]\r\nx=1\r\n[sys]\r\nold=2\r\nNew=4\r\n");
  // One bad entry refuses the whole write: nothing of it is stored.
  const ProfileEntry bad[] = {{"old", "5"}, {"k", "x\ny=1"}};
  EXPECT_THROW(WriteProfileStrings("w.ini", "sys", bad), Failure);
  EXPECT_EQ(ReadFile("w.ini"), "[a]\r\nx=1\r\n[sys]\r\nold=2\r\nNew=4\r\n");
  const ProfileEntry fresh[] = {{"a", "1"}, {"b", "2"}};
  // There is no file yet whose line ends could be kept, so the new one gets plain newlines.
  // kOwnerOnly must give it mode 0600.
  WriteProfileStrings("fresh.ini", "s", fresh, ProfileAccess::kOwnerOnly);
  EXPECT_EQ(ReadFile("fresh.ini"), "[s]\na=1\nb=2\n");
  EXPECT_EQ(std::filesystem::status("fresh.ini").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Apart from blanks around it, the whole text must be a number, so "12a" and "1 2" give no value.
// Decimal must fit int32_t, while hex may fill all 32 bits: 0xFFFFFFFF becomes -1, and 0x100000000
// needs a 33rd bit and is refused.
TEST(ProfileInteger, ParsesDecimalAndHexLikeTheLoader) {
  struct Row {
    const char *text;
    std::optional<int32_t> value;
  } rows[] = {
      {"5", 5},
      {"-12", -12},
      {"0x05", 5},
      {"0XfF", 255},
      {" 42 ", 42},
      {"261", 261},
      {"COM5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"+5", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"0xFFFFFFFF", -1},
      {"0x100000000", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Row &r : rows) EXPECT_EQ(ParseProfileInteger(r.text), r.value) << r.text;
}

// A before of nullptr means that no file exists. In the replace row the whole key line is
// rewritten: it takes the caller's spelling COM and loses its trailing "; old", while the header
// keeps its own spelling [sys].
TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
  struct WriteCase {
    const char *id;
    const char *before;
    const char *section;
    const char *key;
    const char *value;
    const char *after;
  } cases[] = {
      {"new file", nullptr, "sys", "com", "5", "[sys]\ncom=5\n"},
      {"replace keeps comments and order", "; top\n[sys]\na=1\ncom=3 ; old\nb=2\n", "SYS", "COM",
       "5", "; top\n[sys]\na=1\nCOM=5\nb=2\n"},
      {"append to section before blank lines", "[sys]\na=1\n\n[other]\nx=1\n", "sys", "b", "2",
       "[sys]\na=1\nb=2\n\n[other]\nx=1\n"},
      {"new section at end", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"missing final newline", "[a]\nx=1", "a", "x", "2", "[a]\nx=2"},
      {"crlf kept", "[a]\r\nx=1\r\n", "a", "y", "2", "[a]\r\nx=1\r\ny=2\r\n"},
      {"crlf new section", "[a]\r\nx=1\r\n", "b", "y", "2", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"empty section header", "[a]\n[b]\n", "a", "k", "1", "[a]\nk=1\n[b]\n"},
  };
  for (const WriteCase &c : cases) {
    // Each row starts without a file, so nothing of the row before can show in the result.
    // Removing a file that is not there is no error.
    std::filesystem::remove("w.ini");
    if (c.before) WriteFile("w.ini", c.before);
    WriteProfileString("w.ini", c.section, c.key, c.value);
    EXPECT_EQ(ReadFile("w.ini"), c.after) << c.id;
  }
}

TEST_F(ProfileTest, WriteRefusesLineBreaksAndUnwritableTargets) {
  WriteFile("w.ini", "[sys]\ncom=3\n");
  // Written as it stands, this value would end its own line and add a [ports] section that names a
  // device for COM3.
  EXPECT_THROW(WriteProfileString("w.ini", "sys", "Password", "x\n[ports]\nCOM3=/dev/evil"),
               Failure);
  EXPECT_THROW(WriteProfileString("w.ini", "sys\r", "k", "v"), Failure);
  EXPECT_EQ(ReadFile("w.ini"), "[sys]\ncom=3\n");
  std::filesystem::create_directory("dir.ini");
  EXPECT_THROW(WriteProfileString("dir.ini", "s", "k", "v"), Failure);
  EXPECT_THROW(WriteProfileString("nofolder/w.ini", "s", "k", "v"), Failure);
}

// Putting a new file in place of the given path would turn the link into a regular file and leave
// real.ini at k=1. The write has to follow the link instead.
TEST_F(ProfileTest, WriteThroughSymlinkUpdatesTheTarget) {
  WriteFile("real.ini", "[s]\nk=1\n");
  std::filesystem::create_symlink("real.ini", "link.ini");
  WriteProfileString("link.ini", "s", "k", "2");
  EXPECT_TRUE(std::filesystem::is_symlink("link.ini"));
  EXPECT_EQ(ReadFile("real.ini"), "[s]\nk=2\n");
}

}  // namespace
}  // namespace zv::platform
