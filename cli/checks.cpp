/*
 * Checks dates, stays, rooms, issue commands and texts, and turns dates into their card and JSON
 * forms. A check returns an error text, and an empty one means the value passed, so callers chain
 * checks by returning the first text that isn't empty. CheckIssueCommand builds on the others: it
 * cuts the command at '|', passes dates to CheckDateTime and one-byte numbers to CheckByte, and
 * judges the room text last, once the card type is known. Calls share nothing but regexes compiled
 * on first use.
 */
#include "checks.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/text.h"
#include "output.h"
#include "std_regex.h"
#include "zomvara.h"

namespace zvcli {
namespace {

// Cuts spaces and tabs only. The result is a view into the caller's text, so that text must
// outlive it.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Pieces as the library cuts its texts: an empty last piece is dropped.
std::vector<std::string_view> Split(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  // "a||b" gives "a", "" and "b", while "a|b|" gives just "a" and "b". An empty text gives no
  // pieces at all.
  while (!text.empty()) {
    const size_t at = text.find(delimiter);
    pieces.push_back(text.substr(0, at));
    // The last piece is already stored here. Without the break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// Nine digits at most keep std::stol within a 32-bit long, so it can't throw. Signs, blanks and an
// empty text give nullopt.
std::optional<long> Number(std::string_view text) {
  static const std::regex digits("\\d{1,9}");
  const std::string s(text);
  if (!std::regex_match(s, digits)) return std::nullopt;
  return std::stol(s);
}

// ok() knows month lengths and leap years: 2023-02-29 fails, 2024-02-29 passes. Hour and minute
// need no lower bound, since they are parsed from bare digits.
bool RealDate(const DateTime &t) {
  using namespace std::chrono;
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day)}};
  return ymd.ok() && t.hour <= 23 && t.minute <= 59;
}

// Refuses just a number above 255: "300" gives an error, while an empty or non-numeric piece
// passes.
std::string CheckByte(std::string_view what, std::string_view piece) {
  const auto n = Number(Trim(piece));
  if (n && *n > 255)
    return Format(Tr("%.*s %ld is outside 0-255"), int(what.size()), what.data(), *n);
  return {};
}

}  // namespace

std::string CheckDateTime(std::string_view field, std::string_view text, DateTime &t) {
  static const std::regex card("(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})"),
      iso("(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2})");
  // The groups in `m` point into this copy, so it has to live as long as they are read.
  const std::string s(text);
  std::smatch m;
  const int field_size = static_cast<int>(field.size());
  if (std::regex_match(s, m, card)) {
    // 2405011430 becomes 2024-05-01 14:30. `t` is filled before the checks below, so after an
    // error it may hold an impossible date.
    t = {2000 + std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
         std::stoi(m[5])};
  } else if (std::regex_match(s, m, iso)) {
    t = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
  } else {
    return Format(Tr("%.*s '%s' is not a date and time: give yymmddhhnn or \"YYYY-MM-DD HH:MM\""),
                  field_size, field.data(), s.c_str());
  }
  // Only the ISO form can fail here, because the card form adds 0-99 to 2000.
  if (t.year < 2000 || t.year > 2099)
    return Format(Tr("%.*s '%s': a card holds the years 2000-2099 only"), field_size, field.data(),
                  s.c_str());
  if (!RealDate(t))
    return Format(Tr("%.*s '%s' is not a real date and time"), field_size, field.data(), s.c_str());
  return {};
}

std::string CheckStay(const DateTime &in, const DateTime &out, bool allowPast) {
  // Members compare in declaration order, year down to minute. Equal times are refused too.
  if (allowPast || in < out) return {};
  return Format(Tr("check-out %s is not after check-in %s (--allow-past accepts it)"),
                IsoDate(out).c_str(), IsoDate(in).c_str());
}

std::string CheckRoom(std::string_view text, RoomParts &out) {
  static const std::regex digits("(\\d{3})(\\d{3})(\\d{3})"),
      pieces("(\\d{1,3})-(\\d{1,3})-(\\d{1,3})");
  const std::string s(text);
  std::smatch m;
  // Whichever pattern matches leaves its three groups in `m`, so the loop below serves both:
  // "001002003" and "1-2-3" each give 1, 2, 3.
  if (!std::regex_match(s, m, digits) && !std::regex_match(s, m, pieces)) {
    return Format(
        Tr("room '%s' is not a room: give building-floor-room (1-2-3) or 9 digits (001002003)"),
        s.c_str());
  }
  const char *names[] = {Tr("building"), Tr("floor"), Tr("room")};
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = std::stoi(m[i + 1]);
    if (parts[i] > 255)
      return Format(Tr("room '%s': %s %d is outside 0-255"), s.c_str(), names[i], parts[i]);
  }
  // Written only once all three parts have passed, so a refused room leaves `out` as it was.
  out = {parts[0], parts[1], parts[2]};
  return {};
}

std::string CheckIssueCommand(std::string_view command) {
  long type = -1;
  // Kept until the loop ends, because R may come before T and its meaning depends on the type.
  std::string_view room;
  for (std::string_view field : Split(command, '|')) {
    if (field.empty()) continue;
    // The cast matters: std::toupper is undefined for a negative char. Lower-case tags count as
    // upper-case ones.
    const char tag = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
    std::string_view value = Trim(field);
    if (!value.empty()) value.remove_prefix(1);
    const std::string v(value);
    switch (tag) {
      case 'T': {
        const auto n = Number(value);
        if (!n || *n >= ZV_CARD_TYPE_COUNT)
          return Format(Tr("card type T'%s' is not one of 0-17"), v.c_str());
        // Image byte 1 keeps four bits of the type: a 16 or 17 would read
        // back as 0 or 1, a card that means something else.
        if (*n >= 16)
          return Format(Tr("card type T%s cannot be told apart on a card (it would read back as "
                           "type %ld): only types 0-15 can be issued here"),
                        v.c_str(), *n - 16);
        type = *n;
        break;
      }
      case 'R':
        room = value;
        break;
      case 'S':
        if (auto e = CheckByte(Tr("sub-room"), value); !e.empty()) return e;
        break;
      case 'D':
      case 'O': {
        const char *name = tag == 'D' ? Tr("check-in D") : Tr("check-out O");
        static const std::regex card("\\d{10}");
        DateTime t;
        // CheckDateTime would also take the ISO form, so this test limits the command to the card
        // form.
        if (!std::regex_match(v, card))
          return Format(Tr("%s '%s' is not a date text of 10 digits yymmddhhnn"), name, v.c_str());
        if (auto e = CheckDateTime(name, v, t); !e.empty()) return e;
        break;
      }
      default:
        break;
    }
  }
  // For these types R holds a single number, not building-floor-room.
  if (type == ZV_CARD_CLEANER || type == ZV_CARD_CLEANER_TIME)
    return CheckByte(Tr("cleaner"), room);
  if (type == ZV_CARD_GUEST || type == ZV_CARD_FLOOR || type == ZV_CARD_BUILDING ||
      type == ZV_CARD_TIME_SEGMENT || type == ZV_CARD_ROOM_CLEANER) {
    const char *names[] = {Tr("building"), Tr("floor"), Tr("room")};
    const auto pieces = Split(room, '-');
    // Missing pieces are accepted and those after the third are not looked at. "1-300-2" fails on
    // the floor.
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
      if (auto e = CheckByte(names[i], pieces[i]); !e.empty())
        return Format(Tr("room R'%s': %s"), std::string(room).c_str(), e.c_str());
    }
  }
  return {};
}

std::string CheckGbkText(std::string_view field, std::string_view utf8) {
  const auto bad = zv::CharactersOutsideGbk(utf8);
  if (bad.empty()) return {};
  std::string list;
  for (const auto &c : bad) list += (list.empty() ? "" : " ") + c;
  return Format(Tr("%.*s '%.*s' has characters that code page 936 (GBK) cannot hold: %s"),
                int(field.size()), field.data(), int(utf8.size()), utf8.data(), list.c_str());
}

std::string CardDate(const DateTime &t) {
  // The century is dropped, so only years 2000-2099 survive the way back through IsoOfCardDate.
  return Format("%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute);
}

std::string IsoDate(const DateTime &t) {
  return Format("%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
}

std::string IsoOfCardDate(std::string_view text) {
  static const std::regex card("\\d{10}");
  const std::string s(text);
  // Tests the shape alone, not the calendar: 2413990000 becomes 2024-13-99T00:00.
  if (!std::regex_match(s, card)) return s;
  return "20" + s.substr(0, 2) + "-" + s.substr(2, 2) + "-" + s.substr(4, 2) + "T" +
         s.substr(6, 2) + ":" + s.substr(8, 2);
}

}  // namespace zvcli
