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

// A date-time text in the system's locale format: "H:MM", "H:MM:SS", or
// "YYYY-MM-DD" / "YYYY/MM/DD" optionally followed by a blank and such a
// time. A time alone gives that time of the zero date.
std::optional<OleDate> ParseLocaleDateTime(std::string_view text);

}  // namespace zv
