// TDataM over the register's connection: the query objects and the stored
// forms of texts and date-times.
#include "register/queries.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "common/text.h"
#include "core/strings.h"
#include "platform/clock.h"
#include "platform/odbc.h"
#include "register/schema_columns.h"

namespace zv {
namespace {

// Julian day number of the OLE epoch, 30 December 1899 00:00.
constexpr double kOleEpochJulianDay = 2415018.5;

// Turns a Julian day into days since the OLE epoch: 2460000.5 - 2415018.5 = 44982, which is 25
// February 2023, 00:00. Empty when the result is outside the range of OLE dates.
std::optional<OleDate> FromJulianDay(double jd) {
  const double d = jd - kOleEpochJulianDay;
  if (!IsOleDate(d)) return std::nullopt;
  return d;
}

}  // namespace

// --- TField -----------------------------------------------------------------

void TField::Unreadable(std::string_view as) const {
  // A text is quoted exactly as stored, so the message shows the offending value itself; numbers
  // go through AsString.
  const auto *text = std::get_if<std::string>(&value_);
  const std::string shown = text != nullptr ? "'" + *text + "'" : AsString();
  throw DatabaseError("column " + column_ + " holds " + shown + ", which is not " +
                      std::string(as));
}

// NULL gives an empty text, so callers who must tell the two apart need IsNull. Stored texts are
// UTF-8 and leave here as GB2312.
std::string TField::AsString() const {
  if (const auto *i = std::get_if<int64_t>(&value_)) return std::to_string(*i);
  if (const auto *r = std::get_if<double>(&value_)) {
    char text[32];
    // Fifteen digits hide the rounding of binary fractions: 0.1 prints as 0.1 and not as
    // 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.15g", *r);
    return text;
  }
  if (const auto *t = std::get_if<std::string>(&value_)) return Utf8ToGb2312(*t);
  return {};
}

int32_t TField::AsInteger() const {
  if (IsNull()) return 0;
  if (const auto *i = std::get_if<int64_t>(&value_)) {
    if (*i >= INT32_MIN && *i <= INT32_MAX) return static_cast<int32_t>(*i);
  } else if (const auto *r = std::get_if<double>(&value_)) {
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined.
    if (std::trunc(*r) == *r && *r >= INT32_MIN && *r <= INT32_MAX) return static_cast<int32_t>(*r);
  } else if (const auto n = ParseDecimalInt32(std::get<std::string>(value_))) {
    return *n;
  }
  Unreadable("a 32-bit integer");
}

// Accepts the forms in which a date can be stored: a number is taken as a Julian day, a text first
// as the stored date form and then as a Julian day written out. NULL gives 0, which is also the
// value of the OLE epoch itself.
OleDate TField::AsDateTime() const {
  std::optional<OleDate> date;
  if (IsNull()) return 0;
  if (const auto *i = std::get_if<int64_t>(&value_)) {
    date = FromJulianDay(static_cast<double>(*i));
  } else if (const auto *r = std::get_if<double>(&value_)) {
    date = FromJulianDay(*r);
  } else {
    const std::string &text = std::get<std::string>(value_);
    date = ParseDateTime(text, kStoredDateText);
    double jd = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), jd, std::chars_format::fixed);
    // The number must fill the whole text. Otherwise the leading 2024 of a malformed date such as
    // 2024-13-40 would pass as a Julian day.
    if (!date && ec == std::errc() && end == text.data() + text.size()) date = FromJulianDay(jd);
  }
  if (!date) Unreadable("a date-time");
  return *date;
}

// --- TQuery -----------------------------------------------------------------

void TQuery::Fail(std::string_view what) const {
  throw DatabaseError("the card register refused \"" + sql_ + "\": " + std::string(what));
}

// Drops the previous result but keeps sql_, so that a later Fail can still name the statement. A
// counted_ of -1 means that nothing was counted, as opposed to a count of 0.
void TQuery::Close() {
  active_ = false;
  rowsAffected_ = 0;
  counted_ = -1;
  columns_.clear();
  rows_.clear();
}

RegisterLink &TQuery::Link() {
  if (link_ == nullptr) Fail("the register is not open");
  return *link_;
}

namespace {

// Keeps the rows of a select.
class RowsKept final : public RegisterLink::Rows {
 public:
  void Columns(std::vector<std::string> names) override { columns = std::move(names); }
  void Row(std::vector<StoredValue> values) override { rows.push_back(std::move(values)); }

  std::vector<std::string> columns;
  std::vector<std::vector<StoredValue>> rows;
};

}  // namespace

// The rows are gathered in a local object and moved in only after Run has succeeded. If it throws,
// the query stays closed and shows neither old rows nor half of the new ones.
void TQuery::Open(std::string_view sql, const SqlParams &params) {
  Close();
  sql_.assign(sql);
  RowsKept kept;
  Link().Run(sql, params, RegisterLink::Mode::kRead, &kept);
  columns_ = std::move(kept.columns);
  rows_ = std::move(kept.rows);
  active_ = true;
}

// Leaves the query inactive, since a write has no rows to read.
int64_t TQuery::ExecSQL(std::string_view sql, const SqlParams &params) {
  Close();
  sql_.assign(sql);
  rowsAffected_ = Link().Run(sql, params, RegisterLink::Mode::kWrite, nullptr);
  return rowsAffected_;
}

// Only the number of rows is kept. The query counts as active, but FieldByName still fails on it
// because rows_ stays empty.
void TQuery::OpenCounting(std::string_view sql) {
  Close();
  sql_.assign(sql);
  const int64_t counted = Link().RunHost(sql, RegisterLink::Mode::kRead);
  counted_ = counted;
  active_ = true;
}

void TQuery::ExecHost(std::string_view sql) {
  Close();
  sql_.assign(sql);
  rowsAffected_ = Link().RunHost(sql, RegisterLink::Mode::kWrite);
}

// Reads from the first row only. Names are compared without regard to case, because databases
// differ in how they report them, and of two columns with the same name the first is taken.
TField TQuery::FieldByName(std::string_view column) const {
  if (!active_ || rows_.empty()) Fail("it has no row to read " + std::string(column) + " from");
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (std::ranges::equal(columns_[c], column, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return TField(columns_[c], rows_.front()[c]);
    }
  }
  Fail("it has no column " + std::string(column));
}

// --- TDataM -----------------------------------------------------------------

TDataM::TDataM(const RegisterOptions &options) : link(OpenRegisterLink(options)) {
  // A database that is not a register of ours fails here, before any card
  // work.
  TQuery check(link);
  // Every column of the schema's tables: a register without one of them is
  // refused at open, before any card is touched.
  for (const auto &[table, columnList] : kDarnexColumns) {
    try {
      // The condition is never true, so no row is read, yet the result still describes its
      // columns. This tests the table's existence and supplies the names for the check below.
      check.Open(std::string("select * from ") + table + " where 1 = 0");
    } catch (const Failure &e) {
      throw DatabaseError(link->Where() + " has no table " + table +
                          "; it was not made from the project's schema (" + e.what() + ")");
    }
    std::vector<std::string> columns;
    SplitText(columnList, ',', columns);
    for (const std::string &column : columns) {
      // Only missing columns are refused; additional ones in the table do no harm.
      if (std::ranges::none_of(check.Columns(), [&](const std::string &name) {
            return std::ranges::equal(name, column, [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) ==
                     std::tolower(static_cast<unsigned char>(b));
            });
          })) {
        throw DatabaseError(link->Where() + " has no column " + column + " in table " + table +
                            "; it was not made from the project's schema");
      }
    }
  }
}

TDataM::~TDataM() = default;

// Finds out whether a write could start now and changes nothing. Through the SQLite driver Begin
// takes the write lock, so a desk that holds it makes this throw once the wait is over.
void TDataM::ProbeWriteLock() {
  link->Begin();
  link->Rollback();
}

namespace {

// Runs `run` on `query`: false, and the query closed, on any failure.
template <typename Run>
bool Attempt(TQuery &query, Run &&run) {
  try {
    run();
    return true;
  } catch (...) {
    // Must run inside the handler, while there is a current exception to note; afterwards the
    // caller sees only false.
    NoteCurrentException();
    query.Close();
    return false;
  }
}

}  // namespace

// Opens a select and reports failure as false instead of throwing. Sql_Exec does the same for
// statements that write.
bool Sql_link(std::string_view statement, TQuery &query, const SqlParams &params) {
  return Attempt(query, [&] { query.Open(statement, params); });
}

bool Sql_Exec(std::string_view statement, TQuery &query, const SqlParams &params) {
  return Attempt(query, [&] { query.ExecSQL(statement, params); });
}

OleDate LocalNow() {
  const std::tm local = platform::LocalTime(std::time(nullptr));
  // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. It also
  // allows 60 for a leap second, which is lowered to 59 to remain a valid time.
  const auto date = MakeOleDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
  if (!date) throw DatabaseError("the computer's clock gives no valid local time");
  return *date;
}

}  // namespace zv
