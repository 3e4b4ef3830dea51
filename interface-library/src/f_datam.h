// The card register: `TDataM`, its connection to ./Darnex.db and the query
// objects that batch issuing works through, over SQLite's C API.
//
// A query object (`TQuery`) carries one statement at a time. Running a
// statement closes the query, replaces its text, binds the named parameters
// (":name") and then opens it (a select: every row is fetched at once and
// stays readable until the next statement) or executes it. Fetching at once
// matters: a select left stepping would hold the file's read lock and keep
// every other front desk from writing while a prompt waits for the user.
//
// Texts handed to a query and read from it are the library's GB2312; the
// file holds UTF-8. Date-times are stored as local 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Failure.h"
#include "OleDate.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zv {

// The statements of batch issuing, by the query object that runs them.
namespace sql {
// Q_roomlink. The room number is a parameter: no text of a host ever
// becomes part of a statement.
inline constexpr std::string_view kRoomLookup = "select * from room where room_no = :room_no";
// Q_update
inline constexpr std::string_view kLossTime =
    "update room set losttime = :lostdate where room_no=:croom_no";
// Q_cardlog
inline constexpr std::string_view kCardLog =
    "select * from issue_card_log where card_date_hex=:carddatehex and "
    "card_status_code=:tmp_avail";
// Q_update
inline constexpr std::string_view kCancel =
    "update issue_card_log set card_status_code = :tmp_cancel, cancel_datetime = :cancel_time, "
    "cancel_operator = :Current_Operator where card_date_hex = :carddatehex and "
    "card_status_code = :tmp_avail ";
// Q_room
inline constexpr std::string_view kRoomRow = "select * from room where   room_no = :tmp_roomno  ";
// Q_update
inline constexpr std::string_view kRoomCount =
    "update room set card_num = :tmpnum, room_status_code = :roomstatus where room_no = :roomid ";
// Q_insert
inline constexpr std::string_view kInsert =
    "insert into issue_card_log(card_hard_no,publish_datetime,publish_operator,card_status_code,"
    "checkin_datetime,checkout_datetime,own_name,card_type,card_type_name,room_no,yn_loss,"
    "card_date_hex) values(:cardnum,:publishtime,:operator,:status,:checkin,:checkout,:ownname,"
    ":cardtype,:cardname,:roomno,:loss,:cardhex)";
}  // namespace sql

// The register could not be opened, a statement failed, or a stored value
// is not what its column promises: a Failure of reason ZV_REASON_DATABASE.
[[nodiscard]] inline Failure DatabaseError(const std::string &text) {
  return Failure(ZV_REASON_DATABASE, text);
}

// A date-time parameter; stored as local 'YYYY-MM-DD HH:MM:SS'.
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

// One column of the current row of an opened query.
class TField {
 public:
  using Stored = std::variant<std::monostate, int64_t, double, std::string>;  // text in UTF-8

  TField(std::string column, Stored value) : column_(std::move(column)), value_(std::move(value)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  // NULL reads as empty; numbers in decimal.
  std::string AsString() const;
  // NULL reads as 0; a text must be a whole decimal number. Anything that
  // is not a 32-bit integer raises DatabaseError.
  int32_t AsInteger() const;
  // NULL reads as the zero date; a text must be a date-time that SQLite's
  // date functions read ('YYYY-MM-DD[ HH:MM[:SS[.fff]]]', or a Julian day
  // number). Anything else raises DatabaseError.
  OleDate AsDateTime() const;

 private:
  [[noreturn]] void Unreadable(std::string_view as) const;

  std::string column_;
  Stored value_;
};

class TQuery {
 public:
  explicit TQuery(sqlite3 *&conn) : conn_(conn) {}
  TQuery(const TQuery &) = delete;
  TQuery &operator=(const TQuery &) = delete;

  // Closes, replaces the statement, binds `params` and fetches every row.
  // A statement that returns no rows, or changes the register, is refused.
  // On any failure the query stays closed and DatabaseError is raised.
  void Open(std::string_view sql, const SqlParams &params = {});
  // Closes, replaces the statement, binds `params` and runs it to its end.
  // Returns the number of rows it changed, as RowsAffected does after it.
  int64_t ExecSQL(std::string_view sql, const SqlParams &params = {});
  int64_t RowsAffected() const { return rowsAffected_; }
  // Drops the rows; the statement text stays.
  void Close();

  bool Active() const { return active_; }
  const std::string &Sql() const { return sql_; }
  size_t RecordCount() const { return rows_.size(); }
  bool IsEmpty() const { return rows_.empty(); }
  // The column of the first row; DatabaseError when the query is closed,
  // empty, or has no such column (names compare without regard to case).
  TField FieldByName(std::string_view column) const;

 private:
  struct StmtDeleter {
    void operator()(sqlite3_stmt *stmt) const;
  };
  using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

  // Close, replace the text, compile it (one statement only) and bind.
  Stmt Prepare(std::string_view sql, const SqlParams &params);
  [[noreturn]] void Fail(std::string_view what) const;

  sqlite3 *&conn_;
  std::string sql_;
  bool active_ = false;
  int64_t rowsAffected_ = 0;
  std::vector<std::string> columns_;
  std::vector<std::vector<TField::Stored>> rows_;
};

// The data module of the register. Creating it opens the connection; the
// five query objects run on it.
class TDataM {
 public:
  static constexpr char kFileName[] = "Darnex.db";
  // A second front desk writing at the same moment makes us wait this long
  // before the statement fails.
  static constexpr int kBusyTimeoutMs = 5000;

  // Opens `file` read-write; a missing file is never created. Raises
  // DatabaseError when the file is missing, read-only, not a database, or
  // lacks a table or column that batch issuing uses.
  explicit TDataM(const std::filesystem::path &file = kFileName,
                  int busyTimeoutMs = kBusyTimeoutMs);
  ~TDataM();
  TDataM(const TDataM &) = delete;
  TDataM &operator=(const TDataM &) = delete;

  // Runs `work` in one write transaction: all of it is stored, or nothing.
  // The write lock is taken at the start (waiting as the busy timeout
  // allows), so the transaction never fails half-way for a lock.
  template <typename Work>
  void InTransaction(Work &&work) {
    Begin();
    try {
      work();
    } catch (...) {
      Rollback();
      throw;
    }
    Commit();
  }

  // Takes the write lock and lets it go: DatabaseError when another desk
  // holds it longer than the busy timeout.
  void ProbeWriteLock();

  sqlite3 *conn = nullptr;
  TQuery Q_roomlink{conn};  // room lookup by room number
  TQuery Q_room{conn};      // room row of a room number
  TQuery Q_cardlog{conn};   // valid record of a card's content
  TQuery Q_update{conn};    // loss time, record cancel, room count
  TQuery Q_insert{conn};    // new record

 private:
  void Exec(const char *sql);
  void Begin();
  void Commit();
  void Rollback() noexcept;
};

// Runs a select on `query`: true when it ran. Any failure gives false and
// leaves the query closed.
bool Sql_link(std::string_view statement, TQuery &query, const SqlParams &params = {});
// Runs a statement that changes the register: true when it ran.
bool Sql_Exec(std::string_view statement, TQuery &query, const SqlParams &params = {});

// True for a date-time the register can store: OLE dates of the years
// 100 to 9999.
bool IsStorableDate(OleDate d);

// The computer's local time now.
OleDate LocalNow();

}  // namespace zv
