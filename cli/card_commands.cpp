// Card work: read in every form, issue, cancel, lock records, site key.
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "platform/encoding.h"
#include "std_regex.h"
#include "zomvara.h"

namespace zvcli {
namespace {

// A link held for the link-holding exports, closed on every path. Opened
// with OpenPort rather than pbOpenPort: it reloads the settings and loads
// the card sector's keys into the encoder, which may have none yet.
class HeldLink {
 public:
  HeldLink() : code_(OpenPort()) {}
  ~HeldLink() { ClosePort(); }
  HeldLink(const HeldLink &) = delete;
  HeldLink &operator=(const HeldLink &) = delete;
  int code() const { return code_; }

 private:
  int code_;
};

// Fields of a room-and-times text (building, floor and room as 3 digits
// each, then check-in and check-out as yymmddhhnn).
Json RoomAndTimesFields(const std::string &text) {
  Json fields;
  fields["room_and_times"] = text;
  if (text.size() != 29) return fields;
  auto date = [&](size_t at) {
    return "20" + text.substr(at, 2) + "-" + text.substr(at + 2, 2) + "-" + text.substr(at + 4, 2) +
           " " + text.substr(at + 6, 2) + ":" + text.substr(at + 8, 2);
  };
  fields["building"] = std::stoi(text.substr(0, 3));
  fields["floor"] = std::stoi(text.substr(3, 3));
  fields["room"] = std::stoi(text.substr(6, 3));
  fields["check_in"] = date(9);
  fields["check_out"] = date(19);
  return fields;
}

// The [info] section of GetCardInfo.ini, as the library just wrote it.
Json CardInfoFile() {
  Json fields;
  std::ifstream in("GetCardInfo.ini");
  std::string line;
  bool inInfo = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inInfo = line == "[info]";
    } else if (const size_t eq = line.find('='); inInfo && eq != std::string::npos) {
      fields[line.substr(0, eq)] = FromGb(line.substr(eq + 1));
    }
  }
  return fields;
}

std::string Utf8OfWide(const char16_t *w) {
  if (w == nullptr) return {};
  return FromGb(zv::platform::Utf16ToGb2312(std::u16string_view(w)));
}

int Read(const Output &out, const std::string &form) {
  if (form == "reply") {
    char16_t *reply = nullptr;
    const int code = ReadCard(&reply);
    Json fields;
    if (reply) fields["reply"] = Utf8OfWide(reply);
    zv_FreeWideString(reply);
    return Emit(out, "read", code, fields);
  }
  if (form == "number") {
    int64_t number = 0;
    const int code = Get_CardNum(&number);
    return Emit(out, "read", code, code == 0 ? Json{{"card_number", number}} : Json::object());
  }
  if (form == "info") {
    const int code = GetCardInfo();
    return Emit(out, "read", code, code == 0 ? CardInfoFile() : Json::object());
  }
  HeldLink link;
  if (link.code() != 0) return Emit(out, "read", link.code(), Json::object());
  if (form == "room") {
    std::array<char, 64> room{}, number{};
    const int code = pbReadCard(room.data(), number.data());
    Json fields = code == 0 ? RoomAndTimesFields(room.data()) : Json::object();
    if (number[0]) fields["card_number_hex"] = number.data();
    return Emit(out, "read", code, fields);
  }
  if (form == "summary") {
    std::array<char, 128> summary{};
    const int code = ReadData(summary.data());
    return Emit(out, "read", code, code == 0 ? Json{{"summary", summary.data()}} : Json::object());
  }
  std::array<char, 32> number{};
  const int code = GetCardNo(number.data());
  return Emit(out, "read", code, Json{{"card_number_hex", number.data()}});
}

// Room "001002003" or "1-2-3" as the 9 digits of a room-and-times text.
std::optional<std::string> RoomDigits(const std::string &room) {
  static const std::regex digits("\\d{9}"), pieces("(\\d{1,3})-(\\d{1,3})-(\\d{1,3})");
  if (std::regex_match(room, digits)) return room;
  std::smatch m;
  if (!std::regex_match(room, m, pieces)) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%03d%03d%03d", std::stoi(m[1]), std::stoi(m[2]),
                std::stoi(m[3]));
  return std::string(text, 9);
}

std::string CardDate(const DateTime &t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour,
                t.minute);
  return text;
}

int Issue(const Output &out, const std::string &room, const std::string &checkIn,
          const std::string &checkOut, bool flag) {
  const auto digits = RoomDigits(room);
  const auto in = ParseDateTime(checkIn), outTime = ParseDateTime(checkOut);
  if (!digits || !in || !outTime) {
    return Emit(out, "issue", 10, Json::object(),
                "Give the room as 9 digits (001002003) or building-floor-room (1-2-3), and the "
                "times as yymmddhhnn or \"YYYY-MM-DD HH:MM\" of the years 2000-2099.");
  }
  const std::string text = *digits + CardDate(*in) + CardDate(*outTime);
  HeldLink link;
  if (link.code() != 0) return Emit(out, "issue", link.code(), Json::object());
  const int code = IssueCard2(text.c_str(), flag ? 1 : 0);
  return Emit(out, "issue", code, RoomAndTimesFields(text));
}

int IssueCommand(const Output &out, const std::string &command) {
  HeldLink link;
  if (link.code() != 0) return Emit(out, "issue-data", link.code(), Json::object());
  std::array<char, 32> number{};
  const int code = IssueData(ToGb(command).c_str(), number.data());
  return Emit(out, "issue-data", code, Json{{"card_number_hex", number.data()}});
}

int IssueJson(const Output &out, const std::string &request) {
  const std::string gb = ToGb(request);
  const std::u16string wide = zv::platform::Gb2312ToUtf16(gb);
  char16_t *number = nullptr, *data = nullptr;
  const int code = IssueCard(wide.c_str(), &number, &data);
  Json fields;
  if (number) fields["card_number"] = Utf8OfWide(number);
  if (data) fields["card_data_hex"] = Utf8OfWide(data);
  zv_FreeWideString(number);
  zv_FreeWideString(data);
  return Emit(out, "issue-json", code, fields);
}

// Draws the record walk on a terminal: the walk pauses 200 ms a block.
void DrawProgress(int32_t kind, int32_t current, int32_t total, void *) {
  if (!isatty(STDERR_FILENO) || total <= 0) return;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(static_cast<int64_t>(current) * kWidth / total);
  std::fprintf(stderr, "\r%s %3d/%-3d [%s%s]", kind == 1 ? "block" : "card ", current, total,
               std::string(static_cast<size_t>(filled), '#').c_str(),
               std::string(static_cast<size_t>(kWidth - filled), '.').c_str());
  if (current >= total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

int Records(const Output &out) {
  HeldLink link;
  if (link.code() != 0) return Emit(out, "records", link.code(), Json::object());
  std::string buffer(4241, '\0');
  zv_SetProgressCallback(DrawProgress, nullptr);
  const int code = ReadRecord(buffer.data());
  zv_SetProgressCallback(nullptr, nullptr);
  if (isatty(STDERR_FILENO)) std::fputc('\n', stderr);
  buffer.resize(std::strlen(buffer.c_str()));
  Json records = Json::array();
  for (size_t at = 0; at + 20 <= buffer.size(); at += 20) {
    const std::string hex = buffer.substr(at, 20);
    auto byte = [&](int n) {
      return std::stoi(hex.substr(static_cast<size_t>(2 * (n - 1)), 2), nullptr, 16);
    };
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + byte(5), byte(6),
                  byte(7), byte(8), byte(9), byte(10));
    records.push_back({{"record", hex}, {"time", when}});
  }
  return Emit(out, "records", code, Json{{"count", records.size()}, {"records", records}});
}

template <typename Export>
int OnLink(const Output &out, const char *command, Export run) {
  HeldLink link;
  if (link.code() != 0) return Emit(out, command, link.code(), Json::object());
  return Emit(out, command, run(), Json::object());
}

}  // namespace

std::optional<DateTime> ParseDateTime(std::string_view text) {
  static const std::regex card("(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})"),
      iso("(\\d{4})-(\\d{2})-(\\d{2})[ T](\\d{2}):(\\d{2})");
  std::cmatch m;
  DateTime t{};
  const std::string s(text);
  if (std::regex_match(s.c_str(), m, card)) {
    t = {2000 + std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
         std::stoi(m[5])};
  } else if (std::regex_match(s.c_str(), m, iso)) {
    t = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{t.year}, month{static_cast<unsigned>(t.month)},
                           day{static_cast<unsigned>(t.day)}};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59) return std::nullopt;
  return t;
}

void AddCardCommands(CLI::App &app, const Output &out, CardOptions &o, int &exitCode) {
  auto *read = app.add_subcommand("read", "Read the card on the encoder");
  read->add_option("--as", o.form,
                   "What to show: reply (the read reply), room (room and times), summary (the card "
                   "summary), serial (serial number, hexadecimal), number (serial number, "
                   "decimal), info (GetCardInfo.ini)")
      ->check(CLI::IsMember({"reply", "room", "summary", "serial", "number", "info"}));
  read->callback([&] { exitCode = Read(out, o.form); });

  auto *issue = app.add_subcommand("issue", "Issue a guest card on a blank card (or one of ours)");
  issue->add_option("room", o.room, "Room: 9 digits (001002003) or building-floor-room (1-2-3)")
      ->required();
  issue->add_option("check-in", o.checkIn, "Check-in: yymmddhhnn or \"YYYY-MM-DD HH:MM\"")
      ->required();
  issue->add_option("check-out", o.checkOut, "Check-out, as check-in")->required();
  issue->add_flag("--issue-type", o.issueTypeFlag,
                  "Set the issue-type flag (bit 7 of the status byte)");
  issue->callback([&] { exitCode = Issue(out, o.room, o.checkIn, o.checkOut, o.issueTypeFlag); });

  auto *issueData =
      app.add_subcommand("issue-data",
                         "Issue any card type on a blank card from an issue command, e.g. "
                         "\"T0|R1-2-3|D2405061200|O2405071200\"");
  issueData
      ->add_option("command", o.command, "The issue command: fields T, R, S, D, O, L joined by |")
      ->required();
  issueData->callback([&] { exitCode = IssueCommand(out, o.command); });

  auto *issueJson = app.add_subcommand(
      "issue-json", "Issue from a JSON issue request (category 2 builds the image only)");
  issueJson
      ->add_option("request", o.request, "The JSON request: [{\"amount\":1,\"category\":1,...}]")
      ->required();
  issueJson->callback([&] { exitCode = IssueJson(out, o.request); });

  app.add_subcommand("cancel", "Erase (cancel) a card of this installation")->callback([&] {
    exitCode = Emit(out, "cancel", CancelCard(), Json::object());
  });
  app.add_subcommand("records", "Read the lock records of a data card (about 0.2 s a block)")
      ->callback([&] { exitCode = Records(out); });
  app.add_subcommand("restore", "Restore the site key from a site-key card (type 12)")
      ->callback([&] { exitCode = OnLink(out, "restore", [] { return Restore(); }); });
  app.add_subcommand("beep", "Sound the encoder's buzzer")->callback([&] {
    exitCode = OnLink(out, "beep", [] { return beep() ? 0 : 4; });
  });
  app.add_subcommand("collect", "Start the lock-data collector Quarvel.exe beside this program")
      ->callback([&] { exitCode = Emit(out, "collect", ReadLock(), Json::object()); });
}

}  // namespace zvcli
