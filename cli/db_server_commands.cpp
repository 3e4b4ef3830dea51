// The `db` commands on a register reached through ODBC (--connection): a
// PostgreSQL database shared by several desks, an Access file, or SQLite
// through its driver. The password never comes from the command line: the
// DSN, the driver's password file or ZOMVARA_REGISTER_PASSWORD give it.
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "darnex_schema.h"
#include "zomvara_register.h"

namespace zvcli {
namespace {

// The default status suits failures to reach or use the database; callers pass another for bad
// data or bad usage.
int Fail(const Output &out, const char *command, const std::string &what,
         int code = kExitUnavailable) {
  Failure f;
  f.code = code;
  f.error = what;
  f.hint = kNoHint;
  return zvcli::Fail(out, command, f);
}

// The schema of the database that `link` reached, one statement at a time.
std::vector<std::string> SchemaStatements(zv::RegisterKind kind) {
  // Any kind other than PostgreSQL and Access gets the SQLite schema.
  const char *text = kind == zv::RegisterKind::kPostgres ? kDarnexSchemaPostgres
                     : kind == zv::RegisterKind::kAccess ? kDarnexSchemaAccess
                                                         : kDarnexSchema;
  std::vector<std::string> statements;
  std::string current;
  // Inside single quotes, ';' and "--" are plain text. A doubled quote '' flips the flag twice and
  // so leaves it as it was.
  bool quoted = false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '-' && p[1] == '-' && !quoted) {
      while (*p != '\0' && *p != '\n') ++p;
      // A comment may end the text without a newline. Without this break the loop's ++p would step
      // past the terminator.
      if (*p == '\0') break;
    }
    if (*p == '\'') quoted = !quoted;
    if (*p == ';' && !quoted) {
      // Drops pieces of blanks only, such as what remains between two semicolons or after a
      // comment. The stored statement carries no semicolon.
      if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  // Picks up a last statement that has no closing semicolon.
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
  return statements;
}

// Callers keep this inside their try block, so an exception while connecting becomes an ordinary
// failure report.
std::unique_ptr<zv::RegisterLink> Connect(const std::string &connection) {
  zv::RegisterOptions options;
  options.connection = connection;
  return zv::OpenRegisterLink(options);
}

// Collects rows as the JSON that ShowRooms expects. Values are taken by position, so the column
// names are ignored and the query must select six columns in the order used in Row.
class RoomRows final : public zv::RegisterLink::Rows {
 public:
  void Columns(std::vector<std::string>) override {}
  void Row(std::vector<zv::StoredValue> v) override {
    // A room number may arrive as an integer rather than text, and is then written out in digits.
    // A value of another type, such as NULL, gives an empty text.
    auto text = [&](size_t i) {
      const auto *t = std::get_if<std::string>(&v[i]);
      if (t != nullptr) return *t;
      const auto *n = std::get_if<int64_t>(&v[i]);
      return n != nullptr ? std::to_string(*n) : std::string();
    };
    // The same column may come as an integer, a double or text, depending on the database: 3, 3.0
    // and "3" all give 3. A double loses its fraction, and anything else counts as 0.
    auto number = [&](size_t i) -> int64_t {
      if (const auto *n = std::get_if<int64_t>(&v[i])) return *n;
      if (const auto *r = std::get_if<double>(&v[i])) return static_cast<int64_t>(*r);
      if (const auto *t = std::get_if<std::string>(&v[i])) return std::atoll(t->c_str());
      return 0;
    };
    rooms.push_back({{"room", text(0)},
                     {"building", number(1)},
                     {"floor", number(2)},
                     {"room_id", number(3)},
                     {"cards", number(4)},
                     {"status", text(5)}});
  }
  Json rooms = Json::array();
};

}  // namespace

bool RefusePassword(const Output &out, const char *command, const std::string &connection,
                    int &exitCode) {
  if (!zv::ConnectionHasPassword(connection)) return false;
  exitCode = Fail(out, command,
                  Tr("the connection string holds a password; give it through the DSN, the "
                     "driver's password file (.pgpass) or ZOMVARA_REGISTER_PASSWORD instead"),
                  kExitUsage);
  return true;
}

int CreateOnServer(const Output &out, const std::string &connection) {
  const std::string where = zv::RedactConnection(connection);
  try {
    auto link = Connect(connection);
    try {
      link->Run("select room_no from room where 1 = 0", {}, zv::RegisterLink::Mode::kRead, nullptr);
      return Fail(out, "db create",
                  Format(Tr("%s already holds a register; it is left as it is"), where.c_str()),
                  kExitCantCreate);
    } catch (const std::exception &) {
      // No table yet: the database is ours to fill.
    }
    // All tables or none, where the database can undo its own schema.
    const bool whole = link->Kind() == zv::RegisterKind::kPostgres;
    if (whole) link->Begin();
    for (const std::string &statement : SchemaStatements(link->Kind())) {
      link->Run(statement, {}, zv::RegisterLink::Mode::kWrite, nullptr);
    }
    if (whole) link->Commit();
  } catch (const std::exception &e) {
    return Fail(out, "db create", Format(Tr("the register could not be made: %s"), e.what()));
  }
  return Succeed(out, "db create", Json{{"created", where}});
}

int AddRoomOnServer(const Output &out, const RoomOptions &o) {
  try {
    auto link = Connect(o.connection);
    zv::SqlParams params = {{"room", ToGb(o.room)},
                            {"building", int64_t{o.building}},
                            {"floor", int64_t{o.floor}},
                            {"roomid", int64_t{o.roomId}},
                            {"status", ToGb(o.status)}};
    std::string sql =
        "insert into room (room_no, building_id, floor, room_no_id, card_num, room_status_code";
    if (o.max >= 0) {
      sql += ", max_num) values (:room, :building, :floor, :roomid, 0, :status, :max)";
      params.push_back({"max", int64_t{o.max}});
    } else {
      sql += ") values (:room, :building, :floor, :roomid, 0, :status)";
    }
    link->Run(sql, params, zv::RegisterLink::Mode::kWrite, nullptr);
  } catch (const std::exception &e) {
    return Fail(out, "db add-room",
                Format(Tr("room %s could not be added: %s"), o.room.c_str(), e.what()), kExitData);
  }
  return Succeed(
      out, "db add-room",
      Json{{"room", o.room}, {"building", o.building}, {"floor", o.floor}, {"room_id", o.roomId}});
}

int RoomsOnServer(const Output &out, const std::string &connection) {
  RoomRows rows;
  try {
    auto link = Connect(connection);
    link->Run(
        "select room_no, building_id, floor, room_no_id, card_num, room_status_code from room "
        "order by room_no",
        {}, zv::RegisterLink::Mode::kRead, &rows);
  } catch (const std::exception &e) {
    return Fail(out, "db rooms", Format(Tr("the rooms could not be read: %s"), e.what()));
  }
  return ShowRooms(out, rows.rooms);
}

}  // namespace zvcli
