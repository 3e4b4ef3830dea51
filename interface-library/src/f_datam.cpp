// TDataM over SQLite: the connection, the query objects and the stored
// forms of texts and date-times.
#include "f_datam.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "Text.h"
#include "platform/encoding.h"

namespace zv {
namespace {

// OLE Automation dates cover 1 January 100 to 31 December 9999.
constexpr double kOleMin = -657434.0;
// The end is exclusive: 2958466 is 1 January 10000, so every time of day on 31 December 9999
// (2958465.x) still fits.
constexpr double kOleEnd = 2958466.0;
// Julian day number of the OLE epoch, 30 December 1899 00:00.
constexpr double kOleEpochJulianDay = 2415018.5;

// Every column of the two tables; a register without one of them is refused
// at open, before any card is touched.
struct TableColumns {
  const char *table;
  // Sized for the longer table; the eight names of room leave the remaining slots null, and the
  // check at open skips those.
  std::array<const char *, 14> columns;
};
constexpr TableColumns kSchema[] = {
    {"room",
     {"room_no", "building_id", "floor", "room_no_id", "max_num", "losttime", "card_num",
      "room_status_code"}},
    {"issue_card_log",
     {"card_hard_no", "publish_datetime", "publish_operator", "card_status_code",
      "checkin_datetime", "checkout_datetime", "own_name", "card_type", "card_type_name", "room_no",
      "yn_loss", "card_date_hex", "cancel_datetime", "cancel_operator"}},
};

// SQLite leaves no handle at all only when it cannot allocate one, hence the text for null. The
// message is returned as a copy because the next call on the connection may overwrite it.
std::string ErrorText(sqlite3 *conn) {
  return conn != nullptr ? sqlite3_errmsg(conn) : "out of memory";
}

// The range check comes before the split, so a NaN or an out-of-range value raises DatabaseError
// instead of reaching the register as a malformed text.
std::string FormatDate(OleDate d) {
  if (!IsStorableDate(d)) {
    throw DatabaseError("date-time value " + std::to_string(d) + " is not a date");
  }
  const DateTimeParts p = SplitOleDate(d);
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(p.date.year()),
                static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()), p.hour,
                p.minute, p.second);
  return text;
}

// Digits at `pos` of `text`, exactly `count` of them.
std::optional<int> FixedDigits(std::string_view text, size_t pos, size_t count) {
  // A text too short for the field gives nullopt, so a successful read also proves to the caller
  // that the text reaches pos + count.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// 'YYYY-MM-DD', then optionally ' HH:MM' or 'THH:MM', ':SS' and '.fff'.
std::optional<OleDate> ParseIsoDateTime(std::string_view text) {
  const auto year = FixedDigits(text, 0, 4), month = FixedDigits(text, 5, 2),
             day = FixedDigits(text, 8, 2);
  // The day was read from positions 8 and 9, so the text has at least 10 characters by the time
  // positions 4 and 7 are looked at.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  size_t end = 10;
  if (text.size() > end) {
    const auto h = FixedDigits(text, 11, 2), m = FixedDigits(text, 14, 2);
    // A time needs both hour and minute: '2024-05-01 14:30' passes with 16 characters, while
    // '2024-05-01 14' is refused.
    if ((text[10] != ' ' && text[10] != 'T') || !h || !m || text.size() < 16 || text[13] != ':') {
      return std::nullopt;
    }
    hour = *h;
    minute = *m;
    end = 16;
    if (text.size() > end) {
      const auto s = FixedDigits(text, 17, 2);
      if (text[16] != ':' || !s) return std::nullopt;
      second = *s;
      end = 19;
      if (text.size() > end) {
        // Fractions of a second are dropped, as the card keeps none.
        const std::string_view fraction = text.substr(20);
        if (text[19] != '.' || fraction.empty() ||
            !std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; })) {
          return std::nullopt;
        }
        end = text.size();
      }
    }
  }
  if (end != text.size()) return std::nullopt;
  // Only digits and separators were checked so far; a month 13 gets this far, and MakeOleDate has
  // the last word on the values.
  return MakeOleDate(*year, *month, *day, hour, minute, second);
}

// Both scales count days, so a subtraction converts: 2451545.0 - 2415018.5 = 36526.5, which is
// noon on 1 January 2000.
std::optional<OleDate> FromJulianDay(double jd) {
  const double d = jd - kOleEpochJulianDay;
  if (!IsStorableDate(d)) return std::nullopt;
  return d;
}

// The semicolon counts as blank so that a statement may end in one; Prepare uses this to tell a
// harmless tail from a second statement.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';'; }

}  // namespace

// --- TField -----------------------------------------------------------------

void TField::Unreadable(std::string_view as) const {
  const auto *text = std::get_if<std::string>(&value_);
  const std::string shown = text != nullptr ? "'" + *text + "'" : AsString();
  throw DatabaseError("column " + column_ + " holds " + shown + ", which is not " +
                      std::string(as));
}

std::string TField::AsString() const {
  if (const auto *i = std::get_if<int64_t>(&value_)) return std::to_string(*i);
  if (const auto *r = std::get_if<double>(&value_)) {
    char text[32];
    // Fifteen significant digits keep binary noise out of the text: 0.1 reads as '0.1' and 2.0 as
    // '2'. Very large or small values come out with an exponent.
    std::snprintf(text, sizeof text, "%.15g", *r);
    return text;
  }
  if (const auto *t = std::get_if<std::string>(&value_)) return platform::Utf8ToGb2312(*t);
  return {};
}

int32_t TField::AsInteger() const {
  if (IsNull()) return 0;
  if (const auto *i = std::get_if<int64_t>(&value_)) {
    // A value outside the 32-bit range falls through to Unreadable at the end rather than being
    // cut to fit.
    if (*i >= INT32_MIN && *i <= INT32_MAX) return static_cast<int32_t>(*i);
  } else if (const auto *r = std::get_if<double>(&value_)) {
    // Whole reals are accepted, so 3.0 gives 3 while 3.5 and NaN are refused. The range is tested
    // before the cast because converting an out-of-range double is undefined behaviour.
    if (std::trunc(*r) == *r && *r >= INT32_MIN && *r <= INT32_MAX) return static_cast<int32_t>(*r);
  } else if (const auto n = ParseDecimalInt32(std::get<std::string>(value_))) {
    return *n;
  }
  Unreadable("a 32-bit integer");
}

OleDate TField::AsDateTime() const {
  std::optional<OleDate> date;
  if (IsNull()) return 0;
  if (const auto *i = std::get_if<int64_t>(&value_)) {
    // A Julian day begins at noon, so an integer column value stands for 12:00 of its day, not
    // midnight.
    date = FromJulianDay(static_cast<double>(*i));
  } else if (const auto *r = std::get_if<double>(&value_)) {
    date = FromJulianDay(*r);
  } else {
    const std::string &text = std::get<std::string>(value_);
    date = ParseIsoDateTime(text);
    double jd = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), jd, std::chars_format::fixed);
    // The number must use up the whole text. In a malformed '2024-5-1' from_chars stops at the
    // first dash after reading 2024, and without the end test that would pass as a Julian day.
    if (!date && ec == std::errc() && end == text.data() + text.size()) date = FromJulianDay(jd);
  }
  if (!date) Unreadable("a date-time");
  return *date;
}

// --- TQuery -----------------------------------------------------------------

void TQuery::StmtDeleter::operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }

// Prepare stores the statement text before its first check, so the message names the statement
// that failed and not the one before it.
void TQuery::Fail(std::string_view what) const {
  throw DatabaseError("the card register refused \"" + sql_ + "\": " + std::string(what));
}

void TQuery::Close() {
  active_ = false;
  rowsAffected_ = 0;
  columns_.clear();
  rows_.clear();
}

TQuery::Stmt TQuery::Prepare(std::string_view sql, const SqlParams &params) {
  // Closing first means a statement that fails anywhere below leaves no rows of the previous one
  // to be read by mistake.
  Close();
  sql_.assign(sql);
  // conn_ is a reference to the owner's pointer, so a query built before the connection was opened
  // sees it here, and sees null again once a failed open has reset it.
  if (conn_ == nullptr) Fail("the register is not open");
  // Must stay alive until the tail check: SQLite sets tail to a position inside this buffer.
  const std::string text = platform::Gb2312ToUtf8(sql);
  sqlite3_stmt *raw = nullptr;
  const char *tail = nullptr;
  if (sqlite3_prepare_v2(conn_, text.c_str(), static_cast<int>(text.size()), &raw, &tail) !=
      SQLITE_OK) {
    Fail(ErrorText(conn_));
  }
  Stmt stmt(raw);
  // A text of blanks or comments compiles without error but yields a null statement.
  if (stmt == nullptr) Fail("it holds no statement");
  if (!std::all_of(tail, text.c_str() + text.size(), IsBlank)) {
    Fail("it holds more than one statement");
  }

  // Collects the indexes that got a value. SQLite treats an unbound parameter as NULL, so without
  // the check below a forgotten one would quietly store NULL.
  std::set<int> bound;
  for (const SqlParam &p : params) {
    // Appended, not "literal" + std::string: GCC 12 at -O3 misreads that as
    // an overlapping copy (-Wrestrict).
    std::string name(1, ':');
    name += p.name;
    // SQLite numbers parameters from 1 and answers 0 for an unknown name, which catches a misspelt
    // parameter.
    const int index = sqlite3_bind_parameter_index(stmt.get(), name.c_str());
    if (index == 0) Fail("it has no parameter " + name);
    int rc = SQLITE_OK;
    if (const auto *i = std::get_if<int64_t>(&p.value)) {
      rc = sqlite3_bind_int64(stmt.get(), index, *i);
    } else if (const auto *t = std::get_if<std::string>(&p.value)) {
      const std::string utf8 = platform::Gb2312ToUtf8(*t);
      // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone at the end of this branch,
      // well before the statement is stepped.
      rc = sqlite3_bind_text(stmt.get(), index, utf8.data(), static_cast<int>(utf8.size()),
                             SQLITE_TRANSIENT);
    } else if (const auto *d = std::get_if<SqlDate>(&p.value)) {
      const std::string date = FormatDate(d->value);
      rc = sqlite3_bind_text(stmt.get(), index, date.data(), static_cast<int>(date.size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt.get(), index);
    }
    if (rc != SQLITE_OK) Fail(ErrorText(conn_));
    bound.insert(index);
  }
  for (int i = 1; i <= sqlite3_bind_parameter_count(stmt.get()); ++i) {
    if (!bound.contains(i)) {
      // A bare '?' has no name, so SQLite returns null for it.
      const char *name = sqlite3_bind_parameter_name(stmt.get(), i);
      Fail("parameter " + std::string(name != nullptr ? name : "?") + " has no value");
    }
  }
  return stmt;
}

void TQuery::Open(std::string_view sql, const SqlParams &params) {
  Stmt stmt = Prepare(sql, params);
  const int count = sqlite3_column_count(stmt.get());
  // The column count refuses a plain insert or update; the read-only test also catches one that
  // returns columns, such as 'insert ... returning'.
  if (count == 0 || sqlite3_stmt_readonly(stmt.get()) == 0) {
    Fail("a query must be a select that changes nothing");
  }
  // Columns and rows are gathered in locals and moved into the query only after SQLITE_DONE, so an
  // error half-way through leaves it closed and empty, not holding part of a result.
  std::vector<std::string> columns;
  for (int c = 0; c < count; ++c) columns.emplace_back(sqlite3_column_name(stmt.get(), c));
  std::vector<std::vector<TField::Stored>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::vector<TField::Stored> &row = rows.emplace_back();
    for (int c = 0; c < count; ++c) {
      // The type is asked for each value, not once per column, since SQLite lets rows of one
      // column hold different types.
      switch (sqlite3_column_type(stmt.get(), c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt.get(), c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(stmt.get(), c));
          break;
        case SQLITE_NULL:
          row.emplace_back(std::monostate{});
          break;
        default: {  // text, and blobs read as their bytes
          // SQLite returns a null pointer for a zero-length blob, and std::string must not be
          // built from null.
          const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt.get(), c));
          row.emplace_back(std::string(bytes != nullptr ? bytes : "",
                                       static_cast<size_t>(sqlite3_column_bytes(stmt.get(), c))));
        }
      }
    }
  }
  if (rc != SQLITE_DONE) Fail(ErrorText(conn_));
  columns_ = std::move(columns);
  rows_ = std::move(rows);
  active_ = true;
}

int64_t TQuery::ExecSQL(std::string_view sql, const SqlParams &params) {
  Stmt stmt = Prepare(sql, params);
  int rc;
  // Rows that the statement returns are discarded, but it must be stepped to the end to finish its
  // work.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(ErrorText(conn_));
  // The count belongs to the connection, so it is read before another statement can run on it. An
  // update counts each row its where clause matched, even if the values stayed the same.
  rowsAffected_ = sqlite3_changes64(conn_);
  return rowsAffected_;
}

TField TQuery::FieldByName(std::string_view column) const {
  if (!active_ || rows_.empty()) Fail("it has no row to read " + std::string(column) + " from");
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (std::ranges::equal(columns_[c], column, [](char a, char b) {
          // tolower is undefined for negative values, which bytes of a non-ASCII name are where
          // char is signed.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      // If two columns share a name, the leftmost wins. The field holds copies, so it outlives a
      // Close or the next statement.
      return TField(columns_[c], rows_.front()[c]);
    }
  }
  Fail("it has no column " + std::string(column));
}

// --- TDataM -----------------------------------------------------------------

TDataM::TDataM(const std::filesystem::path &file, int busyTimeoutMs) {
  const std::string where = "the card register " + file.string();
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty register.
  const int rc = sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open normally still hands back a handle: the reason is read from it first, and then
    // it has to be closed.
    const std::string reason = ErrorText(conn);
    sqlite3_close_v2(conn);
    conn = nullptr;
    throw DatabaseError("cannot open " + where + ": " + reason +
                        "; create it with scripts/darnex-db create");
  }
  // The destructor does not run for an object whose constructor threw, so the handler below has to
  // close the connection itself.
  try {
    sqlite3_busy_timeout(conn, busyTimeoutMs);
    // SQLite may fall back to read-only access when the file cannot be written, and the open still
    // reports success.
    if (sqlite3_db_readonly(conn, "main") == 1) {
      throw DatabaseError(where + " is read-only; the front desk needs to write it");
    }
    TQuery check(conn);
    // Every commit waits for the disk (SQLite's default full sync): a card
    // that went out to a guest must never lose its record to a power cut.
    // A file that is not a register of ours fails here, before any card work.
    for (const auto &[table, columns] : kSchema) {
      for (const char *column : columns) {
        if (column == nullptr) continue;
        check.Open("select 1 from pragma_table_info(:t) where name = :c",
                   {{"t", std::string(table)}, {"c", std::string(column)}});
        if (check.IsEmpty()) {
          throw DatabaseError(where + " has no column " + column + " in table " + table +
                              "; it was not made from the project's schema");
        }
      }
    }
  } catch (...) {
    sqlite3_close_v2(conn);
    conn = nullptr;
    throw;
  }
}

TDataM::~TDataM() { sqlite3_close_v2(conn); }

void TDataM::Exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(conn, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is copied before SQLite's own allocation is released.
    const std::string reason = error != nullptr ? error : ErrorText(conn);
    sqlite3_free(error);
    throw DatabaseError(std::string("the card register refused ") + sql + ": " + reason);
  }
}

// IMMEDIATE: a transaction that starts reading and later writes could find
// another desk's write lock in its way, and SQLite then fails at once
// instead of waiting.
void TDataM::Begin() { Exec("BEGIN IMMEDIATE"); }

void TDataM::ProbeWriteLock() {
  // If Begin throws, no transaction was started, so there is nothing to roll back.
  Begin();
  Rollback();
}

void TDataM::Commit() {
  try {
    Exec("COMMIT");
  } catch (...) {
    // A COMMIT that fails, for instance because the file is busy, can leave the transaction open,
    // and the next BEGIN would then be refused as nested.
    Rollback();
    throw;
  }
}

void TDataM::Rollback() noexcept {
  // Autocommit is off only inside a transaction. SQLite ends some by itself, on a full disk for
  // example, and calls after that do nothing. The result is ignored so that the caller's original
  // error is the one that gets out.
  if (sqlite3_get_autocommit(conn) == 0) sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

namespace {

// Runs `run` on `query`: false, and the query closed, on any failure.
template <typename Run>
bool Attempt(TQuery &query, Run &&run) {
  try {
    run();
    return true;
  } catch (...) {
    // Has to run inside the handler, while the exception is still current.
    NoteCurrentException();
    query.Close();
    return false;
  }
}

}  // namespace

bool Sql_link(std::string_view statement, TQuery &query, const SqlParams &params) {
  return Attempt(query, [&] { query.Open(statement, params); });
}

bool Sql_Exec(std::string_view statement, TQuery &query, const SqlParams &params) {
  // True says only that the statement ran: an update that matched no row gives true as well, with
  // RowsAffected at 0.
  return Attempt(query, [&] { query.ExecSQL(statement, params); });
}

bool IsStorableDate(OleDate d) { return std::isfinite(d) && d >= kOleMin && d < kOleEnd; }

OleDate LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0. tm_sec can be 60 in a leap second, which is held
  // at 59.
  const auto date = MakeOleDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
  if (!date) throw DatabaseError("the computer's clock gives no valid local time");
  return *date;
}

}  // namespace zv
