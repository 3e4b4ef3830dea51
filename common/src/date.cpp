/*
 * Converts between calendar times and OLE dates, doubles that count days from 30 December 1899
 * with the time of day as the fraction, and reads such dates from text. ParseDateTime walks the
 * text once with a Scanner, whose position ScanTime shares, and a full date ends in MakeOleDate,
 * which checks the ranges before ToOleDate does the arithmetic. FromOleDate undoes ToOleDate, and
 * SplitOleDate builds on it.
 */
#include "common/date.h"

#include <charconv>
#include <cmath>

namespace zv {
namespace {

using namespace std::chrono;

constexpr sys_days kOleEpoch = sys_days{year{1899} / December / 30};

// OLE Automation dates cover 1 January 100 to 31 December 9999.
constexpr OleDate kOleMin = -657434.0;
// Exclusive bound: 2958465 is 31 December 9999, and its times of day run up to just below this.
constexpr OleDate kOleEnd = 2958466.0;

// Reads a date text from the front.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }

  // From `least` to `most` decimal digits.
  std::optional<int> Digits(size_t least, size_t most) {
    size_t n = 0;
    while (n < most && n < rest_.size() && rest_[n] >= '0' && rest_[n] <= '9') ++n;
    if (n < least) return std::nullopt;
    int value = 0;
    // A run too long for int leaves value at 0 yet is consumed whole; only ScanTime's fraction can
    // be that long, and its value is dropped.
    std::from_chars(rest_.data(), rest_.data() + n, value);
    rest_.remove_prefix(n);
    return value;
  }

  // One of `chars`, or '\0' when the next character is none of them.
  char OneOf(std::string_view chars) {
    if (rest_.empty() || chars.find(rest_.front()) == std::string_view::npos) return '\0';
    const char c = rest_.front();
    rest_.remove_prefix(1);
    return c;
  }

 private:
  std::string_view rest_;
};

// "H:MM" and ":SS" (".fff") into seconds of the day.
std::optional<int> ScanTime(Scanner &in, const DateTextForm &form) {
  const auto h = in.Digits(form.shortHour ? 1 : 2, 2);
  if (!h || in.OneOf(":") == '\0') return std::nullopt;
  const auto m = in.Digits(2, 2);
  // Stays 0 for a plain H:MM, but a second colon without two digits after it makes it nullopt.
  std::optional<int> s = 0;
  if (m && in.OneOf(":") != '\0') {
    s = in.Digits(2, 2);
    // Fractions of a second are dropped, as the card keeps none.
    if (s && form.fraction && in.OneOf(".") != '\0' && !in.Digits(1, std::string_view::npos))
      return std::nullopt;
  }
  if (!m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

}  // namespace

std::optional<OleDate> MakeOleDate(int y, int mo, int d, int h, int mi, int s) {
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  return ToOleDate(sys_days{ymd} + hours{h} + minutes{mi} + seconds{s});
}

OleDate ToOleDate(sys_seconds t) {
  const auto dayStart = floor<days>(t);
  const double whole = static_cast<double>((dayStart - kOleEpoch).count());
  const double fraction = static_cast<double>((t - dayStart).count()) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight.
  return whole >= 0 ? whole + fraction : whole - fraction;
}

sys_seconds FromOleDate(OleDate d) {
  const double whole = std::trunc(d);
  const double fraction = std::fabs(d - whole);
  // Rounding absorbs the error left by the division by 86400; a fraction that rounds to 86400
  // seconds moves on to the next midnight. For -1.25 the day is -1 and the seconds 21600, so the
  // result is 29 December 1899 06:00.
  const auto secs = static_cast<int64_t>(std::llround(fraction * 86400.0));
  return kOleEpoch + days{static_cast<int64_t>(whole)} + seconds{secs};
}

DateTimeParts SplitOleDate(OleDate d) {
  const sys_seconds t = FromOleDate(d);
  const auto dayStart = floor<days>(t);
  const hh_mm_ss<seconds> tod{t - dayStart};
  return {year_month_day{dayStart}, static_cast<int>(tod.hours().count()),
          static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count())};
}

bool IsOleDate(OleDate d) { return std::isfinite(d) && d >= kOleMin && d < kOleEnd; }

// February gets 30 days here, so a day within this length need not be a date that MakeOleDate
// accepts.
int CardMonthLength(int month) {
  return month == 2 || month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

std::optional<OleDate> ParseDateTime(std::string_view text, const DateTextForm &form) {
  if (form.timeAlone && text.find(':') != std::string_view::npos &&
      text.find_first_of(form.dateSeparators) == std::string_view::npos &&
      text.find_first_of(form.timeSeparators) == std::string_view::npos) {
    Scanner in(text);
    const auto secs = ScanTime(in, form);
    if (!secs || !in.done()) return std::nullopt;
    // A time alone lands on day 0, 30 December 1899: "06:00" gives 21600 / 86400 = 0.25.
    return *secs / 86400.0;
  }
  Scanner in(text);
  const auto y = in.Digits(4, 4);
  const char separator = in.OneOf(form.dateSeparators);
  const auto m = in.Digits(2, 2);
  const bool sameSeparator = in.OneOf(std::string_view(&separator, 1)) != '\0';
  const auto d = in.Digits(2, 2);
  // A failed step consumes nothing, so the checks can wait until here. 2024-05/06 fails because
  // the second separator must repeat the first.
  if (!y || separator == '\0' || !m || !sameSeparator || !d) return std::nullopt;
  int secs = 0;
  if (!in.done()) {
    const auto time = in.OneOf(form.timeSeparators) != '\0' ? ScanTime(in, form) : std::nullopt;
    if (!time) return std::nullopt;
    secs = *time;
  }
  if (!in.done()) return std::nullopt;
  return MakeOleDate(*y, *m, *d, secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace zv
