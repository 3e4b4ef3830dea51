// The register on any database with an ODBC driver: PostgreSQL (psqlODBC)
// for several desks, the Access file of a Windows installation, SQLite
// through its ODBC driver. Only the wide functions are used: they are the
// native ones on Windows, and Wine's odbc32 lacks some of the others.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/text.h"
#include "platform/odbc.h"
#include "register/register.h"
#include "register/sql_lexer.h"

namespace zv {
namespace {

// Runs SQL for the register through ODBC: text goes out as UTF-16 and results come back as UTF-8
// strings, numbers or nulls. OpenOdbcRegister builds an OdbcRegister, which connects, learns the
// kind of database from the driver and then picks its locking, date and read-only handling by that
// kind. Run serves the library's own statements and RunHost those of a host, under a deadline;
// both parse the text and meet in Execute, which prepares, binds, executes and either counts
// changed rows or hands rows to ReadRows. One connection and one transaction flag are shared by
// all of this, so Begin must be paired with Commit or Rollback before the next Begin.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide texts are UTF-16");

// Statement texts, text parameters and the connection string are all taken as GB2312 on the way
// in, while everything read back leaves through Utf8. The two directions are deliberately not
// mirror images: TField::AsString turns results back into GB2312.
std::u16string Wide(std::string_view gb2312) { return Gb2312ToUtf16(gb2312); }

// ODBC takes non-const pointers even for input. The pointer holds only while the string is neither
// changed nor destroyed, and the string's own terminator is what lets callers pass SQL_NTS.
SQLWCHAR *W(std::u16string &text) { return reinterpret_cast<SQLWCHAR *>(text.data()); }

std::string Utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps past its second half. For D83D DE00 this is 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Most Chinese characters take this three-byte form: 4E2D becomes E4 B8 AD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// SQL_NO_DATA does not count as success here, so callers for which it is a normal result must test
// for it themselves.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The driver's account of what went wrong with `handle`.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string text;
  // ODBC numbers diagnostic records from 1. Four are enough for a message, and the loop ends early
  // at the first record that is not there.
  for (SQLSMALLINT i = 1; i <= 4; ++i) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!Ok(SQLGetDiagRecW(type, handle, i, state, &native, message,
                           static_cast<SQLSMALLINT>(std::size(message)), &length))) {
      break;
    }
    if (!text.empty()) text += "; ";
    const auto *chars = reinterpret_cast<const char16_t *>(message);
    // The text is measured by its terminator and not by `length`, because ODBC reports the full
    // length there even when the message was cut to fit the buffer.
    text += Utf8(std::u16string_view(chars, std::char_traits<char16_t>::length(chars)));
  }
  return text.empty() ? "the driver gave no reason" : text;
}

// --- handles -------------------------------------------------------------------

class Handle {
 public:
  // Throwing from the constructor means the destructor does not run, so a handle that was never
  // made is not freed. The parent handle must outlive this one.
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!Ok(SQLAllocHandle(type, parent, &handle_))) {
      handle_ = SQL_NULL_HANDLE;
      throw DatabaseError("the ODBC driver manager could not make a handle");
    }
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// A parameter value where the driver can read it until the statement ran.
struct BoundValue {
  // The driver keeps pointers to these fields from SQLBindParameter until SQLExecute, so an object
  // must not move or change in between. The indicator holds the length in bytes for texts, or
  // SQL_NULL_DATA.
  SQLLEN indicator = 0;
  int64_t integer = 0;
  int32_t integer32 = 0;
  std::u16string text;
  SQL_TIMESTAMP_STRUCT timestamp{};
};

SQL_TIMESTAMP_STRUCT ToTimestamp(OleDate d) {
  FormatStoredDate(d);  // refuses what the register cannot store
  const DateTimeParts p = SplitOleDate(d);
  SQL_TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(static_cast<int>(p.date.year()));
  t.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(p.date.month()));
  t.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(p.date.day()));
  t.hour = static_cast<SQLUSMALLINT>(p.hour);
  t.minute = static_cast<SQLUSMALLINT>(p.minute);
  t.second = static_cast<SQLUSMALLINT>(p.second);
  return t;
}

// Gives the same shape as the stored text form, for example 2024-03-05 07:08:09. A fraction of a
// second in the value is dropped.
std::string TimestampText(const SQL_TIMESTAMP_STRUCT &t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The C type in which a result column is asked for, chosen once per column by FetchFor and then
// used by Column for every row.
enum class Fetch { kInteger, kReal, kTimestamp, kText };

Fetch FetchFor(SQLSMALLINT type) {
  switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
      return Fetch::kInteger;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
    // Exact decimals also pass through a double, so only about 15 significant digits survive.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return Fetch::kReal;
    // Both the ODBC 3 and the ODBC 2 codes are accepted. A plain date is read as a timestamp too
    // and gets the time 00:00:00.
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_DATE:
      return Fetch::kTimestamp;
    default:
      // A type that is not listed is read as text, leaving the conversion to the driver.
      return Fetch::kText;
  }
}

// Looks for a part of the product name in any case, so "PostgreSQL" matches "postgres". A name
// that is empty or unknown gives kOtherOdbc, which gets the most careful treatment in RunHost.
RegisterKind KindOf(std::string dbms) {
  std::ranges::transform(dbms, dbms.begin(),
                         [](char c) { return static_cast<char>(std::tolower(c)); });
  if (dbms.find("postgres") != std::string::npos) return RegisterKind::kPostgres;
  if (dbms.find("sqlite") != std::string::npos) return RegisterKind::kSqliteOdbc;
  if (dbms.find("access") != std::string::npos) return RegisterKind::kAccess;
  return RegisterKind::kOtherOdbc;
}

bool Contains(std::string_view text, std::string_view part) {
  // std::search, not std::ranges::search: clang 14 with libstdc++ 12 cannot
  // compile the ranges form on string views (the fuzz build uses clang).
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// What the library adds to a connection string: the password from the
// environment, and for a host's statements psqlODBC's cursor fetching, so
// that a large result streams instead of landing in memory whole.
std::string CompletedConnection(std::string connection, int lockWaitMs, bool hostStatements) {
  // A separator must stand before anything is appended, or the first added keyword would become
  // part of the last value.
  if (!connection.empty() && connection.back() != ';') connection += ';';
  // The SQLite driver keeps its own busy wait (100 s unless told).
  if (Contains(connection, "sqlite") && !Contains(connection, "Timeout=")) {
    // A setting already in the string wins. Otherwise a wait of 5000 adds "Timeout=5000;", and a
    // negative one counts as 0.
    connection += "Timeout=" + std::to_string(std::max(0, lockWaitMs)) + ";";
  }
  if (hostStatements && Contains(connection, "postgres") &&
      !Contains(connection, "UseDeclareFetch")) {
    connection += "UseDeclareFetch=1;";
  }
  const char *password = std::getenv("ZOMVARA_REGISTER_PASSWORD");
  // A password in the connection string takes precedence, and an empty variable counts as none.
  if (password != nullptr && *password != '\0' && !ConnectionHasPassword(connection)) {
    std::string quoted;
    for (const char *p = password; *p != '\0'; ++p) {
      quoted += *p;
      // Inside a braced value a closing brace must be doubled, or it would end the value: a}b is
      // written as PWD={a}}b};.
      if (*p == '}') quoted += '}';
    }
    connection += "PWD={" + quoted + "};";
  }
  return connection;
}

// Cancels a statement that is still running at its deadline, also when the
// driver itself is busy inside SQLExecute or SQLFetch and would not return.
class Watchdog {
 public:
  // The thread waits until the deadline or until the destructor sets done_, whichever comes first.
  // The predicate makes it ignore wake-ups without cause. The statement handle must outlive this
  // object.
  Watchdog(SQLHANDLE stmt, std::chrono::steady_clock::time_point deadline)
      : thread_([this, stmt, deadline] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
            fired_ = true;
            // Called with the mutex held, so the destructor cannot get past its own lock, and the
            // statement cannot be freed, while the cancel is under way. ODBC allows this call from
            // another thread.
            SQLCancel(stmt);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so the thread cannot miss it between testing done_ and going to
      // sleep.
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  bool Fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false, fired_ = false;
  // Declared last because members are built in this order: the thread starts at once and uses the
  // mutex, the condition variable and both flags.
  std::thread thread_;
};

class OdbcRegister final : public RegisterLink {
 public:
  explicit OdbcRegister(const RegisterOptions &options)
      : where_("the card register at \"" + RedactConnection(options.connection) + "\""),
        statementLimitMs_(options.statementLimitMs) {
    // ODBC requires the version to be set on the environment before a connection handle can be
    // made from it, which is why dbc_ is filled only afterwards.
    if (!Ok(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      throw DatabaseError("the ODBC driver manager refused ODBC 3");
    }
    dbc_.emplace(SQL_HANDLE_DBC, env_.get());
    // The login timeout is in seconds and has to be set before connecting.
    SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    std::u16string connection =
        Wide(CompletedConnection(options.connection, options.lockWaitMs, options.hostStatements));
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc_->get(), nullptr, W(connection), SQL_NTS, nullptr, 0,
                                           &length, SQL_DRIVER_NOPROMPT);
    // The text can hold the password. It is overwritten before rc is examined, so the throw below
    // does not skip this step.
    std::fill(connection.begin(), connection.end(), u'\0');
    if (!Ok(rc)) {
      throw DatabaseError(where_ +
                          " could not be reached: " + Diagnostics(SQL_HANDLE_DBC, dbc_->get()));
    }
    connected_ = true;
    try {
      Configure(options);
    } catch (...) {
      // An exception from a constructor skips the class's destructor and runs only those of the
      // members, so the connection has to be closed by hand before dbc_ frees its handle.
      SQLDisconnect(dbc_->get());
      throw;
    }
  }

  void Configure(const RegisterOptions &options) {
    SQLWCHAR dbms[128] = {};
    SQLSMALLINT dbmsLength = 0;
    // This call takes the buffer size in bytes, unlike most of the wide functions here. If it
    // fails, the zeroed buffer yields an empty name and the kind stays kOtherOdbc.
    SQLGetInfoW(dbc_->get(), SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength);
    kind_ = KindOf(Utf8(reinterpret_cast<const char16_t *>(dbms)));
    dateAsText_ = kind_ == RegisterKind::kSqliteOdbc;
    const std::string waitMs = std::to_string(std::max(0, options.lockWaitMs));
    switch (kind_) {
      case RegisterKind::kPostgres:
        Exec("SET lock_timeout = " + waitMs);
        // PostgreSQL reads 0 as no limit, so the smallest value sent is 1. The setting belongs to
        // the session and therefore covers the library's own statements as well as a host's.
        Exec("SET statement_timeout = " + std::to_string(std::max(1, statementLimitMs_)));
        break;
      default:
        break;
    }
  }

  ~OdbcRegister() override {
    // Ends an open transaction first, since ODBC refuses to disconnect while one is active. The
    // handles are freed afterwards by the members' destructors.
    Rollback();
    if (connected_) SQLDisconnect(dbc_->get());
  }

  RegisterKind Kind() const override { return kind_; }
  std::string Where() const override { return where_; }

  // For the library's own statements: values come as named parameters and no deadline applies, so
  // no watchdog thread is started. Returns the rows read for kRead and the rows changed for
  // kWrite.
  int64_t Run(std::string_view sql, const SqlParams &params, Mode mode, Rows *rows) override {
    const OdbcStatement parsed = ParseStatement(sql);
    if (mode == Mode::kRead && parsed.firstWord != "select") {
      Fail(sql, "a query must be a select that changes nothing");
    }
    return Execute(sql, parsed, params, mode, rows, std::nullopt);
  }

  int64_t RunHost(std::string_view sql, Mode mode) override {
    // The SQLite ODBC driver runs in this process, on the same SQLite: its
    // "out of memory" under the cap is the cap.
    const SqliteHeapCap cap;
    try {
      return RunHostCapped(sql, mode);
    } catch (const Failure &e) {
      if (kind_ == RegisterKind::kSqliteOdbc &&
          std::string_view(e.what()).find("out of memory") != std::string_view::npos) {
        Fail(sql, HostCapText());
      }
      throw;
    }
  }

  int64_t RunHostCapped(std::string_view sql, Mode mode) {
    const OdbcStatement parsed = ParseStatement(sql);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(statementLimitMs_);
    if (mode == Mode::kWrite) return Execute(sql, parsed, {}, mode, nullptr, deadline);
    if (parsed.firstWord != "select" && parsed.firstWord != "with") {
      Fail(sql, "a query must be a select that changes nothing");
    }
    // The database itself keeps the select from changing anything, where it
    // can; elsewhere only a plain select is let through.
    switch (kind_) {
      case RegisterKind::kPostgres: {
        Begin();
        struct End {
          OdbcRegister *self;
          ~End() { self->Rollback(); }
        } end{this};
        Exec("SET TRANSACTION READ ONLY");
        return Execute(sql, parsed, {}, mode, nullptr, deadline);
      }
      case RegisterKind::kSqliteOdbc: {
        Exec("PRAGMA query_only = 1");
        struct End {
          OdbcRegister *self;
          ~End() {
            try {
              self->Exec("PRAGMA query_only = 0");
            } catch (...) {
            }
          }
        } end{this};
        return Execute(sql, parsed, {}, mode, nullptr, deadline);
      }
      default: {
        if (parsed.firstWord != "select" || parsed.hasInto) {
          Fail(sql, "a query must be a select that changes nothing");
        }
        SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_ACCESS_MODE,
                           reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
        struct End {
          SQLHANDLE dbc;
          ~End() {
            SQLSetConnectAttrW(dbc, SQL_ATTR_ACCESS_MODE,
                               reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0);
          }
        } end{dbc_->get()};
        return Execute(sql, parsed, {}, mode, nullptr, deadline);
      }
    }
  }

  // ODBC has no call to start a transaction: with autocommit off, the next statement opens one.
  // Transactions do not nest.
  void Begin() override {
    if (inTransaction_) throw DatabaseError(where_ + ": a transaction is already open");
    if (!Ok(SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
      throw DatabaseError(
          where_ + " could not begin a transaction: " + Diagnostics(SQL_HANDLE_DBC, dbc_->get()));
    }
    // Set before the write lock is asked for, because Rollback does nothing while this flag is
    // false.
    inTransaction_ = true;
    if (kind_ == RegisterKind::kSqliteOdbc) {
      // The driver begins a deferred transaction: a write first takes the
      // write lock now, waiting for another desk, instead of failing at once
      // when a read of this transaction later turns into a write.
      try {
        Exec("UPDATE room SET card_num = card_num WHERE 1 = 0");
      } catch (...) {
        Rollback();
        throw;
      }
    }
  }

  void Commit() override {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_COMMIT);
    if (!Ok(rc)) {
      // The reason is fetched before Rollback, whose calls on the same handle would replace the
      // diagnostics.
      const std::string reason = Diagnostics(SQL_HANDLE_DBC, dbc_->get());
      Rollback();
      throw DatabaseError(where_ + " could not commit: " + reason);
    }
    EndTransaction();
  }

  void Rollback() noexcept override {
    // Doing nothing without a transaction lets the destructor and the guards call this in any
    // state.
    if (!inTransaction_) return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
    EndTransaction();
  }

  bool InTransaction() const override { return inTransaction_; }

  // Locks the rows of the given rooms until the transaction ends, so it belongs between Begin and
  // Commit; with autocommit on the locks would go at once. Sorting makes every desk take its locks
  // in the same order, so two desks with overlapping rooms do not wait for each other in a circle.
  // For SQLite, Begin already holds the write lock of the whole database.
  void LockRooms(std::vector<std::string> rooms) override {
    std::ranges::sort(rooms);
    rooms.erase(std::unique(rooms.begin(), rooms.end()), rooms.end());
    if (rooms.empty() || kind_ == RegisterKind::kSqliteOdbc) return;
    SqlParams params;
    std::vector<std::string> names;
    // Appended, not "literal" + std::string: GCC 12 at -O3 misreads that as
    // an overlapping copy (-Wrestrict).
    for (size_t i = 0; i < rooms.size(); ++i) names.emplace_back(1, 'r').append(std::to_string(i));
    if (kind_ == RegisterKind::kPostgres) {
      std::string sql = "SELECT room_no FROM room WHERE room_no IN (";
      for (size_t i = 0; i < rooms.size(); ++i) {
        // Rooms 302, 101 and 302 have become 101 and 302 by now, and the list reads (:r0, :r1).
        // The room numbers themselves travel as parameters and never enter the SQL text.
        sql += i > 0 ? ", :" : ":";
        sql += names[i];
        params.push_back({names[i], rooms[i]});
      }
      sql += ") ORDER BY room_no FOR UPDATE";
      Run(sql, params, Mode::kWrite, nullptr);
      return;
    }
    // No row locks (Access): a write to each row, in order, takes the locks
    // the database has.
    for (const std::string &room : rooms) {
      Run("UPDATE room SET card_num = card_num WHERE room_no = :r", {{"r", room}}, Mode::kWrite,
          nullptr);
    }
  }

 private:
  [[noreturn]] void Fail(std::string_view sql, std::string_view what) const {
    throw DatabaseError("the card register refused \"" + std::string(sql) +
                        "\": " + std::string(what));
  }

  void EndTransaction() noexcept {
    // Turning autocommit on commits whatever is still open, so this must follow SQLEndTran and not
    // replace it.
    SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    inTransaction_ = false;
  }

  // A statement of the library's own, without parameters or rows.
  void Exec(const std::string &sql) { Run(sql, {}, Mode::kWrite, nullptr); }

  // Common path of Run and RunHost. The checks on the parsed text come before any call to the
  // driver. A deadline marks a host's statement and brings the driver's timeout, the watchdog and
  // the check in ReadRows into play together.
  int64_t Execute(std::string_view sql, const OdbcStatement &parsed, const SqlParams &params,
                  Mode mode, Rows *rows,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (parsed.moreThanOne) Fail(sql, "it holds more than one statement");
    if (parsed.firstWord.empty()) Fail(sql, "it holds no statement");
    if (parsed.anonymousMarker && deadline) Fail(sql, "a parameter has no value");
    for (const SqlParam &p : params) {
      // A parameter the statement does not mention is an error, so a misspelt name is noticed
      // instead of ignored.
      if (std::ranges::find(parsed.names, p.name) == parsed.names.end()) {
        Fail(sql, "it has no parameter :" + std::string(p.name));
      }
    }
    Handle stmt(SQL_HANDLE_STMT, dbc_->get());
    if (deadline) {
      // Rounded up to whole seconds: 1500 ms gives 2 and 1 ms gives 1. Rounding down could give 0,
      // which ODBC takes as no limit. The finer limit is kept by the watchdog.
      const auto seconds = (statementLimitMs_ + 999) / 1000;
      SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    }
    std::u16string text = Wide(parsed.text);
    if (!Ok(SQLPrepareW(stmt.get(), W(text), SQL_NTS))) Refused(sql, stmt);
    // Given its full size now, because the driver keeps addresses inside the elements and growing
    // the vector would move them.
    std::vector<BoundValue> values(parsed.names.size());
    for (size_t i = 0; i < parsed.names.size(); ++i) {
      const auto found = std::ranges::find_if(
          params, [&](const SqlParam &p) { return p.name == parsed.names[i]; });
      if (found == params.end()) Fail(sql, "parameter :" + parsed.names[i] + " has no value");
      // Markers are numbered from 1 in the order of parsed.names. The lookup goes from marker to
      // value, so one parameter can serve several markers.
      Bind(sql, stmt, static_cast<SQLUSMALLINT>(i + 1), found->value, values[i]);
    }
    // Declared after the statement and the values, so it is destroyed first: its thread has been
    // joined before the handle is freed.
    std::optional<Watchdog> watchdog;
    if (deadline) watchdog.emplace(stmt.get(), *deadline);
    try {
      const SQLRETURN rc = SQLExecute(stmt.get());
      if (!Ok(rc) && rc != SQL_NO_DATA) Refused(sql, stmt);
      if (mode == Mode::kWrite) {
        SQLLEN changed = 0;
        // SQL_NO_DATA is how ODBC 3 reports an update or delete that met no row, and a driver that
        // does not know the count gives -1. Both are returned as 0.
        if (rc == SQL_NO_DATA || !Ok(SQLRowCount(stmt.get(), &changed)) || changed < 0) {
          changed = 0;
        }
        if (watchdog && watchdog->Fired()) TooLong(sql);
        return changed;
      }
      const int64_t seen = ReadRows(sql, stmt, rows, deadline);
      if (watchdog && watchdog->Fired()) TooLong(sql);
      return seen;
    } catch (const Failure &) {
      // A cancelled statement comes back as an ordinary driver error. Once the watchdog has fired,
      // the time limit is named as the cause instead.
      if (watchdog && watchdog->Fired()) TooLong(sql);
      throw;
    }
  }

  [[noreturn]] void TooLong(std::string_view sql) const {
    Fail(sql, "it ran past its time limit of " + std::to_string(statementLimitMs_) + " ms");
  }

  // Attaches one value to a marker, with `v` as the storage the driver will read at SQLExecute.
  // The C type says how the value lies in memory, the SQL type what the database is told it is.
  void Bind(std::string_view sql, Handle &stmt, SQLUSMALLINT index, const SqlValue &value,
            BoundValue &v) {
    SQLRETURN rc;
    if (const auto *i = std::get_if<int64_t>(&value)) {
      // Only values beyond 32 bits need a driver that knows SQL_BIGINT: 2147483647 is sent as
      // SQL_INTEGER, 2147483648 as SQL_BIGINT.
      if (*i >= INT32_MIN && *i <= INT32_MAX) {
        v.integer32 = static_cast<int32_t>(*i);
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                              &v.integer32, 0, &v.indicator);
      } else {
        v.integer = *i;
        rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                              &v.integer, 0, &v.indicator);
      }
    } else if (const auto *t = std::get_if<std::string>(&value)) {
      v.text = Wide(*t);
      // The length is in bytes, not characters: "101" gives 6.
      v.indicator = static_cast<SQLLEN>(v.text.size() * sizeof(char16_t));
      // A column size of 0 is refused by many drivers, so an empty text is declared one character
      // wide while its indicator still says 0 bytes. It therefore arrives as an empty text and not
      // as NULL.
      rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            std::max<SQLULEN>(v.text.size(), 1), 0, W(v.text), v.indicator,
                            &v.indicator);
    } else if (const auto *d = std::get_if<SqlDate>(&value); d != nullptr && dateAsText_) {
      v.text = Wide(FormatStoredDate(d->value));
      v.indicator = static_cast<SQLLEN>(v.text.size() * sizeof(char16_t));
      rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            v.text.size(), 0, W(v.text), v.indicator, &v.indicator);
    } else if (d != nullptr) {
      v.timestamp = ToTimestamp(d->value);
      // 19 is the length of yyyy-mm-dd hh:mm:ss, and 0 the number of digits after the second.
      rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                            SQL_TYPE_TIMESTAMP, 19, 0, &v.timestamp, sizeof v.timestamp,
                            &v.indicator);
    } else {
      // Whatever is neither integer, text nor date goes as NULL. The indicator alone says so; the
      // declared type is a mere placeholder.
      v.indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt.get(), index, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0,
                            nullptr, 0, &v.indicator);
    }
    if (!Ok(rc)) Refused(sql, stmt);
  }

  // Reads the result to its end and returns the number of rows. Without `rows` the values are
  // never fetched from the driver, so a host's query is only counted.
  int64_t ReadRows(std::string_view sql, Handle &stmt, Rows *rows,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    SQLSMALLINT count = 0;
    // A statement without result columns was no query, whatever its first word.
    if (!Ok(SQLNumResultCols(stmt.get(), &count)) || count <= 0) {
      Fail(sql, "a query must be a select that changes nothing");
    }
    std::vector<Fetch> fetch;
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeColW(stmt.get(), c, name, static_cast<SQLSMALLINT>(std::size(name)),
                              &nameLength, &type, &size, &digits, &nullable))) {
        Refused(sql, stmt);
      }
      names.push_back(Utf8(reinterpret_cast<const char16_t *>(name)));
      // SQLite keeps whatever a row was given: its texts are read as they
      // are, so a bad value in a number column shows instead of reading as 0.
      fetch.push_back(kind_ == RegisterKind::kSqliteOdbc ? Fetch::kText : FetchFor(type));
    }
    if (rows != nullptr) rows->Columns(std::move(names));
    int64_t seen = 0;
    for (;;) {
      const SQLRETURN rc = SQLFetch(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) Refused(sql, stmt);
      ++seen;
      // A host's select that never ends is cut off, whatever the driver does.
      if (deadline && seen % 1000 == 0 && std::chrono::steady_clock::now() > *deadline) {
        SQLCancel(stmt.get());
        TooLong(sql);
      }
      if (rows == nullptr) continue;
      std::vector<StoredValue> row;
      // Columns are read from left to right, once each, because many drivers allow SQLGetData in
      // no other order.
      for (SQLUSMALLINT c = 1; c <= count; ++c) row.push_back(Column(sql, stmt, c, fetch[c - 1]));
      rows->Row(std::move(row));
    }
    return seen;
  }

  // Reads one value of the current row. NULL becomes monostate for every kind of column and so
  // stays distinct from 0 and from an empty text.
  StoredValue Column(std::string_view sql, Handle &stmt, SQLUSMALLINT c, Fetch fetch) {
    SQLLEN indicator = 0;
    switch (fetch) {
      case Fetch::kInteger: {
        int64_t value = 0;
        if (!Ok(SQLGetData(stmt.get(), c, SQL_C_SBIGINT, &value, 0, &indicator))) {
          Refused(sql, stmt);
        }
        if (indicator == SQL_NULL_DATA) return std::monostate{};
        return value;
      }
      case Fetch::kReal: {
        double value = 0;
        if (!Ok(SQLGetData(stmt.get(), c, SQL_C_DOUBLE, &value, 0, &indicator))) {
          Refused(sql, stmt);
        }
        if (indicator == SQL_NULL_DATA) return std::monostate{};
        return value;
      }
      case Fetch::kTimestamp: {
        SQL_TIMESTAMP_STRUCT value{};
        if (!Ok(SQLGetData(stmt.get(), c, SQL_C_TYPE_TIMESTAMP, &value, sizeof value,
                           &indicator))) {
          Refused(sql, stmt);
        }
        if (indicator == SQL_NULL_DATA) return std::monostate{};
        return TimestampText(value);
      }
      case Fetch::kText:
        break;
    }
    std::u16string text;
    char16_t chunk[512];
    for (;;) {
      // Each call returns the next piece of the text, and `indicator` the bytes that were left
      // before it. With 700 characters the first call reports 1400 and yields 511, the second
      // reports 378 and yields the remaining 189 with SQL_SUCCESS.
      const SQLRETURN rc = SQLGetData(stmt.get(), c, SQL_C_WCHAR, chunk, sizeof chunk, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) Refused(sql, stmt);
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      const size_t room = std::size(chunk) - 1;  // the driver ends each piece with a NUL
      // SQL_NO_TOTAL is negative and must be tested before the cast to size_t. It means that more
      // follows and the piece is full.
      const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / 2 > room
                             ? room
                             : static_cast<size_t>(indicator) / 2;
      text.append(chunk, got);
      if (rc == SQL_SUCCESS) break;
    }
    // Converted only when complete, because a piece may end between the two halves of a surrogate
    // pair.
    return Utf8(text);
  }

  [[noreturn]] void Refused(std::string_view sql, Handle &stmt) const {
    Fail(sql, Diagnostics(SQL_HANDLE_STMT, stmt.get()));
  }

  // Declared before dbc_ so that it is destroyed after it: ODBC does not free an environment that
  // still has connections.
  Handle env_{SQL_HANDLE_ENV, SQL_NULL_HANDLE};
  std::optional<Handle> dbc_;
  bool connected_ = false;
  bool inTransaction_ = false;
  RegisterKind kind_ = RegisterKind::kOtherOdbc;
  // The SQLite driver writes a bound timestamp with ".000"; the register's
  // one form has no fraction, so SQLite gets the text itself.
  bool dateAsText_ = false;
  std::string where_;
  int statementLimitMs_;
};

}  // namespace

// Either returns a connected register owned by the caller or throws; the result is never null.
std::unique_ptr<RegisterLink> OpenOdbcRegister(const RegisterOptions &options) {
  return std::make_unique<OdbcRegister>(options);
}

}  // namespace zv
