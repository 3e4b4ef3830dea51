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
  bool issueTypeFlag = false, allowPast = false, anyCard = false;
  std::string command;  // issue-data
  std::string request;  // issue-json
};

struct BatchOptions {
  std::string rooms, guest, operatorName = "zomvara", checkIn, checkOut;
  int count = 1;
  bool loss = false, allowPast = false;
};

struct ServiceOptions {
  int port = -1;
  std::string address;
  bool verbose = false;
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
void AddInitCommand(CLI::App &app, const Output &out, int &exitCode);
// `zomvara completion bash`: the completion script, made from the commands.
void AddCompletionCommand(CLI::App &app, const Output &out, int &exitCode);

// The db commands on a register reached through ODBC (db_server_commands.cpp).
bool RefusePassword(const Output &out, const char *command, const std::string &connection,
                    int &exitCode);
int CreateOnServer(const Output &out, const std::string &connection);
int AddRoomOnServer(const Output &out, const RoomOptions &o);
int RoomsOnServer(const Output &out, const std::string &connection);
// Prints the rooms of `db rooms` (a table, or JSON).
int ShowRooms(const Output &out, const Json &rooms);

// Makes an empty register from the project's schema; never replaces a file.
// Returns 0 or the exit status, with `error` saying why.
int MakeRegister(const std::string &file, std::string &error);

// A link held for the link-holding exports, closed on every path. Opened
// with OpenPort rather than pbOpenPort: it reloads the settings and loads
// the card sector's keys into the encoder, which may have none yet. A
// failed open is reported for `command`.
class HeldLink {
 public:
  HeldLink(const Output &out, std::string_view command);
  ~HeldLink();
  HeldLink(const HeldLink &) = delete;
  HeldLink &operator=(const HeldLink &) = delete;
  int code() const { return code_; }

 private:
  int code_;
};

// After an open: tells the user when it made a new site key.
void NoteNewSiteKey();

}  // namespace zvcli

namespace zvcli {
// The keys of `read --as summary` for a card summary of ReadData.
Json CardSummaryFields(const std::string &summary);
}  // namespace zvcli
