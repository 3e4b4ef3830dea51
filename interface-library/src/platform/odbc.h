// What differs between the platforms for the register: the ODBC headers,
// and where the register is when sys.ini names none.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace zv::platform {

// The ODBC connection string of the register that sys.ini names none of;
// empty: the SQLite file Darnex.db in the current directory.
std::string DefaultRegisterConnection();

}  // namespace zv::platform
