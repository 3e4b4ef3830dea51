// The tool's subcommands, by area. Each one sets `exitCode` when it runs.
#pragma once

#include <CLI/CLI.hpp>

#include "output.h"

namespace zvcli {

// What the command line gave, filled in by CLI11 while it parses; owned by
// main() so that it outlives the parse.
struct CardOptions {
  std::string form = "reply";  // read --as
  std::string room, checkIn, checkOut;
  bool issueTypeFlag = false;
  std::string command;  // issue-data
  std::string request;  // issue-json
};

struct BatchOptions {
  std::string rooms, guest, operatorName = "zomvara", checkIn, checkOut;
  int count = 1;
  bool loss = false;
};

struct ServiceOptions {
  int port = 0;
  BatchOptions batch;
};

struct RoomOptions {
  std::string file = "Darnex.db", room, status = "room_empty";
  int building = 0, floor = 0, roomId = 0, max = -1;
};

struct Options {
  CardOptions card;
  ServiceOptions service;
  RoomOptions db;
};

void AddCardCommands(CLI::App &app, const Output &out, CardOptions &o, int &exitCode);
void AddServiceCommands(CLI::App &app, const Output &out, ServiceOptions &o, int &exitCode);
void AddDbCommands(CLI::App &app, const Output &out, RoomOptions &o, int &exitCode);

// Date-time texts of the command line: yymmddhhnn (the card's own form) or
// "YYYY-MM-DD HH:MM". nullopt for anything else.
struct DateTime {
  int year, month, day, hour, minute;
};
std::optional<DateTime> ParseDateTime(std::string_view text);

}  // namespace zvcli
