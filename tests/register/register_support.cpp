/*
 * Gives the tests a register on the backend that ZV_TEST_REGISTER selects: a SQLite file opened
 * directly, such a file reached through ODBC, or a PostgreSQL database. CreateRegister has to run
 * first, because it leaves the connection string in g_connection, from which the options, the
 * settings text and later PostgreSQL sessions are made. Register then sends a test's SQL through a
 * sqlite3 handle or a RegisterLink and bridges the differences in transactions, locks and
 * triggers. For lock tests, LockWaitSignal learns of a refused lock through a SQLite VFS, or on
 * PostgreSQL by asking the server.
 */
#include "register_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "zv_test_support.h"

namespace zvtest {
namespace {

// Empty for a SQLite file that is opened directly. It is shared by the whole process, so a second
// CreateRegister redirects whatever reads it later.
std::string g_connection;  // of the register made last

// An unset variable reads as an empty string, because building a std::string from a null pointer
// is undefined.
std::string Env(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string PostgresServer() {
  const std::string server = Env("ZV_TEST_POSTGRES");
  if (server.empty()) {
    throw std::runtime_error(
        "ZV_TEST_REGISTER=postgres needs ZV_TEST_POSTGRES, the connection string of a server "
        "(scripts/register-server start DIR prints one)");
  }
  // Callers append "Database=...;" directly, so the string must end in a semicolon.
  return server.back() == ';' ? server : server + ";";
}

zv::RegisterOptions Odbc(const std::string &connection) {
  zv::RegisterOptions options;
  options.connection = connection;
  return options;
}

// Statements separated by ";" outside quotes.
std::vector<std::string> Statements(std::string_view sql) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : sql) {
    // A doubled apostrophe flips the flag twice, so 'it''s; here' stays one literal. Dollar quotes
    // are not recognised: a function body with semicolons has to go to the link whole, not through
    // here.
    if (c == '\'') quoted = !quoted;
    if (c == ';' && !quoted) {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  // Blank pieces, such as the line end after the last semicolon, are no statements and are
  // dropped.
  std::erase_if(out, [](const std::string &s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
  });
  return out;
}

// The few SQLite functions the tests' statements use.
constexpr const char *kSqliteWords[] = {
    "CREATE FUNCTION zvt_cat(acc text, v anyelement) RETURNS text LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT CASE WHEN v IS NULL THEN acc WHEN acc IS NULL THEN v::text "
    "ELSE acc || ',' || v::text END $$",
    "CREATE AGGREGATE group_concat(anyelement) (SFUNC = zvt_cat, STYPE = text)",
    "CREATE FUNCTION zvt_cat2(acc text, v text, sep text) RETURNS text LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT CASE WHEN v IS NULL THEN acc WHEN acc IS NULL THEN v ELSE acc || sep || v END $$",
    "CREATE AGGREGATE group_concat(text, text) (SFUNC = zvt_cat2, STYPE = text)",
    "CREATE FUNCTION ifnull(v integer, d text) RETURNS text LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT coalesce(v::text, d) $$",
    "CREATE FUNCTION ifnull(v text, d text) RETURNS text LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT coalesce(v, d) $$",
    "CREATE FUNCTION ifnull(v timestamp, d text) RETURNS text LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT coalesce(v::text, d) $$",
    "CREATE FUNCTION datetime(v timestamp) RETURNS timestamp LANGUAGE sql IMMUTABLE AS "
    "$$ SELECT v $$",
};

void RunOn(zv::RegisterLink &link, std::string_view sql) {
  for (const std::string &s : Statements(sql)) {
    link.Run(s, {}, zv::RegisterLink::Mode::kWrite, nullptr);
  }
}

class FirstValue final : public zv::RegisterLink::Rows {
 public:
  void Columns(std::vector<std::string>) override {}
  void Row(std::vector<zv::StoredValue> values) override {
    if (seen_++ > 0 || values.empty()) return;
    if (const auto *i = std::get_if<int64_t>(&values[0])) {
      text = std::to_string(*i);
    } else if (const auto *r = std::get_if<double>(&values[0])) {
      // to_string writes six decimals, so 1.5 becomes "1.500000".
      text = std::to_string(*r);
    } else if (const auto *t = std::get_if<std::string>(&values[0])) {
      text = *t;
    } else {
      text = "<null>";
    }
  }
  std::string text = "<none>";

 private:
  int seen_ = 0;
};

// The lock-wait watch. Files keep the system VFS's own objects; only their
// method table is a copy whose lock calls tell of a refusal.
std::mutex watchMutex;
sqlite3_vfs *systemVfs = nullptr;
sqlite3_vfs watchVfs;
// original serves both to forward the lock calls and to recognise a method table that has been
// copied before.
struct WatchedMethods {
  const sqlite3_io_methods *original;
  sqlite3_io_methods watched;
};
std::deque<WatchedMethods> watchedMethods;  // stable addresses
// Points at the promise of the living LockWaitSignal and is null at other times. It is cleared
// after the first refusal because set_value throws when called a second time.
std::promise<void> *lockRefused = nullptr;  // told once

// A watched file's pMethods points at the copy, whose xLock is the function that asks here.
// Calling through it again would recurse without end, so the real table is looked up.
const sqlite3_io_methods *OriginalOf(const sqlite3_io_methods *methods) {
  std::lock_guard lock(watchMutex);
  for (const WatchedMethods &m : watchedMethods)
    if (&m.watched == methods) return m.original;
  return methods;
}

void TellRefusal() {
  std::lock_guard lock(watchMutex);
  if (lockRefused != nullptr) {
    lockRefused->set_value();
    lockRefused = nullptr;
  }
}

// A rollback journal's register: the file lock.
int LockTellingRefusal(sqlite3_file *file, int level) {
  // The mutex is held for the lookup alone. The real lock call runs without it, so threads do not
  // wait for each other here while they lock files.
  const int rc = OriginalOf(file->pMethods)->xLock(file, level);
  if (rc == SQLITE_BUSY) TellRefusal();
  return rc;
}

// A write-ahead log's register: its write lock, the first lock of the
// shared index (readers refused one of the others try the next).
int ShmLockTellingRefusal(sqlite3_file *file, int offset, int n, int flags) {
  const int rc = OriginalOf(file->pMethods)->xShmLock(file, offset, n, flags);
  if (rc == SQLITE_BUSY && offset == 0 && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE))
    TellRefusal();
  return rc;
}

int OpenWatched(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
  const int rc = systemVfs->xOpen(systemVfs, name, file, flags, outFlags);
  // Without a method table there is nothing to watch, and a failed open is passed on as it came.
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  std::lock_guard lock(watchMutex);
  // Files that share a method table share one copy, so the list grows with the number of different
  // tables and not with the number of files opened.
  auto known = std::ranges::find_if(
      watchedMethods, [&](const WatchedMethods &m) { return m.original == file->pMethods; });
  if (known == watchedMethods.end()) {
    WatchedMethods &m =
        watchedMethods.emplace_back(WatchedMethods{file->pMethods, *file->pMethods});
    m.watched.xLock = LockTellingRefusal;
    // xShmLock belongs to the method table from version 2 on, and may be null where shared memory
    // is not supported.
    if (m.watched.iVersion >= 2 && m.watched.xShmLock != nullptr)
      m.watched.xShmLock = ShmLockTellingRefusal;
    known = watchedMethods.end() - 1;
  }
  // The file keeps this pointer as long as it is open. Adding to the end of a deque does not move
  // its elements, where a vector could.
  file->pMethods = &known->watched;
  return rc;
}

}  // namespace

LockWaitSignal::LockWaitSignal() {
  // PostgreSQL needs no preparation: Wait asks the server there.
  if (!OnSqliteFile()) return;
  std::lock_guard lock(watchMutex);
  lockRefused = &refused_;
  if (systemVfs == nullptr) systemVfs = sqlite3_vfs_find(nullptr);
  watchVfs = *systemVfs;
  watchVfs.zName = "zv-lock-watch";
  // This field links SQLite's own list of VFSes, so the copy must not carry the system's link
  // along.
  watchVfs.pNext = nullptr;
  watchVfs.xOpen = OpenWatched;
  // The 1 makes this VFS the default, so code that names no VFS opens its files through it. Files
  // opened earlier keep their plain methods, so the signal must exist before the connection whose
  // wait is to be seen.
  if (sqlite3_vfs_register(&watchVfs, 1) != SQLITE_OK) ADD_FAILURE() << "VFS not registered";
}

LockWaitSignal::~LockWaitSignal() {
  if (!OnSqliteFile()) return;
  std::lock_guard lock(watchMutex);
  // The promise is a member and goes away with this object. A refusal that comes later must find
  // null here, not a dangling pointer.
  lockRefused = nullptr;
  // Files opened meanwhile keep their methods, which outlive every test.
  sqlite3_vfs_unregister(&watchVfs);
}

// Blocks until some connection has been refused the lock, so a test can go on knowing that the
// other side is really waiting, with no sleep of guessed length. holder must be the session that
// has the lock; it is used on PostgreSQL alone.
void LockWaitSignal::Wait(Register &holder) {
  if (OnSqliteFile()) {
    waiting_.wait();
  } else {
    holder.WaitForAWaiter();
  }
}

// Read from the environment at each call. An unset or unknown name means plain SQLite.
Backend TestBackend() {
  const std::string name = Env("ZV_TEST_REGISTER");
  if (name == "sqlite-odbc") return Backend::kSqliteOdbc;
  if (name == "postgres") return Backend::kPostgres;
  return Backend::kSqlite;
}

const char *BackendName() {
  switch (TestBackend()) {
    case Backend::kSqliteOdbc:
      return "sqlite-odbc";
    case Backend::kPostgres:
      return "postgres";
    default:
      return "sqlite";
  }
}

// True for the ODBC case as well, since its register is also a SQLite file.
bool OnSqliteFile() { return TestBackend() != Backend::kPostgres; }

std::filesystem::path SchemaFile() {
  return std::filesystem::path(ZV_SOURCE_DIR) / (TestBackend() == Backend::kPostgres
                                                     ? "interface-library/sql/darnex-postgresql.sql"
                                                     : "interface-library/sql/darnex.sql");
}

void CreateRegister(const std::filesystem::path &file) {
  const std::string schema = ReadFile(SchemaFile());
  // An empty schema would otherwise create a register without tables, and the tests would fail
  // later with less telling errors.
  if (schema.empty()) throw std::runtime_error("schema missing: " + SchemaFile().string());
  if (TestBackend() == Backend::kPostgres) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs that run side by side apart, and the counter separates
    // the registers of one program. The second register of process 812 is zvt_812_1.
    const std::string name = "zvt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const std::string server = PostgresServer();
    {
      // A new database has to be created from a session in one that already exists. The drop
      // clears a leftover of the same name, as process ids come round again, and the block ends
      // the session before the new database is used.
      auto admin = zv::OpenOdbcRegister(Odbc(server + "Database=postgres;"));
      RunOn(*admin, "DROP DATABASE IF EXISTS " + name);
      RunOn(*admin, "CREATE DATABASE " + name);
    }
    g_connection = server + "Database=" + name + ";";
    auto db = zv::OpenOdbcRegister(Odbc(g_connection));
    std::string statements;
    // Splits the schema into lines, with or without a final newline. For "a\nb", from goes 0, 2,
    // 4: it yields "a" and "b" and stops once from is past the size of 3.
    for (const std::string &line : [&] {
           std::vector<std::string> lines;
           size_t from = 0;
           while (from <= schema.size()) {
             const size_t end = std::min(schema.find('\n', from), schema.size());
             lines.push_back(schema.substr(from, end - from));
             from = end + 1;
           }
           return lines;
         }()) {
      // Comment lines go before the text is split. An apostrophe in one would look like an opening
      // quote to Statements and hide the semicolons after it.
      if (!line.starts_with("--")) statements += line + "\n";
    }
    RunOn(*db, statements);
    // The order of the list matters: each aggregate names a function that must have been created
    // before it.
    for (const char *s : kSqliteWords) db->Run(s, {}, zv::RegisterLink::Mode::kWrite, nullptr);
    return;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it has to be closed all the
    // same.
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + file.string());
  }
  char *error = nullptr;
  const int rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error);
  // The message is copied because the next line frees it.
  const std::string reason = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("schema failed: " + reason);
  // Clears what an earlier register may have left, so that a plain SQLite run does not carry an
  // old connection string.
  g_connection.clear();
  if (TestBackend() == Backend::kSqliteOdbc) {
    // NoCreat: a register that is missing must stay missing.
    g_connection =
        "Driver={SQLite3};Database=" + std::filesystem::absolute(file).string() + ";NoCreat=1;";
  }
}

std::string TestConnection() { return g_connection; }

// The wait is in seconds here and in milliseconds in TestOptions. A negative value leaves the
// lock_wait line out, so whoever reads the section sees no setting for it.
std::string RegisterSection(int lockWaitSeconds) {
  std::string text = "[register]\nconnection=" + g_connection + "\n";
  if (lockWaitSeconds >= 0) text += "lock_wait=" + std::to_string(lockWaitSeconds) + "\n";
  return text;
}

zv::RegisterOptions TestOptions(int lockWaitMs) {
  zv::RegisterOptions options;
  options.connection = g_connection;
  options.lockWaitMs = lockWaitMs;
  return options;
}

Register::Register(const std::filesystem::path &file) {
  if (TestBackend() == Backend::kPostgres) {
    try {
      link_ = zv::OpenOdbcRegister(Odbc(g_connection));
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
    return;
  }
  // Opened without SQLITE_OPEN_CREATE, so a missing file is reported and not quietly made as an
  // empty register.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
  }
  // Lets the test's own statements wait up to 10 seconds for a lock that the code under test
  // holds, instead of failing at once.
  sqlite3_busy_timeout(db_, 10000);
}

Register::~Register() {
  link_.reset();
  sqlite3_close_v2(db_);
}

void Register::Exec(std::string_view sql) {
  if (link_ != nullptr) {
    try {
      for (const std::string &s : Statements(sql)) {
        // Transactions go through the link's own calls. The text is compared exactly, so these
        // words must be in lower case without blanks around them: "begin; commit" would send "
        // commit" on as plain SQL. "immediate" is dropped here and takes no lock.
        if (s == "begin" || s == "begin immediate") {
          link_->Begin();
        } else if (s == "commit") {
          link_->Commit();
        } else {
          link_->Run(s, {}, zv::RegisterLink::Mode::kWrite, nullptr);
        }
      }
    } catch (const std::exception &e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
    return;
  }
  char *error = nullptr;
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << text << ": " << (error != nullptr ? error : "?");
  }
  sqlite3_free(error);
}

std::string Register::Text(std::string_view sql) {
  if (link_ != nullptr) {
    FirstValue first;
    try {
      link_->Run(sql, {}, zv::RegisterLink::Mode::kRead, &first);
    } catch (const std::exception &e) {
      ADD_FAILURE() << sql << ": " << e.what();
      return "<error>";
    }
    return first.text;
  }
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return "<error>";
  }
  std::string result = "<none>";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer belongs to the statement and ends with sqlite3_finalize, so the text is copied
    // into result first.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    result = text != nullptr ? text : "<null>";
  }
  sqlite3_finalize(stmt);
  return result;
}

int64_t Register::Int(std::string_view sql) { return std::stoll(Text(sql)); }

void Register::AddRoom(std::string_view roomNo, int building, int floor, int room) {
  Exec("insert into room (room_no, building_id, floor, room_no_id) values (" + Quoted(roomNo) +
       ", " + std::to_string(building) + ", " + std::to_string(floor) + ", " +
       std::to_string(room) + ")");
}

// Two statements keep the data in step: the log row, and the room's card_num and status. Adding
// only the row would leave a room whose count disagrees with its log.
void Register::AddValidRecord(std::string_view roomNo, std::string_view hex,
                              std::string_view cardType) {
  Exec(
      "insert into issue_card_log (room_no, card_date_hex, card_status_code, card_type, "
      "publish_datetime) values (" +
      Quoted(roomNo) + ", " + Quoted(hex) + ", 'GC_AVAILABLE', " + Quoted(cardType) +
      ", '2024-01-01 10:00:00')");
  Exec("update room set card_num = card_num + 1, room_status_code = 'room_used' where room_no = " +
       Quoted(roomNo));
}

// "begin immediate" takes SQLite's write lock at once, before anything is written. On PostgreSQL a
// plain begin locks nothing, so both tables are locked by name; exclusive mode stops writers and
// still lets plain selects read.
void Register::HoldWriteLock() {
  if (link_ != nullptr) {
    Exec("begin; lock table room, issue_card_log in exclusive mode");
  } else {
    Exec("begin immediate");
  }
}

// Ends the transaction that HoldWriteLock began, and its locks with it.
void Register::Release() { Exec("commit"); }

void Register::WaitForAWaiter() {
  if (link_ == nullptr) return;
  // The server keeps no event for it: it looks again every few milliseconds
  // until a session is blocked by this one (pg_locks, unlike the statistics
  // views, is read afresh inside a transaction).
  try {
    // Sent to the link in one piece, because Statements would cut the body at its semicolons.
    // pg_backend_pid() is the session that runs the loop, so this must be the one that holds the
    // lock. The loop has no time limit and ends only when another session is blocked by it.
    link_->Run(
        "do $$ begin while not exists (select 1 from pg_locks where not granted and "
        "pg_backend_pid() = any(pg_blocking_pids(pid))) loop perform pg_sleep(0.005); end loop; "
        "end $$",
        {}, zv::RegisterLink::Mode::kWrite, nullptr);
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
}

// Makes the named event fail with "register trouble" until DropFailure removes the trigger, so
// tests can see how a failing statement is handled. An empty condition makes it fail for each row.
void Register::FailOn(std::string_view name, std::string_view event, std::string_view condition) {
  const std::string n(name);
  if (link_ == nullptr) {
    Exec("create trigger " + n + " " + std::string(event) +
         (condition.empty() ? "" : " when " + std::string(condition)) +
         " begin select raise(abort, 'register trouble'); end");
    return;
  }
  // The table is the last word of the event: "before insert on room" gives "room". PostgreSQL
  // needs it to drop the trigger. One name is kept, so a further FailOn on another table replaces
  // it.
  failureTable_ = std::string(event.substr(event.rfind(' ') + 1));
  try {
    // Run directly because the function body contains semicolons.
    link_->Run("create function " + n +
                   "_f() returns trigger language plpgsql as $$ begin raise exception 'register "
                   "trouble'; end $$",
               {}, zv::RegisterLink::Mode::kWrite, nullptr);
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
  // PostgreSQL wants parentheses around the when condition and calls a function where SQLite takes
  // the trigger's body in place.
  Exec("create trigger " + n + " " + std::string(event) + " for each row" +
       (condition.empty() ? "" : " when (" + std::string(condition) + ")") + " execute function " +
       n + "_f()");
}

void Register::DropFailure(std::string_view name) {
  const std::string n(name);
  if (link_ == nullptr) {
    Exec("drop trigger " + n);
  } else {
    // The trigger goes first, since PostgreSQL refuses to drop a function that a trigger still
    // uses.
    Exec("drop trigger " + n + " on " + failureTable_);
    Exec("drop function " + n + "_f()");
  }
}

// PostgreSQL tables have no rowid, so queries that need the order of insertion sort by the log's
// own number there.
const char *Register::InsertOrder() {
  return TestBackend() == Backend::kPostgres ? "log_id" : "rowid";
}

// An apostrophe is doubled, so x'y becomes 'x''y'. The text then stays one literal for the
// database and also for Statements, which relies on quotes coming in pairs.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace zvtest
