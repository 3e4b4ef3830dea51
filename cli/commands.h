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
  std::string connection;  // ODBC: a register on a server instead of the file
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

// The db commands on a register reached through ODBC (db_server_commands.cpp).
bool RefusePassword(const Output &out, const char *command, const std::string &connection,
                    int &exitCode);
int CreateOnServer(const Output &out, const std::string &connection);
int AddRoomOnServer(const Output &out, const RoomOptions &o);
int RoomsOnServer(const Output &out, const std::string &connection);

// Date-time texts of the command line: yymmddhhnn (the card's own form) or
// "YYYY-MM-DD HH:MM". nullopt for anything else.
struct DateTime {
  int year, month, day, hour, minute;
};
std::optional<DateTime> ParseDateTime(std::string_view text);

}  // namespace zvcli
