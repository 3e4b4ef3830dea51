// The register's connection, whichever database keeps it: an SQLite file
// through SQLite's C API (one desk), or any database with an ODBC driver
// (PostgreSQL for several desks, the Access file of a Windows installation,
// SQLite through its ODBC driver). The query objects and the batch work
// through this interface alone.
//
// This header is the register's whole face to the programs that link it (the
// library and the command-line tool). Its failures are std::runtime_error
// (inside the library, Failure of reason ZV_REASON_DATABASE).
//
// Statements name their parameters ":name"; values are always bound, never
// written into the text. Texts cross this interface in GB2312 (statements,
// parameters) and come back in UTF-8 (stored values). Every date-time is
// bound as a timestamp and stored as local 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/date.h"

struct sqlite3;

namespace zv {

// A date-time parameter.
struct SqlDate {
  OleDate value;
};

// A parameter value: NULL, an integer, a GB2312 text or a date-time.
using SqlValue = std::variant<std::monostate, int64_t, std::string, SqlDate>;

struct SqlParam {
  std::string_view name;  // without the colon
  SqlValue value;
};
using SqlParams = std::vector<SqlParam>;

// A value read from the register: NULL, integer, real, or text in UTF-8
// (a date-time column reads as its 'YYYY-MM-DD HH:MM:SS' text).
using StoredValue = std::variant<std::monostate, int64_t, double, std::string>;

enum class RegisterKind {
  kSqliteFile,  // SQLite's C API
  kSqliteOdbc,  // the SQLite ODBC driver
  kPostgres,    // psqlODBC
  kAccess,      // the Access driver of Windows
  kOtherOdbc,
};

// Where the register is and how long its waits may last.
struct RegisterOptions {
  static constexpr int kLockWaitMs = 15000;
  static constexpr int kStatementLimitMs = 30000;

  // An ODBC connection string; empty: the SQLite file below.
  std::string connection;
  std::filesystem::path file = "Darnex.db";
  // How long a desk waits for another desk's transaction. Longer than the
  // worst card write (about 10 s), which runs inside a transaction.
  int lockWaitMs = kLockWaitMs;
  // How long a host's statement (Sql_link, Sql_Exec) may run.
  int statementLimitMs = kStatementLimitMs;
  // The connection serves a host's statements, whose results may be large:
  // on PostgreSQL they are fetched by cursor. The library's own small
  // selects are not: a cursor costs three round trips a select.
  bool hostStatements = false;
};

class RegisterLink {
 public:
  enum class Mode {
    kRead,   // a select that changes nothing
    kWrite,  // anything else
  };

  // Receives a select's result: the column names once, then each row.
  class Rows {
   public:
    virtual ~Rows() = default;
    virtual void Columns(std::vector<std::string> names) = 0;
    virtual void Row(std::vector<StoredValue> values) = 0;
  };

  virtual ~RegisterLink() = default;

  virtual RegisterKind Kind() const = 0;

  // Runs one statement. kRead hands the rows to `rows` and returns their
  // number; a statement that could change the register is refused. kWrite
  // returns the number of rows changed. Throws std::runtime_error.
  virtual int64_t Run(std::string_view sql, const SqlParams &params, Mode mode, Rows *rows) = 0;

  // A host's statement, with no parameters: a read runs read-only and only
  // counts its rows while stepping; either stops at the statement limit.
  virtual int64_t RunHost(std::string_view sql, Mode mode) = 0;

  // A write transaction. On SQLite the write lock is taken at once (waiting
  // for another desk as long as the lock wait allows).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  virtual bool InTransaction() const = 0;

  // Locks the room rows for the open transaction, in room_no order, so two
  // desks never wait on each other in a circle. Nothing to do where the
  // transaction already holds the whole register.
  virtual void LockRooms(std::vector<std::string> rooms) = 0;

  // Where the register is, for messages: never a password.
  virtual std::string Where() const = 0;
};

std::unique_ptr<RegisterLink> OpenSqliteRegister(const RegisterOptions &options);
// An SQLite connection opened elsewhere; it stays open when the link goes.
std::unique_ptr<RegisterLink> UseSqliteConnection(sqlite3 *conn);
std::unique_ptr<RegisterLink> OpenOdbcRegister(const RegisterOptions &options);
// The backend that `options` names.
std::unique_ptr<RegisterLink> OpenRegisterLink(const RegisterOptions &options);

// `connection` with the value of every PWD= (and Password=) replaced by ***.
std::string RedactConnection(std::string_view connection);
// True when `connection` carries a password itself.
bool ConnectionHasPassword(std::string_view connection);

// The date-time form every backend stores: local 'YYYY-MM-DD HH:MM:SS'.
// Throws std::runtime_error for a value the register cannot store.
std::string FormatStoredDate(OleDate d);

}  // namespace zv
