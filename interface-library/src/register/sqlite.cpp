// The register in an SQLite file, through SQLite's C API.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "common/text.h"
#include "register/register.h"

namespace zv {
namespace {

// The semicolon counts as blank so that a statement may end in one or several. Anything else after
// it, even a comment, makes Prepare refuse the text.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';'; }

// SQLite leaves no connection handle when it could not allocate one, hence the fixed text.
std::string ErrorText(sqlite3 *conn) {
  return conn != nullptr ? sqlite3_errmsg(conn) : "out of memory";
}

struct StmtDeleter {
  void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Stops a host's statement at its time limit: SQLite calls this every few
// thousand steps, so a select that never ends is interrupted, not waited for.
int PastDeadline(void *deadline) {
  // A nonzero result makes SQLite interrupt the running statement, and its sqlite3_step then
  // returns an error that Run raises.
  return std::chrono::steady_clock::now() >
                 *static_cast<std::chrono::steady_clock::time_point *>(deadline)
             ? 1
             : 0;
}
constexpr int kStepsBetweenChecks = 10000;

// One connection to the register. Run and RunHost both compile through Prepare, and failures leave
// as DatabaseError through Fail. Whether a transaction is open is asked of SQLite each time, not
// remembered here.
class SqliteRegister final : public RegisterLink {
 public:
  explicit SqliteRegister(const RegisterOptions &options)
      : where_("the card register " + options.file.string()),
        statementLimitMs_(options.statementLimitMs) {
    // Without the create flag a missing file is an error, not a new empty register.
    const int rc = sqlite3_open_v2(options.file.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      // The message belongs to the connection, so it is copied before the close. A failed open can
      // still leave a handle that must be closed.
      const std::string reason = ErrorText(conn_);
      sqlite3_close_v2(conn_);
      conn_ = nullptr;
      throw DatabaseError("cannot open " + where_ + ": " + reason +
                          "; create it with 'zomvara db create'");
    }
    sqlite3_busy_timeout(conn_, options.lockWaitMs);
    // SQLite opens a write-protected file read-only and still reports success, so this has to be
    // asked. The handle is closed by hand because a constructor that throws never reaches the
    // destructor.
    if (sqlite3_db_readonly(conn_, "main") == 1) {
      sqlite3_close_v2(conn_);
      conn_ = nullptr;
      throw DatabaseError(where_ + " is read-only; the front desk needs to write it");
    }
    // Every commit waits for the disk (SQLite's default full sync): a card
    // that went out to a guest must never lose its record to a power cut.
  }
  // A connection made elsewhere, left open at the end (the fuzz harness's
  // in-memory register).
  explicit SqliteRegister(sqlite3 *adopted)
      : conn_(adopted),
        owned_(false),
        where_("an SQLite connection"),
        statementLimitMs_(RegisterOptions::kStatementLimitMs) {}
  ~SqliteRegister() override {
    if (owned_) sqlite3_close_v2(conn_);
  }

  RegisterKind Kind() const override { return RegisterKind::kSqliteFile; }
  std::string Where() const override { return where_; }

  // Returns the number of rows read in kRead mode, otherwise the number changed. With `rows` null
  // the rows are stepped through and counted, but none is built.
  int64_t Run(std::string_view sql, const SqlParams &params, Mode mode, Rows *rows) override {
    Stmt stmt = Prepare(sql, params);
    if (mode == Mode::kRead) {
      RequireReadOnly(sql, stmt.get());
      const int count = sqlite3_column_count(stmt.get());
      std::vector<std::string> columns;
      for (int c = 0; c < count; ++c) columns.emplace_back(sqlite3_column_name(stmt.get(), c));
      if (rows != nullptr) rows->Columns(std::move(columns));
      int64_t seen = 0;
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        ++seen;
        if (rows != nullptr) rows->Row(RowValues(stmt.get(), count));
      }
      // A failure can come after some rows have already gone to `rows`, so a caller must drop them
      // when this raises.
      if (rc != SQLITE_DONE) Fail(sql, ErrorText(conn_));
      return seen;
    }
    int rc;
    // A changing statement may also return rows (a "returning" clause). They are passed over,
    // since only SQLITE_DONE shows that it ran to its end.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(sql, ErrorText(conn_));
    // Counts the rows an insert, update or delete touched directly, not those changed by its
    // triggers.
    return sqlite3_changes64(conn_);
  }

  // Runs a host's statement under three limits: time, size of a value and heap growth. All three
  // are lifted again on return and on a throw.
  int64_t RunHost(std::string_view sql, Mode mode) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(statementLimitMs_);
    sqlite3_progress_handler(conn_, kStepsBetweenChecks, PastDeadline, &deadline);
    const int valueLimit = sqlite3_limit(conn_, SQLITE_LIMIT_LENGTH, kHostValueMax);
    // The handler holds a pointer to the local `deadline`, so it must be removed before this
    // method ends. `clear` is declared after `deadline` and is therefore destroyed before it.
    struct Clear {
      sqlite3 *conn;
      int valueLimit;
      ~Clear() {
        sqlite3_progress_handler(conn, 0, nullptr, nullptr);
        sqlite3_limit(conn, SQLITE_LIMIT_LENGTH, valueLimit);
      }
    } clear{conn_, valueLimit};
    const SqliteHeapCap cap;
    try {
      return Run(sql, {}, mode, nullptr);
    } catch (const Failure &) {
      // The time is tested first, because an interrupted statement would otherwise be reported
      // with SQLite's bare message.
      if (std::chrono::steady_clock::now() > deadline) {
        Fail(sql, "it ran past its time limit of " + std::to_string(statementLimitMs_) + " ms");
      }
      const int code = sqlite3_errcode(conn_);
      if (code == SQLITE_NOMEM || code == SQLITE_TOOBIG) Fail(sql, HostCapText());
      throw;
    }
  }

  // IMMEDIATE: a transaction that starts reading and later writes could find
  // another desk's write lock in its way, and SQLite then fails at once
  // instead of waiting.
  void Begin() override { Exec("BEGIN IMMEDIATE"); }

  // A COMMIT that fails can leave the transaction open, and the next BEGIN would then be refused.
  // TDataM::InTransaction calls Commit outside its try block, so the rollback has to happen here.
  void Commit() override {
    try {
      Exec("COMMIT");
    } catch (...) {
      Rollback();
      throw;
    }
  }

  void Rollback() noexcept override {
    // After some errors, such as a full disk, SQLite may have rolled back by itself, and a second
    // ROLLBACK would only fail.
    if (InTransaction()) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool InTransaction() const override { return sqlite3_get_autocommit(conn_) == 0; }

  // BEGIN IMMEDIATE already holds the write lock of the whole file.
  void LockRooms(std::vector<std::string>) override {}

 private:
  [[noreturn]] static void Fail(std::string_view sql, std::string_view what) {
    throw DatabaseError("the card register refused \"" + std::string(sql) +
                        "\": " + std::string(what));
  }

  void Exec(const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(conn_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // `error` is SQLite's own allocation: its text is copied first, then freed, because Fail
      // does not return.
      const std::string reason = error != nullptr ? error : ErrorText(conn_);
      sqlite3_free(error);
      Fail(sql, reason);
    }
  }

  static void RequireReadOnly(std::string_view sql, sqlite3_stmt *stmt) {
    // Both tests are needed. A plain "begin" counts as read-only but has no columns; an "insert
    // ... returning" has columns but is not read-only.
    if (sqlite3_column_count(stmt) == 0 || sqlite3_stmt_readonly(stmt) == 0) {
      Fail(sql, "a query must be a select that changes nothing");
    }
  }

  // Compiles `sql` (one statement only) and binds `params`.
  Stmt Prepare(std::string_view sql, const SqlParams &params) {
    // `tail` will point into this string, so it must stay alive until the check for a second
    // statement is done.
    const std::string text = Gb2312ToUtf8(sql);
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(conn_, text.c_str(), static_cast<int>(text.size()), &raw, &tail) !=
        SQLITE_OK) {
      Fail(sql, ErrorText(conn_));
    }
    Stmt stmt(raw);
    // Empty text or a lone comment compiles without error but yields no statement.
    if (stmt == nullptr) Fail(sql, "it holds no statement");
    if (!std::all_of(tail, text.c_str() + text.size(), IsBlank)) {
      Fail(sql, "it holds more than one statement");
    }
    // Indexes are collected, not names: SQLite gives a repeated ":name" one index. For
    // sql::kLossTime, ":lostdate" is 1 and ":croom_no" is 2, and both must be here before the
    // statement may run.
    std::set<int> bound;
    for (const SqlParam &p : params) {
      // Appended, not "literal" + std::string: GCC 12 at -O3 misreads that as
      // an overlapping copy (-Wrestrict).
      std::string name(1, ':');
      name += p.name;
      const int index = sqlite3_bind_parameter_index(stmt.get(), name.c_str());
      if (index == 0) Fail(sql, "it has no parameter " + name);
      int rc = SQLITE_OK;
      if (const auto *i = std::get_if<int64_t>(&p.value)) {
        rc = sqlite3_bind_int64(stmt.get(), index, *i);
      } else if (const auto *t = std::get_if<std::string>(&p.value)) {
        const std::string utf8 = Gb2312ToUtf8(*t);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as `utf8` is gone before the statement
        // is stepped.
        rc = sqlite3_bind_text(stmt.get(), index, utf8.data(), static_cast<int>(utf8.size()),
                               SQLITE_TRANSIENT);
      } else if (const auto *d = std::get_if<SqlDate>(&p.value)) {
        const std::string date = FormatStoredDate(d->value);
        rc = sqlite3_bind_text(stmt.get(), index, date.data(), static_cast<int>(date.size()),
                               SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_null(stmt.get(), index);
      }
      if (rc != SQLITE_OK) Fail(sql, ErrorText(conn_));
      bound.insert(index);
    }
    // SQLite reads an unbound parameter as NULL, so a forgotten room number would quietly match no
    // row; it is refused instead. Indexes start at 1.
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt.get()); ++i) {
      if (!bound.contains(i)) {
        // A bare "?" has no name, and SQLite returns null for it.
        const char *name = sqlite3_bind_parameter_name(stmt.get(), i);
        Fail(sql, "parameter " + std::string(name != nullptr ? name : "?") + " has no value");
      }
    }
    return stmt;
  }

  static std::vector<StoredValue> RowValues(sqlite3_stmt *stmt, int count) {
    std::vector<StoredValue> row;
    row.reserve(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt, c)));
          break;
        case SQLITE_FLOAT:
          row.emplace_back(sqlite3_column_double(stmt, c));
          break;
        case SQLITE_NULL:
          row.emplace_back(std::monostate{});
          break;
        default: {  // text, and blobs read as their bytes
          // The pointer is null for a zero-length blob. The explicit length keeps zero bytes
          // inside a value.
          const auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, c));
          row.emplace_back(std::string(bytes != nullptr ? bytes : "",
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    return row;
  }

  sqlite3 *conn_ = nullptr;
  // False for an adopted connection, which the destructor then leaves open.
  bool owned_ = true;
  std::string where_;
  int statementLimitMs_;
};

}  // namespace

std::unique_ptr<RegisterLink> OpenSqliteRegister(const RegisterOptions &options) {
  return std::make_unique<SqliteRegister>(options);
}

// The caller keeps ownership and must close `conn` only after the register is gone. No lock wait
// is set on it here.
std::unique_ptr<RegisterLink> UseSqliteConnection(sqlite3 *conn) {
  return std::make_unique<SqliteRegister>(conn);
}

// A negative argument only asks for the current limit and changes nothing.
SqliteHeapCap::SqliteHeapCap() : previous_(sqlite3_hard_heap_limit64(-1)) {
  // The limit is counted from what is in use now: with 10 MiB taken it becomes 74 MiB. An earlier
  // limit of 50 MiB is tighter and stays; 0 means there was none.
  const int64_t limit = sqlite3_memory_used() + kHostHeapMax;
  if (previous_ == 0 || previous_ > limit) sqlite3_hard_heap_limit64(limit);
}

// Puts the earlier limit back; a `previous_` of 0 switches the limit off again.
SqliteHeapCap::~SqliteHeapCap() { sqlite3_hard_heap_limit64(previous_); }

}  // namespace zv
