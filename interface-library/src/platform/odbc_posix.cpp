// The register on Linux: where it is when sys.ini names none.
#include "platform/odbc.h"

namespace zv::platform {

// One desk on Linux keeps the register in SQLite, through its own C API.
std::string DefaultRegisterConnection() { return {}; }

}  // namespace zv::platform
