/*
 * Converts between calendar parts, system-clock seconds, date-time text and OLE day numbers.
 * MakeOleDate checks its parts and hands over to ToOleDate; text goes through ParseLocaleDateTime
 * to MakeOleDate unless it is a time alone, which becomes a plain fraction of a day. SplitOleDate
 * builds on FromOleDate, so both round alike. No state is kept between calls.
 */
#include "OleDate.h"

#include <cmath>
#include <string>
#include <vector>

#include "Text.h"

namespace zv {
namespace {

using namespace std::chrono;

constexpr sys_days kOleEpoch = sys_days{year{1899} / December / 30};

// The length limit, at most four digits in the calls here, keeps the number well inside an int,
// and the character test refuses signs and blanks.
std::optional<int> Digits(std::string_view s, size_t minLen, size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return ParseDecimalInt32(s);
}

// "H:MM" or "H:MM:SS" into seconds of the day.
std::optional<int> ParseTime(std::string_view text) {
  std::vector<std::string> parts;
  SplitText(text, ':', parts);
  // The last-character test turns away "12:30:" whether or not SplitText yields an empty final
  // piece.
  if (parts.size() < 2 || parts.size() > 3 || text.back() == ':') return std::nullopt;
  const auto h = Digits(parts[0], 1, 2);
  const auto m = Digits(parts[1], 2, 2);
  const auto s = parts.size() == 3 ? Digits(parts[2], 2, 2) : std::optional<int>(0);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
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
  // Six in the morning of 29 December 1899 has whole -1 and fraction 0.25, which gives -1.25, not
  // -0.75.
  const double fraction = static_cast<double>((t - dayStart).count()) / 86400.0;
  // Before the epoch the fraction still counts forward from midnight.
  return whole >= 0 ? whole + fraction : whole - fraction;
}

sys_seconds FromOleDate(OleDate d) {
  const double whole = std::trunc(d);
  const double fraction = std::fabs(d - whole);
  // Rounding can reach 86400: 0.999999 of a day is about 86399.91 seconds, which lands on midnight
  // of the next day.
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

std::optional<OleDate> ParseLocaleDateTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.find(':') != std::string_view::npos &&
      text.find_first_of("-/ ") == std::string_view::npos) {
    const auto secs = ParseTime(text);
    if (!secs) return std::nullopt;
    return *secs / 86400.0;
  }
  const size_t blank = text.find(' ');
  const std::string_view datePart = text.substr(0, blank);
  int timeSecs = 0;
  if (blank != std::string_view::npos) {
    const auto secs = ParseTime(text.substr(blank + 1));
    if (!secs) return std::nullopt;
    timeSecs = *secs;
  }
  // Exactly ten characters make positions 4 and 7 and the substrings below valid.
  if (datePart.size() != 10) return std::nullopt;
  const char sep = datePart[4];
  if ((sep != '-' && sep != '/') || datePart[7] != sep) return std::nullopt;
  const auto y = Digits(datePart.substr(0, 4), 4, 4);
  const auto m = Digits(datePart.substr(5, 2), 2, 2);
  const auto d = Digits(datePart.substr(8, 2), 2, 2);
  if (!y || !m || !d) return std::nullopt;
  // For example, 45296 seconds split into 12, 34 and 56.
  return MakeOleDate(*y, *m, *d, timeSecs / 3600, timeSecs / 60 % 60, timeSecs % 60);
}

}  // namespace zv
