// What the tool checks before a value reaches the library: the card holds
// room parts of one byte, the years 2000-2099 and real dates, and the
// register's texts in code page 936. Each check gives an error text that
// names the field, or an empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvcli {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  auto operator<=>(const DateTime &) const = default;
};

// yymmddhhnn (the card's own form) or "YYYY-MM-DD HH:MM" (also with a T).
// `field` names the value in the error.
std::string CheckDateTime(std::string_view field, std::string_view text, DateTime &out);
// The check-out must come after the check-in unless the card is meant to be
// expired already.
std::string CheckStay(const DateTime &in, const DateTime &out, bool allowPast);

struct RoomParts {
  int building = 0, floor = 0, room = 0;
};
// "1-2-3" or 9 digits "001002003".
std::string CheckRoom(std::string_view text, RoomParts &out);

// An issue command of IssueData: the card type, the room text, the dates.
std::string CheckIssueCommand(std::string_view command);

// Names the characters of a UTF-8 text that code page 936 cannot hold.
std::string CheckGbkText(std::string_view field, std::string_view utf8);

// yymmddhhnn of a date-time, and YYYY-MM-DDTHH:MM (the JSON form).
std::string CardDate(const DateTime &t);
std::string IsoDate(const DateTime &t);
// A yymmddhhnn text as YYYY-MM-DDTHH:MM; the text itself when it is not one.
std::string IsoOfCardDate(std::string_view text);

}  // namespace zvcli
