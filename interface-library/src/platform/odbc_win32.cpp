// The register on Windows: where it is when sys.ini names none.
#include <filesystem>

#include "platform/odbc.h"

namespace zv::platform {

// An installation's existing Access file in the current directory, so a
// drop-in keeps its years of rooms and records. The 32-bit driver ships
// with Windows; the 64-bit one (*.mdb, *.accdb) comes with Office or the
// Access Database Engine.
std::string DefaultRegisterConnection() {
#ifdef _WIN64
  constexpr char kDriver[] = "{Microsoft Access Driver (*.mdb, *.accdb)}";
#else
  constexpr char kDriver[] = "{Microsoft Access Driver (*.mdb)}";
#endif
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::current_path(ec) / "Darnex.mdb";
  return std::string("Driver=") + kDriver + ";Dbq=" + file.string() + ";";
}

}  // namespace zv::platform
