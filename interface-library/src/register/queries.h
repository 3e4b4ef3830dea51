// The card register: `TDataM`, its connection (an SQLite file, or a
// database reached through ODBC: see register.h) and the query objects that
// batch issuing works through.
//
// A query object (`TQuery`) carries one statement at a time. Running a
// statement closes the query, replaces its text, binds the named parameters
// (":name") and then opens it (a select: every row is fetched at once and
// stays readable until the next statement) or executes it. Fetching at once
// matters: a select left stepping would hold the file's read lock and keep
// every other front desk from writing while a prompt waits for the user.
//
// Texts handed to a query and read from it are the library's GB2312.
// Date-times are stored as local 'YYYY-MM-DD HH:MM:SS'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/date.h"
#include "core/failure.h"
#include "register/register.h"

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

// One column of the current row of an opened query.
class TField {
 public:
  using Stored = StoredValue;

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
  explicit TQuery(std::unique_ptr<RegisterLink> &link) : link_(link) {}
  TQuery(const TQuery &) = delete;
  TQuery &operator=(const TQuery &) = delete;

  // Closes, replaces the statement, binds `params` and fetches every row.
  // A statement that returns no rows, or changes the register, is refused.
  // On any failure the query stays closed and DatabaseError is raised.
  void Open(std::string_view sql, const SqlParams &params = {});
  // Closes, replaces the statement, binds `params` and runs it to its end.
  // Returns the number of rows it changed, as RowsAffected does after it.
  int64_t ExecSQL(std::string_view sql, const SqlParams &params = {});
  // A host's statement: a select only counts its rows (RecordCount), read-
  // only and within the statement time limit.
  void OpenCounting(std::string_view sql);
  void ExecHost(std::string_view sql);
  int64_t RowsAffected() const { return rowsAffected_; }
  // Drops the rows; the statement text stays.
  void Close();

  bool Active() const { return active_; }
  const std::string &Sql() const { return sql_; }
  size_t RecordCount() const {
    return counted_ >= 0 ? static_cast<size_t>(counted_) : rows_.size();
  }
  bool IsEmpty() const { return RecordCount() == 0; }
  // The column of the first row; DatabaseError when the query is closed,
  // empty, or has no such column (names compare without regard to case).
  TField FieldByName(std::string_view column) const;
  // The column names of the last select opened.
  const std::vector<std::string> &Columns() const { return columns_; }

 private:
  RegisterLink &Link();
  [[noreturn]] void Fail(std::string_view what) const;

  std::unique_ptr<RegisterLink> &link_;
  std::string sql_;
  bool active_ = false;
  int64_t rowsAffected_ = 0;
  int64_t counted_ = -1;  // rows of a counting select; -1: rows_ holds them
  std::vector<std::string> columns_;
  std::vector<std::vector<TField::Stored>> rows_;
};

// The data module of the register. Creating it opens the connection; the
// five query objects run on it.
class TDataM {
 public:
  // Opens the register of `options`; an SQLite file is never created.
  // Raises DatabaseError when it cannot be reached or opened for writing,
  // or lacks a table or column that batch issuing uses.
  explicit TDataM(const RegisterOptions &options);
  ~TDataM();
  TDataM(const TDataM &) = delete;
  TDataM &operator=(const TDataM &) = delete;

  // Runs `work` in one write transaction: all of it is stored, or nothing.
  // On SQLite the write lock is taken at the start (waiting as the lock wait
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

  void Begin() { link->Begin(); }
  void Commit() { link->Commit(); }
  void Rollback() noexcept { link->Rollback(); }

  // Takes the write lock and lets it go: DatabaseError when another desk
  // holds it longer than the lock wait.
  void ProbeWriteLock();

  std::unique_ptr<RegisterLink> link;
  TQuery Q_roomlink{link};  // room lookup by room number
  TQuery Q_room{link};      // room row of a room number
  TQuery Q_cardlog{link};   // valid record of a card's content
  TQuery Q_update{link};    // loss time, record cancel, room count
  TQuery Q_insert{link};    // new record
};

// Runs a select on `query`: true when it ran. Any failure gives false and
// leaves the query closed.
bool Sql_link(std::string_view statement, TQuery &query, const SqlParams &params = {});
// Runs a statement that changes the register: true when it ran.
bool Sql_Exec(std::string_view statement, TQuery &query, const SqlParams &params = {});

// The computer's local time now.
OleDate LocalNow();

}  // namespace zv
