// The register inside the library: its public face, and the failure its
// backends raise.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "zomvara_register.h"

namespace zv {

// The register could not be opened, a statement failed, or a stored value
// is not what its column promises: a Failure of reason ZV_REASON_DATABASE.
[[nodiscard]] inline Failure DatabaseError(const std::string &text) {
  return Failure(ZV_REASON_DATABASE, text);
}

// What a host's statement (Sql_link, Sql_Exec) may take: SQLite's working
// memory may grow by at most kHostHeapMax while it runs, no value it makes
// may pass kHostValueMax (a group_concat over a recursive select), and its
// text may not pass kHostStatementMax. Beyond, the statement fails.
inline constexpr int64_t kHostHeapMax = int64_t{64} << 20;
inline constexpr int kHostValueMax = 16 << 20;
inline constexpr size_t kHostStatementMax = 1 << 20;

// While it lives, SQLite's heap may grow by at most kHostHeapMax. It is one
// library in the process, so this holds for the SQLite file register and
// for the SQLite ODBC driver alike. Nothing where this build has no SQLite.
class SqliteHeapCap {
 public:
  SqliteHeapCap();
  ~SqliteHeapCap();
  SqliteHeapCap(const SqliteHeapCap &) = delete;
  SqliteHeapCap &operator=(const SqliteHeapCap &) = delete;

 private:
  int64_t previous_ = 0;
};

// The reason a host's statement that met a cap failed.
std::string HostCapText();

}  // namespace zv
