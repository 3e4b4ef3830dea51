// The desk tools' clock on Windows: the issue time a tool writes on a card
// is the system's local time, the one its date pickers show.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desk-kit/logic/texts.h"

namespace {

// Seconds since 1601 of a local moment, to compare moments.
ULONGLONG Seconds(const SYSTEMTIME &time) {
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return ((ULONGLONG{file.dwHighDateTime} << 32) | file.dwLowDateTime) / 10000000;
}

// Sets the C runtime's TZ for the test's life, and puts the old one back.
class TzVariable {
 public:
  explicit TzVariable(const char *value) {
    if (const char *old = std::getenv("TZ")) old_ = old;
    _putenv_s("TZ", value);
    _tzset();
  }
  ~TzVariable() {
    _putenv_s("TZ", old_ ? old_->c_str() : "");
    _tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(DeskClock, NowIsTheSystemsLocalTimeWhateverTzSays) {
  // A zone the C runtime takes from TZ but the system's zone is not: 5 h 17
  // min east, as no place is.
  TzVariable tz("ZVT-5:17");
  SYSTEMTIME before{}, after{};
  GetLocalTime(&before);
  const desk::LocalTime now = desk::LocalNow();
  GetLocalTime(&after);
  SYSTEMTIME got{};
  got.wYear = static_cast<WORD>(now.year);
  got.wMonth = static_cast<WORD>(now.month);
  got.wDay = static_cast<WORD>(now.day);
  got.wHour = static_cast<WORD>(now.hour);
  got.wMinute = static_cast<WORD>(now.minute);
  got.wSecond = static_cast<WORD>(now.second);
  EXPECT_LE(Seconds(before), Seconds(got)) << desk::TimeText(now);
  EXPECT_LE(Seconds(got), Seconds(after)) << desk::TimeText(now);
}

}  // namespace
