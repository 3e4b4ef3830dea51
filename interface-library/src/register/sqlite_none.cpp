// The register over SQLite's C API where this build has no SQLite (Windows):
// the platform's default register there is an ODBC one, so only an empty
// connection string set by hand arrives here.
#include "register/register.h"

namespace zv {

std::unique_ptr<RegisterLink> OpenSqliteRegister(const RegisterOptions &options) {
  throw DatabaseError("the card register " + options.file.string() +
                      " cannot be opened: this build reaches registers through ODBC only; set "
                      "connection= in section [register] of sys.ini");
}

SqliteHeapCap::SqliteHeapCap() = default;
SqliteHeapCap::~SqliteHeapCap() = default;

}  // namespace zv
