// What the tool checks before a value reaches the library: the card holds
// room parts of one byte, the years 2000-2099 and real dates, and the
// register's texts in code page 936. Each check gives an error text that
// names the field, or an empty text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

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

// A check-out that is past already (by this computer's clock) gives a card
// that no lock opens for; `field` names it in the error.
std::string CheckNotPast(std::string_view field, const DateTime &checkOut, bool allowPast);

// An issue command of IssueData: the card type, the room text, the dates,
// and a check-out that is not past unless `allowPast`.
std::string CheckIssueCommand(std::string_view command, bool allowPast);

// Names the characters of a UTF-8 text that code page 936 cannot hold.
std::string CheckGbkText(std::string_view field, std::string_view utf8);

// sys.ini as the library reads it, before any card work: a missing file or
// a value the library replaces by its default is warned about; a file that
// is no regular file, a value that leaves no usable port or sector, or a
// load that failed (`loadError`, reason 0 for none) stops the command with
// the returned failure: 66 or 10.
std::optional<Failure> CheckSysIni(const std::filesystem::path &file, const LastError &loadError);

// yymmddhhnn of a date-time, and YYYY-MM-DDTHH:MM (the JSON form).
std::string CardDate(const DateTime &t);
std::string IsoDate(const DateTime &t);
// A yymmddhhnn text as YYYY-MM-DDTHH:MM; the text itself when it is not one.
std::string IsoOfCardDate(std::string_view text);

}  // namespace zvcli
