// Date-times as OLE Automation dates (days since 30 December 1899, the
// fraction the time of day), the form in which they cross the library's
// boundary, built on the standard calendar types.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zv {

using OleDate = double;

struct DateTimeParts {
  std::chrono::year_month_day date{};
  int hour = 0, minute = 0, second = 0;
};

// nullopt when the date does not exist or the time is out of range.
std::optional<OleDate> MakeOleDate(int year, int month, int day, int hour, int minute, int second);
OleDate ToOleDate(std::chrono::sys_seconds t);
// Rounded to the nearest second, as the date-time's parts are whole seconds.
std::chrono::sys_seconds FromOleDate(OleDate d);
DateTimeParts SplitOleDate(OleDate d);

// True for a number inside the range of OLE Automation dates, 1 January 100
// to 31 December 9999; outside it, or not a number at all, a value is no
// date-time.
bool IsOleDate(OleDate d);

// The last day a card's date may have in `month` as the encoders check it:
// 30 in February, April, June, September and November, else 31.
int CardMonthLength(int month);

// The forms a date-time text may take: "YYYY-MM-DD", then optionally a
// separator and "HH:MM" and ":SS".
struct DateTextForm {
  std::string_view dateSeparators;  // between year, month and day (the same twice)
  std::string_view timeSeparators;  // between the date and the time
  bool shortHour = false;           // the hour may have one digit
  bool timeAlone = false;           // a time alone gives that time of the zero date
  bool fraction = false;            // ".fff" after the seconds (dropped)
};

// The system's locale format: "H:MM", "H:MM:SS", or "YYYY-MM-DD" /
// "YYYY/MM/DD" optionally followed by a blank and such a time.
inline constexpr DateTextForm kLocaleDateText{"-/", " ", true, true, false};
// The register's stored form: "YYYY-MM-DD", then optionally " HH:MM" or
// "THH:MM", ":SS" and ".fff".
inline constexpr DateTextForm kStoredDateText{"-", " T", false, false, true};

std::optional<OleDate> ParseDateTime(std::string_view text, const DateTextForm &form);
inline std::optional<OleDate> ParseLocaleDateTime(std::string_view text) {
  return ParseDateTime(text, kLocaleDateText);
}

}  // namespace zv
