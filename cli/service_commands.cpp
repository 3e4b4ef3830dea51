// The socket service and batch issuing.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "checks.h"
#include "commands.h"
#include "common/date.h"
#include "platform/stop_request.h"
#include "zomvara.h"

namespace zvcli {
namespace {

// -v: each request and its reply, on standard error.
void LogRequest(const char *request, const char *reply, void *) {
  // Dumping as JSON strings escapes line breaks and control characters, so a request and its reply
  // stay on one log line.
  std::cerr << Format(Tr("request %s -> %s"), Json(std::string(request)).dump().c_str(),
                      Json(std::string(reply)).dump().c_str())
            << std::endl;
}

int Serve(const Output &out, const ServiceOptions &o) {
  initconnect();
  if (!o.address.empty()) zv_SetSocketAddress(o.address.c_str());
  if (o.verbose) zv_SetSocketLog(LogRequest, nullptr);
  // Before the service thread starts, so that the requests reach this thread.
  const StopRequest stop;
  const int code = StarStocket(o.port);
  if (code != 0) {
    // The service's one failure code is 5, which names no card here.
    Failure f;
    f.code = code;
    f.detail = LibraryLastError();
    f.error = f.detail.reason == ZV_REASON_PORT_BUSY
                  ? Tr("the socket service could not start: the encoder's serial port is in use")
              : f.detail.reason == ZV_REASON_SERVICE
                  ? Tr("the socket service could not start: its TCP port cannot be used")
                  : Tr("the socket service could not start");
    f.message = f.error;
    f.hint = f.detail.reason == ZV_REASON_PORT_BUSY
                 ? ReasonHint(code, f.detail.reason)
                 : Tr("Check that the TCP port is free, that no link is open, and that the "
                      "encoder's serial device is there (the service opens the link at start).");
    return Fail(out, "serve", f);
  }
  NoteNewSiteKey();
  const int32_t listening = zv_GetSocketPort();
  std::string address(64, '\0');
  address.resize(static_cast<size_t>(std::max(zv_GetSocketAddress(address.data(), 64), 1) - 1));
  // An IPv6 address is bracketed before its port.
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
      std::to_string(listening);
  if (out.json) {
    Json first = Head("serve", 0);
    first["listening"] = where;
    first["address"] = address;
    first["port"] = listening;
    std::cout << first.dump() << std::endl;
  } else {
    std::cerr << Format(Tr("listening on %s; Ctrl-C stops"), where.c_str()) << std::endl;
  }
  stop.Wait();
  const int stopped = StopStocket();
  ClosePort();
  if (stopped != 0) {
    // The one JSON object was the first line: the failure is told on standard error only.
    Output text = out;
    text.json = false;
    return Emit(text, "serve", stopped, Json::object(), Tr("the service did not stop cleanly"));
  }
  return 0;
}

// A date-time the checks have passed as real.
double OleDate(const DateTime &t) {
  // Seconds are always 0. The fallback 0 is itself a valid OLE date, 30 December 1899, so the
  // caller must have checked t first.
  return zv::MakeOleDate(t.year, t.month, t.day, t.hour, t.minute, 0).value_or(0);
}

// A length byte and the GB2312 characters: the batch exports' text form.
std::basic_string<unsigned char> ShortText(const std::string &utf8) {
  // "ABC" becomes the bytes 3, 'A', 'B', 'C'. One byte holds the length, so the converted text may
  // have at most 255 bytes; Batch refuses longer ones before it calls this.
  const std::string gb = ToGb(utf8);
  std::basic_string<unsigned char> text(1, static_cast<unsigned char>(gb.size()));
  text.append(gb.begin(), gb.end());
  return text;
}

// For one room the text is taken whole, commas and blanks included. Otherwise it is split at
// commas and trimmed: "101, 102" gives "101" and "102". "101,,102" keeps an empty entry in the
// middle, which CheckRegister refuses, while a comma at the very end adds none.
std::vector<std::string> RoomList(const std::string &rooms, bool oneRoom) {
  std::vector<std::string> list;
  if (oneRoom) return {rooms};
  std::string rest = rooms;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string entry = rest.substr(0, comma);
    // For an entry of blanks alone the search finds nothing and this erases all of it; the next
    // line then works on an empty string, where npos + 1 is 0.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    list.push_back(entry);
    if (comma == std::string::npos) break;
    rest.erase(0, comma + 1);
  }
  return list;
}

// Rows the register gives for a select, through the library's own reader of
// the register; nullopt when the register cannot be used.
std::optional<int> RegisterRows(const std::string &select) {
  int32_t rows = 0;
  if (Sql_link(ToGb(select).c_str(), &rows) != 1) return std::nullopt;
  return rows;
}

// An SQL string literal: a quote inside the text is doubled, so O'Neil becomes 'O''Neil' and
// cannot end the literal early.
std::string Quoted(const std::string &text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The register must hold every room of the batch; otherwise nothing is
// written (MoreCard would end at the first card, MoreRoom skip the room).
int CheckRegister(const Output &out, const char *command, const std::vector<std::string> &rooms) {
  // The register's own checks keep building, floor and room id to 0-255.
  std::vector<std::string> missing;
  for (const std::string &room : rooms) {
    if (room.empty()) return Refuse(out, command, Tr("the room list has an empty entry"));
    const auto found = RegisterRows("select * from room where room_no = " + Quoted(room));
    if (!found) {
      Failure f;
      f.code = kExitNoInput;
      f.detail = LibraryLastError();
      f.error = Tr("the register cannot be used: no card was written");
#ifdef _WIN32
      // This build has no db commands, and its register is reached by ODBC.
      f.hint =
          Tr("Name the register's ODBC connection in [register] connection= of sys.ini (or run "
             "in the folder that holds Darnex.mdb); the Linux build of zomvara makes and fills "
             "a register ('zomvara db create', 'zomvara db add-room').");
#else
      f.hint =
          Tr("Make a register with 'zomvara db create' and add the rooms with 'zomvara db "
             "add-room' (or run in the folder that holds Darnex.db).");
#endif
      return Fail(out, command, f);
    }
    if (*found == 0) missing.push_back(room);
  }
  auto join = [](const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  if (!missing.empty())
    return Refuse(out, command, Format(Tr("rooms not in the register: %s"), join(missing).c_str()),
                  Tr("Add them with 'zomvara db add-room' ('zomvara db rooms' lists the rooms)."));
  return 0;
}

int Batch(const Output &out, const BatchOptions &o, bool oneRoom) {
  const char *command = oneRoom ? "batch-card" : "batch-rooms";
  DateTime in, outTime;
  for (const std::string &error :
       {CheckDateTime(Tr("check-in"), o.checkIn, in),
        CheckDateTime(Tr("check-out"), o.checkOut, outTime), CheckGbkText(Tr("guest"), o.guest),
        CheckGbkText(Tr("operator"), o.operatorName)}) {
    if (!error.empty()) return Refuse(out, command, error);
  }
  if (auto error = CheckStay(in, outTime, o.allowPast); !error.empty())
    return Refuse(out, command, error);
  for (const auto &[name, text] :
       {std::pair{Tr("guest"), &o.guest}, std::pair{Tr("operator"), &o.operatorName},
        std::pair{Tr("room list"), &o.rooms}}) {
    if (ToGb(*text).size() > 255)
      return Refuse(out, command, Format(Tr("%s is longer than 255 bytes"), name));
  }
  const std::vector<std::string> rooms = RoomList(o.rooms, oneRoom);
  if (const int code = CheckRegister(out, command, rooms); code != 0) return code;

  const auto roomText = ShortText(o.rooms), guest = ShortText(o.guest),
             op = ShortText(o.operatorName);
  int expected = o.count;
  int written;
  if (oneRoom) {
    written = MoreCard(roomText.c_str(), guest.c_str(), op.c_str(), o.loss ? 1 : 0,
                       static_cast<uint8_t>(o.count), OleDate(in), OleDate(outTime));
  } else {
    expected = static_cast<int>(rooms.size());
    written = MoreRoom(roomText.c_str(), guest.c_str(), op.c_str(), o.loss ? 1 : 0, OleDate(in),
                       OleDate(outTime));
    // MoreRoom answers with its failure code when the open or the batch failed.
    if (written > expected) written = 0;
  }
  const Json fields{{"written", written}, {"asked", expected}};
  if (written == expected) return Succeed(out, command, fields);
  Failure f;
  f.code = 10;
  f.fields = fields;
  f.detail = LibraryLastError();
  f.error = Format(Tr("%d of %d cards were written"), written, expected);
  f.hint = f.detail.reason == ZV_REASON_CARD_LEFT
               ? ReasonHint(f.code, f.detail.reason)
               : Tr("See the messages above: a card that could not be read or written was "
                    "skipped. Check that the encoder answers and that a card lay on it at each "
                    "prompt.");
  return Fail(out, command, f);
}

void DrawBatchProgress(int32_t, int32_t current, int32_t total, void *) {
  std::cerr << Format(Tr("card %d of %d done"), current, total) << "\n";
}

}  // namespace

// The callbacks run when the command line is parsed, after this function has returned. They hold
// references, so out, o and exitCode must outlive the parsing.
void AddServiceCommands(CLI::App &app, const Output &out, ServiceOptions &o, int &exitCode) {
  auto *serve = app.add_subcommand("serve", Tr("Run the socket service until Ctrl-C"));
  serve->add_option("--port", o.port, Tr("TCP port (0: any free port)"))
      ->check(CLI::Range(0, 65535))
      ->required();
  serve->add_option("--address", o.address,
                    Tr("The IP address to listen on (default: sys.ini's [socket] address, else "
                       "every IPv4 address)"));
  serve->add_flag("-v,--verbose", o.verbose,
                  Tr("Log each request and its reply on standard error"));
  serve->callback([&] { exitCode = Serve(out, o); });

  // Both batch commands fill this one object; the flag passed to Batch tells whether rooms holds a
  // single room or a list.
  BatchOptions &batch = o.batch;
  auto common = [&](CLI::App *sub) {
    sub->add_option("--guest", batch.guest, Tr("Guest name for the register"))->required();
    sub->add_option("--operator", batch.operatorName, Tr("Operator name for the register"));
    sub->add_option("--check-in", batch.checkIn, Tr("yymmddhhnn or \"YYYY-MM-DD HH:MM\""))
        ->required();
    sub->add_option("--check-out", batch.checkOut, Tr("as --check-in; after check-in"))->required();
    sub->add_flag("--loss", batch.loss, Tr("The cards replace lost ones"));
    sub->add_flag("--allow-past", batch.allowPast,
                  Tr("Accept a check-out at or before the check-in"));
  };
  auto *card = app.add_subcommand("batch-card",
                                  Tr("Issue several guest cards for one room, with the register"));
  card->add_option("--room", batch.rooms, Tr("Room number, as in the register"))->required();
  card->add_option("--count", batch.count, Tr("Cards to write"))->check(CLI::Range(0, 255));
  common(card);
  card->callback([&] {
    // Set before Batch, so that progress is shown from the first card on.
    zv_SetProgressCallback(DrawBatchProgress, nullptr);
    exitCode = Batch(out, batch, true);
  });
  auto *rooms =
      app.add_subcommand("batch-rooms", Tr("Issue one guest card for each room of a list"));
  rooms->add_option("--rooms", batch.rooms, Tr("Room numbers separated by commas"))->required();
  common(rooms);
  rooms->callback([&] {
    zv_SetProgressCallback(DrawBatchProgress, nullptr);
    exitCode = Batch(out, batch, false);
  });
}

}  // namespace zvcli
