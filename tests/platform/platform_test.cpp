// The platform layer: registry file, text conversion, wide strings,
// messages and the tick.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "common/text.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "platform/widestring.h"
#include "zv_test_support.h"

namespace zv::platform {
namespace {

class RegistryTest : public zvtest::WorkdirTest {};

// The first write creates the missing directories as well as the file. Directory and file end up
// accessible to the owner only, section names match without regard to case, and new values are
// appended in the order written.
TEST_F(RegistryTest, ValuesLiveInAPrivateIniFile) {
  const auto file = workdir_.path() / "reg" / "sub" / "registry.ini";
  setenv("ZOMVARA_REGISTRY", file.c_str(), 1);
  EXPECT_FALSE(ReadRegistryValue("Class", "10"));
  WriteRegistryValue("Class", "10", "99");
  WriteRegistryValue("Class", "11", "7");
  EXPECT_EQ(ReadRegistryValue("class", "10"), "99");
  EXPECT_EQ(zvtest::ReadFile(file), "[Class]\n10=99\n11=7\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opened to others by someone: the next write makes it private again.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  WriteRegistryValue("Class", "12", "1");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Several values written in one call follow the same rules as single ones, including the return
  // to mode 0600.
  const ProfileEntry values[] = {{"13", "2"}, {"14", "000302"}};
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  WriteRegistryValues("Class", values);
  EXPECT_EQ(zvtest::ReadFile(file), "[Class]\n10=99\n11=7\n12=1\n13=2\n14=000302\n");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ZOMVARA_REGISTRY names the file itself. Without it, XDG_CONFIG_HOME supplies the base directory,
// and without both the path starts at .config under HOME.
TEST(RegistryPath, FollowsTheEnvironment) {
  setenv("ZOMVARA_REGISTRY", "/x/r.ini", 1);
  EXPECT_EQ(RegistryFile(), "/x/r.ini");
  unsetenv("ZOMVARA_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryFile(), "/cfg/zomvara/registry.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(RegistryFile(), "/home/u/.config/zomvara/registry.ini");
}

TEST(Encoding, ConvertsGb2312BothWays) {
  const std::string gb = "\xCE\xDE\xBF\xA8 ok";  // 无卡 ok
  EXPECT_EQ(Gb2312ToUtf8(gb), "无卡 ok");
  EXPECT_EQ(Utf8ToGb2312("无卡 ok"), gb);
  EXPECT_EQ(Gb2312ToUtf16(gb), u"无卡 ok");
  EXPECT_EQ(Utf16ToGb2312(u"无卡 ok"), gb);
  // Bytes that are not GB2312 never fail a conversion.
  EXPECT_EQ(Gb2312ToUtf8("a\xFF"
                         "b"),
            "a?b");
  // The emoji is a surrogate pair in UTF-16, and each of its two units becomes a question mark.
  EXPECT_EQ(Utf16ToGb2312(u"a\U0001F600b"), "a??b");
}

// The four bytes before the returned pointer hold the length in bytes without the terminator:
// three units of two bytes make 6. Freeing a null pointer is allowed.
TEST(WideString, HasTheSystemLayout) {
  char16_t *s = AllocWideString(u"AB\u65B0");
  const auto *bytes = reinterpret_cast<const unsigned char *>(s);
  uint32_t count;
  std::memcpy(&count, bytes - 4, 4);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(s[0], u'A');
  EXPECT_EQ(s[2], u'\u65B0');
  EXPECT_EQ(s[3], u'\0');
  FreeWideString(s);
  FreeWideString(nullptr);
}

// A handler gets the GB2312 bytes unchanged; only the default output converts them to UTF-8.
TEST(Message, HandlerReceivesTheTextAndDefaultWritesUtf8) {
  struct Seen {
    std::string text, caption;
    int icon = -1;
  } seen;
  SetMessageHandler(
      [](const char *text, const char *caption, int icon, void *ctx) {
        auto *s = static_cast<Seen *>(ctx);
        s->text = text;
        s->caption = caption;
        s->icon = icon;
      },
      &seen);
  ShowMessage("\xCE\xDE\xBF\xA8", "\xCC\xE1\xCA\xBE", MessageIcon::kWarning);
  EXPECT_EQ(seen.text, "\xCE\xDE\xBF\xA8");
  EXPECT_EQ(seen.caption, "\xCC\xE1\xCA\xBE");
  EXPECT_EQ(seen.icon, 2);

  // A null handler brings the default output back.
  SetMessageHandler(nullptr, nullptr);
  // The default waits for Enter on a controlling terminal; a child in a
  // session of its own has none, so it must return at once.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    dup2(out[1], STDERR_FILENO);
    ShowMessage("\xCE\xDE\xBF\xA8", "\xCC\xE1\xCA\xBE", MessageIcon::kNone);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    _exit(0);
  }
  // The parent must give up its own write end, or the read loop below would never see the end of
  // the pipe.
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(text, "提示: 无卡\n");
}

TEST(Clock, TickNeverRunsBackwards) {
  const uint32_t a = TickCount();
  const uint32_t b = TickCount();
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 3 is 5. A step
  // back by 1 would give 4294967295 and fail.
  EXPECT_LT(static_cast<uint32_t>(b - a), 1000u);
}

}  // namespace
}  // namespace zv::platform
