// The desk tools' clock on Windows: the issue time a tool writes on a card
// is the system's local time, the one its date pickers show.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "desk-kit/logic/texts.h"

namespace {

desk::LocalTime Local(const SYSTEMTIME &time) {
  return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

// A moment's fields in order, to compare moments.
auto Key(const desk::LocalTime &moment) {
  return std::tie(moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second);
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
  const desk::LocalTime first = Local(before), last = Local(after);
  EXPECT_LE(Key(first), Key(now)) << desk::TimeText(now);
  EXPECT_LE(Key(now), Key(last)) << desk::TimeText(now);
}

}  // namespace
