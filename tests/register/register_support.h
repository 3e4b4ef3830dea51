// A fresh card register for each test, on the backend the suite runs on,
// and a connection of the test's own to look at what the library stored.
//
// The batch and register suites run once per backend (scripts/test does all
// three), chosen by the environment:
//   ZV_TEST_REGISTER=sqlite       Darnex.db through SQLite's C API (default)
//   ZV_TEST_REGISTER=sqlite-odbc  Darnex.db through the SQLite ODBC driver
//   ZV_TEST_REGISTER=postgres     a new database on the PostgreSQL server of
//                                 ZV_TEST_POSTGRES (an ODBC connection
//                                 string naming the server, no database)
// Statements of the tests are written in SQLite's words; on PostgreSQL the
// test database carries the few functions they use (group_concat, ifnull,
// datetime).
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "register/register.h"

struct sqlite3;

namespace zvtest {

enum class Backend { kSqlite, kSqliteOdbc, kPostgres };
Backend TestBackend();
const char *BackendName();
bool OnSqliteFile();  // the register is an SQLite file, whatever reaches it

std::filesystem::path SchemaFile();

// Makes a fresh register (`file` on SQLite; a new database on PostgreSQL),
// as `zomvara db create` does.
void CreateRegister(const std::filesystem::path &file = "Darnex.db");
// The ODBC connection string of the register made last; empty on SQLite
// through its C API.
std::string TestConnection();
// A [register] section for sys.ini naming that register.
std::string RegisterSection(int lockWaitSeconds = -1);
// Options for opening it in the library.
zv::RegisterOptions TestOptions(int lockWaitMs = zv::RegisterOptions::kLockWaitMs);

// A connection of the test's own: another front desk on the same register.
class Register {
 public:
  explicit Register(const std::filesystem::path &file = "Darnex.db");
  ~Register();
  Register(const Register &) = delete;
  Register &operator=(const Register &) = delete;

  // Runs statements separated by ";"; a failure fails the test.
  void Exec(std::string_view sql);
  // The first column of the first row as text ("<null>" for NULL, "<none>"
  // without a row).
  std::string Text(std::string_view sql);
  int64_t Int(std::string_view sql);

  // A room row with no cards, state room_empty.
  void AddRoom(std::string_view roomNo, int building, int floor, int room);
  // A valid guest-card record of `hex` for `roomNo`, counted in the room.
  void AddValidRecord(std::string_view roomNo, std::string_view hex,
                      std::string_view cardType = "0");

  // Holds the register as a desk in the middle of its bookkeeping would,
  // until Release.
  void HoldWriteLock();
  void Release();
  // On a server: blocks until another session waits for a lock this one
  // holds.
  void WaitForAWaiter();
  // A trigger that makes `event` ("before insert on issue_card_log", ...)
  // fail, when `condition` holds (empty: always); DropFailure removes it.
  void FailOn(std::string_view name, std::string_view event, std::string_view condition = "");
  void DropFailure(std::string_view name);
  // The column that orders records as they were inserted.
  static const char *InsertOrder();

  sqlite3 *handle() { return db_; }

 private:
  sqlite3 *db_ = nullptr;
  std::unique_ptr<zv::RegisterLink> link_;  // PostgreSQL
  std::string failureTable_;
};

// Tells when another desk starts waiting for the lock a Register holds, so
// that a test lets go of the lock only once the other side truly waits.
// On an SQLite file the wait begins where the write lock is refused as busy:
// while this object lives, connections opened meanwhile (through SQLite's C
// API or its ODBC driver) reach the file through the system's VFS with its
// lock calls watched. On a server the server itself is asked.
class LockWaitSignal {
 public:
  LockWaitSignal();
  ~LockWaitSignal();
  LockWaitSignal(const LockWaitSignal &) = delete;
  LockWaitSignal &operator=(const LockWaitSignal &) = delete;

  // Blocks until a connection waits for the lock that `holder` holds.
  void Wait(Register &holder);

 private:
  std::promise<void> refused_;
  std::future<void> waiting_ = refused_.get_future();
};

// Quotes a text for a statement of a test.
std::string Quoted(std::string_view text);

// A length-prefixed text of the batch exports: the length byte, then the
// characters.
class Lp {
 public:
  explicit Lp(std::string_view text) : bytes_{static_cast<unsigned char>(text.size())} {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  operator const unsigned char *() const { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace zvtest
