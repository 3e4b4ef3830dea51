#include "checks.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/ini.h"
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

DateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::string CheckNotPast(std::string_view field, const DateTime &checkOut, bool allowPast) {
  const DateTime now = Now();
  if (allowPast || now < checkOut) return {};
  return Format(Tr("%.*s %s is already past (it is %s now): the card would be expired from the "
                   "start (--allow-past accepts it)"),
                static_cast<int>(field.size()), field.data(), IsoDate(checkOut).c_str(),
                IsoDate(now).c_str());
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

std::string CheckIssueCommand(std::string_view command, bool allowPast) {
  long type = -1;
  std::string_view room;
  std::optional<DateTime> checkOut;
  for (std::string_view field : Split(command, '|')) {
    if (field.empty()) continue;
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
        if (!std::regex_match(v, card))
          return Format(Tr("%s '%s' is not a date text of 10 digits yymmddhhnn"), name, v.c_str());
        if (auto e = CheckDateTime(name, v, t); !e.empty()) return e;
        if (tag == 'O') checkOut = t;
        break;
      }
      default:
        break;
    }
  }
  if (type == ZV_CARD_CLEANER || type == ZV_CARD_CLEANER_TIME) {
    if (auto e = CheckByte(Tr("cleaner"), room); !e.empty()) return e;
  }
  if (type == ZV_CARD_GUEST || type == ZV_CARD_FLOOR || type == ZV_CARD_BUILDING ||
      type == ZV_CARD_TIME_SEGMENT || type == ZV_CARD_ROOM_CLEANER) {
    const char *names[] = {Tr("building"), Tr("floor"), Tr("room")};
    const auto pieces = Split(room, '-');
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
      if (auto e = CheckByte(names[i], pieces[i]); !e.empty())
        return Format(Tr("room R'%s': %s"), std::string(room).c_str(), e.c_str());
    }
  }
  // A weekday card's check-out is made from its check-in's weekday, in 2000.
  if (type == ZV_CARD_WEEKDAY || allowPast) return {};
  if (!checkOut)
    return Tr(
        "the issue command has no check-out O: the card would carry the empty date of "
        "1899-12-30 and be expired from the start (give O, or --allow-past)");
  return CheckNotPast(Tr("check-out O"), *checkOut, false);
}

std::string CheckGbkText(std::string_view field, std::string_view utf8) {
  const auto bad = zv::CharactersOutsideGbk(utf8);
  if (bad.empty()) return {};
  std::string list;
  for (const auto &c : bad) list += (list.empty() ? "" : " ") + c;
  return Format(Tr("%.*s '%.*s' has characters that code page 936 (GBK) cannot hold: %s"),
                int(field.size()), field.data(), int(utf8.size()), utf8.data(), list.c_str());
}

namespace {

const char *FileKind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return Tr("a folder");
    case std::filesystem::file_type::fifo:
      return Tr("a FIFO");
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return Tr("a device");
    case std::filesystem::file_type::socket:
      return Tr("a socket");
    default:
      return Tr("not a file");
  }
}

// A port or sector value of [sys]. The library keeps the low 8 bits of a
// number and takes the default for any other text.
struct SysNumber {
  const char *key;
  int fallback, low, high;
  const char *unusable;  // msgid: what the library would be left with
};

}  // namespace

std::optional<Failure> CheckSysIni(const std::filesystem::path &file, const LastError &loadError) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  const std::string name = file.string();
  if (status.type() == fs::file_type::not_found) {
    Note(Format(Tr("warning: %s is missing: the library goes on with its defaults (port COM3, "
                   "sector 11); 'zomvara init' writes one, or -C names the folder that holds it"),
                name.c_str()));
    return std::nullopt;
  }
  Failure f;
  if (status.type() != fs::file_type::regular) {
    f.code = kExitNoInput;
    f.error = Format(Tr("%s is not a regular file but %s: the settings cannot be read"),
                     name.c_str(), FileKind(status.type()));
    f.hint = Tr("Put the installation's sys.ini there ('zomvara init' writes one).");
    return f;
  }
  const auto sys = zv::ProfileText::Parse(zv::ReadProfileBytes(file));
  static constexpr SysNumber kNumbers[] = {{"com", 3, 1, 255, "which names no serial port"},
                                           {"sector", 11, 0, 39, "which no card has"}};
  for (const SysNumber &n : kNumbers) {
    const auto text = sys.Find("sys", n.key);
    if (!text) continue;
    const auto value = zv::ParseProfileInteger(*text);
    if (!value) {
      Note(Format(Tr("warning: %s: %s=%s is not a number: the library uses the default %d "
                     "(allowed: %d-%d)"),
                  name.c_str(), n.key, text->c_str(), n.fallback, n.low, n.high));
      continue;
    }
    if (*value >= n.low && *value <= n.high) continue;
    const int used = *value & 0xFF;
    if (used >= n.low && used <= n.high) {
      Note(Format(Tr("warning: %s: %s=%s is outside %d-%d: the library uses its low 8 bits, %d"),
                  name.c_str(), n.key, text->c_str(), n.low, n.high, used));
      continue;
    }
    f.code = ZV_RC_EXCEPTION;
    f.error = Format(Tr("%s: %s=%s is outside %d-%d: the library would use %d, %s"), name.c_str(),
                     n.key, text->c_str(), n.low, n.high, used, Tr(n.unusable));
    f.hint = Format(Tr("Set %s in section [sys] to a value in %d-%d."), n.key, n.low, n.high);
    return f;
  }
  if (loadError.reason != 0) {
    f.code = ZV_RC_EXCEPTION;
    f.detail = loadError;
    f.error = Tr("the settings could not be loaded completely");
    f.hint =
        Tr("Check 'checkout_time' in sys.ini (a time like 12:00:00) and that ic.ini and "
           "SetCard.ini are readable files.");
    return f;
  }
  return std::nullopt;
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
