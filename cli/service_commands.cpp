// The socket service and batch issuing.
#include <chrono>
#include <iostream>

#include "commands.h"
#include "stop_request.h"
#include "zomvara.h"

namespace zvcli {
namespace {

int Serve(const Output &out, int port) {
  initconnect();
  // Before the service thread starts, so that the requests reach this thread.
  const StopRequest stop;
  const int code = StarStocket(port);
  if (code != 0) {
    return Emit(out, "serve", code, Json::object(),
                "Check that the TCP port is free, that no link is open, and that the encoder's "
                "serial device is there (the service opens the link at start).",
                "the socket service could not start");
  }
  const int32_t listening = zv_GetSocketPort();
  if (!out.json) std::cerr << "serving on port " << listening << "; Ctrl-C stops\n";
  stop.Wait();
  const int stopped = StopStocket();
  ClosePort();
  return Emit(out, "serve", stopped, Json{{"port", listening}});
}

std::optional<double> OleDate(const std::string &text) {
  const auto t = ParseDateTime(text);
  if (!t) return std::nullopt;
  using namespace std::chrono;
  const sys_days day = year{t->year} / t->month / t->day;
  const sys_days epoch = year{1899} / December / 30;
  return static_cast<double>((day - epoch).count()) + (t->hour * 60 + t->minute) / 1440.0;
}

// A length byte and the GB2312 characters: the batch exports' text form.
std::optional<std::basic_string<unsigned char>> ShortText(const std::string &utf8) {
  const std::string gb = ToGb(utf8);
  if (gb.size() > 255) return std::nullopt;
  std::basic_string<unsigned char> text(1, static_cast<unsigned char>(gb.size()));
  text.append(gb.begin(), gb.end());
  return text;
}

int Batch(const Output &out, const BatchOptions &o, bool oneRoom) {
  const char *command = oneRoom ? "batch-card" : "batch-rooms";
  const auto in = OleDate(o.checkIn), outTime = OleDate(o.checkOut);
  const auto rooms = ShortText(o.rooms), guest = ShortText(o.guest), op = ShortText(o.operatorName);
  if (!in || !outTime || !rooms || !guest || !op) {
    return Emit(out, command, 10, Json::object(),
                "Give the times as yymmddhhnn or \"YYYY-MM-DD HH:MM\", and texts of at most 255 "
                "bytes.");
  }
  int expected = o.count;
  int written;
  if (oneRoom) {
    written = MoreCard(rooms->c_str(), guest->c_str(), op->c_str(), o.loss ? 1 : 0,
                       static_cast<uint8_t>(o.count), *in, *outTime);
  } else {
    expected = static_cast<int>(std::count(o.rooms.begin(), o.rooms.end(), ',')) + 1;
    written = MoreRoom(rooms->c_str(), guest->c_str(), op->c_str(), o.loss ? 1 : 0, *in, *outTime);
  }
  const int code = written == expected ? 0 : 10;
  return Emit(
      out, command, code, Json{{"written", written}, {"asked", expected}},
      "Fewer cards were written than asked: see the messages above, check that Darnex.db "
      "exists here and holds the rooms ('zomvara db rooms'), and that the encoder answers.");
}

void DrawBatchProgress(int32_t, int32_t current, int32_t total, void *) {
  std::cerr << "card " << current << " of " << total << " done\n";
}

}  // namespace

void AddServiceCommands(CLI::App &app, const Output &out, ServiceOptions &o, int &exitCode) {
  auto *serve = app.add_subcommand("serve", "Run the socket service until Ctrl-C");
  serve->add_option("--port", o.port, "TCP port (0: any free port)")->check(CLI::Range(0, 65535));
  serve->callback([&] { exitCode = Serve(out, o.port); });

  BatchOptions &batch = o.batch;
  auto common = [&](CLI::App *sub) {
    sub->add_option("--guest", batch.guest, "Guest name for the register")->required();
    sub->add_option("--operator", batch.operatorName, "Operator name for the register");
    sub->add_option("--check-in", batch.checkIn, "yymmddhhnn or \"YYYY-MM-DD HH:MM\"")->required();
    sub->add_option("--check-out", batch.checkOut, "as --check-in")->required();
    sub->add_flag("--loss", batch.loss, "The cards replace lost ones");
  };
  auto *card =
      app.add_subcommand("batch-card", "Issue several guest cards for one room, with the register");
  card->add_option("--room", batch.rooms, "Room number, as in the register")->required();
  card->add_option("--count", batch.count, "Cards to write")->check(CLI::Range(0, 255));
  common(card);
  card->callback([&] {
    zv_SetProgressCallback(DrawBatchProgress, nullptr);
    exitCode = Batch(out, batch, true);
  });
  auto *rooms = app.add_subcommand("batch-rooms", "Issue one guest card for each room of a list");
  rooms->add_option("--rooms", batch.rooms, "Room numbers separated by commas")->required();
  common(rooms);
  rooms->callback([&] {
    zv_SetProgressCallback(DrawBatchProgress, nullptr);
    exitCode = Batch(out, batch, false);
  });
}

}  // namespace zvcli
