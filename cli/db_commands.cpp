// The card register Darnex.db: make one, add rooms, list them. The library
// itself only opens a register that exists.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "darnex_schema.h"

namespace zvcli {
namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// Returns a null Db on failure, with `error` filled in. On success `error` is left untouched,
// which MakeRegister relies on.
Db Open(const std::string &file, int flags, std::string &error) {
  sqlite3 *raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and that one needs closing too, so
  // it is wrapped before `rc` is looked at.
  Db db(raw, sqlite3_close);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before reset() closes it.
    error = raw ? sqlite3_errmsg(raw) : "out of memory";
    db.reset();
  } else {
    // Waits up to five seconds for another process's lock before a statement fails as busy.
    sqlite3_busy_timeout(raw, 5000);
  }
  return db;
}

int Fail(const Output &out, const char *command, const std::string &what, int code) {
  Failure f;
  f.code = code;
  f.error = what;
  f.hint = kNoHint;
  // Qualified to reach the shared three-argument Fail, which reports the failure and yields the
  // exit status.
  return zvcli::Fail(out, command, f);
}

int Create(const Output &out, const std::string &file) {
  std::string error;
  if (const int code = MakeRegister(file, error); code != 0)
    return Fail(out, "db create", error, code);
  return Succeed(out, "db create", Json{{"created", file}});
}

int AddRoom(const Output &out, const RoomOptions &o) {
  if (o.room.empty()) return Refuse(out, "db add-room", Tr("the room number must not be empty"));
  for (const auto &[name, value] :
       {std::pair{Tr("building"), o.building}, {Tr("floor"), o.floor}, {Tr("room id"), o.roomId}}) {
    if (value < 0 || value > 255)
      return Refuse(out, "db add-room",
                    Format(Tr("%s %d is outside 0-255: a card holds one byte"), name, value));
  }
  std::string error;
  Db db = Open(o.file, SQLITE_OPEN_READWRITE, error);
  if (!db)
    return Fail(out, "db add-room",
                Format(Tr("no register at %s (make one with 'zomvara db create'): %s"),
                       o.file.c_str(), error.c_str()),
                kExitNoInput);
  sqlite3_stmt *raw = nullptr;
  sqlite3_prepare_v2(
      db.get(),
      "insert into room (room_no, building_id, floor, room_no_id, max_num, card_num, "
      "room_status_code) values (?, ?, ?, ?, ?, 0, ?)",
      -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  sqlite3_bind_text(raw, 1, o.room.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(raw, 2, o.building);
  sqlite3_bind_int(raw, 3, o.floor);
  sqlite3_bind_int(raw, 4, o.roomId);
  if (o.max >= 0)
    sqlite3_bind_int(raw, 5, o.max);
  else
    sqlite3_bind_null(raw, 5);
  sqlite3_bind_text(raw, 6, o.status.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_DONE) {
    return Fail(
        out, "db add-room",
        Format(Tr("room %s could not be added: %s"), o.room.c_str(), sqlite3_errmsg(db.get())),
        kExitData);
  }
  return Emit(
      out, "db add-room", 0,
      Json{{"room", o.room}, {"building", o.building}, {"floor", o.floor}, {"room_id", o.roomId}});
}

int Rooms(const Output &out, const std::string &file) {
  std::string error;
  Db db = Open(file, SQLITE_OPEN_READONLY, error);
  if (!db)
    return Fail(out, "db rooms", Format(Tr("no register at %s: %s"), file.c_str(), error.c_str()),
                kExitNoInput);
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "select room_no, building_id, floor, room_no_id, card_num, "
                         "room_status_code from room order by room_no",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return Fail(out, "db rooms",
                Format(Tr("%s is not a register: %s"), file.c_str(), sqlite3_errmsg(db.get())),
                kExitData);
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  Json rooms = Json::array();
  while (sqlite3_step(raw) == SQLITE_ROW) {
    auto text = [&](int i) {
      const auto *t = sqlite3_column_text(raw, i);
      return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
    };
    rooms.push_back({{"room", text(0)},
                     {"building", sqlite3_column_int(raw, 1)},
                     {"floor", sqlite3_column_int(raw, 2)},
                     {"room_id", sqlite3_column_int(raw, 3)},
                     {"cards", sqlite3_column_int(raw, 4)},
                     {"status", text(5)}});
  }
  return ShowRooms(out, rooms);
}

}  // namespace

// Shared by the file and the ODBC path, so both must fill the same six keys: room, building,
// floor, room_id, cards and status. A number under "room" or "status" would not convert to the
// string a table row needs.
int ShowRooms(const Output &out, const Json &rooms) {
  if (!out.json) {
    std::vector<std::vector<std::string>> rows{
        {Tr("ROOM"), Tr("BUILDING"), Tr("FLOOR"), Tr("ROOM ID"), Tr("CARDS"), Tr("STATUS")}};
    for (const auto &r : rooms) {
      rows.push_back({r["room"], std::to_string(r["building"].get<int>()),
                      std::to_string(r["floor"].get<int>()),
                      std::to_string(r["room_id"].get<int>()),
                      std::to_string(r["cards"].get<int>()), r["status"]});
    }
    PrintTable(rows);
    return 0;
  }
  return Succeed(out, "db rooms", Json{{"rooms", rooms}});
}

int MakeRegister(const std::string &file, std::string &error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    error = Format(Tr("%s already exists; it is left as it is (remove it first to start over)"),
                   file.c_str());
    return kExitCantCreate;
  }
  // Built beside the target and linked in at the end: never a half-made
  // register, never one that replaces a file made meanwhile.
  const fs::path dir = fs::absolute(file).parent_path();
  std::string temp = (dir / ".darnex-db.XXXXXX").string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = Format(Tr("cannot write in %s"), dir.c_str());
    return kExitCantCreate;
  }
  close(fd);
  {
    Db db = Open(temp, SQLITE_OPEN_READWRITE, error);
    char *message = nullptr;
    if (db && sqlite3_exec(db.get(), kDarnexSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      error = message ? message : Tr("the schema could not be applied");
      sqlite3_free(message);
    }
  }
  if (error.empty() && link(temp.c_str(), file.c_str()) != 0)
    error = Format(Tr("%s could not be made"), file.c_str());
  unlink(temp.c_str());
  return error.empty() ? 0 : kExitCantCreate;
}

void AddDbCommands(CLI::App &app, const Output &out, RoomOptions &o, int &exitCode) {
  auto *db = app.add_subcommand("db", Tr("The card register Darnex.db of batch issuing"));
  db->require_subcommand(1);
  auto *create =
      db->add_subcommand("create", Tr("Make a new, empty register (never replaces a file)"));
  create->add_option("file", o.file, Tr("Register file (default ./Darnex.db)"));
  auto connection = [&](CLI::App *command) {
    command->add_option("--connection", o.connection,
                        Tr("ODBC connection string of a server register instead of the file (no "
                           "password: use the DSN, .pgpass or ZOMVARA_REGISTER_PASSWORD)"));
  };
  connection(create);
  create->callback([&] {
    if (o.connection.empty()) {
      exitCode = Create(out, o.file);
    } else if (!RefusePassword(out, "db create", o.connection, exitCode)) {
      exitCode = CreateOnServer(out, o.connection);
    }
  });

  auto *add = db->add_subcommand("add-room", Tr("Add a room to the register"));
  add->add_option("room", o.room, Tr("Room number the front desk uses"))->required();
  add->add_option("building", o.building, Tr("Building on the card (0-255)"))->required();
  add->add_option("floor", o.floor, Tr("Floor on the card (0-255)"))->required();
  add->add_option("room-id", o.roomId, Tr("Room on the card (0-255)"))->required();
  add->add_option("--max", o.max, Tr("Most cards for the room"));
  add->add_option("--status", o.status, Tr("Room status code (default room_empty)"));
  add->add_option("-f,--file", o.file, Tr("Register file (default ./Darnex.db)"));
  connection(add);
  add->callback([&] {
    if (o.connection.empty()) {
      exitCode = AddRoom(out, o);
    } else if (!RefusePassword(out, "db add-room", o.connection, exitCode)) {
      exitCode = AddRoomOnServer(out, o);
    }
  });

  auto *rooms = db->add_subcommand("rooms", Tr("List the rooms with their card counts"));
  rooms->add_option("-f,--file", o.file, Tr("Register file (default ./Darnex.db)"));
  connection(rooms);
  rooms->callback([&] {
    if (o.connection.empty()) {
      exitCode = Rooms(out, o.file);
    } else if (!RefusePassword(out, "db rooms", o.connection, exitCode)) {
      exitCode = RoomsOnServer(out, o.connection);
    }
  });
}

}  // namespace zvcli
