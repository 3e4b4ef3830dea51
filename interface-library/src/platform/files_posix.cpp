// Files and folders outside the current directory, on Linux.
#include "platform/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace zv::platform {

std::filesystem::path SystemDir() {
  // A variable set to an empty text counts as unset.
  if (const char *dir = std::getenv("ZOMVARA_SYSTEM_DIR"); dir && *dir) return dir;
  return "/etc/zomvara";
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The link names the executable itself, hence the parent; when it cannot be read, the current
  // directory stands in.
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

void MakeOwnerOnly(const std::filesystem::path &file) { ::chmod(file.c_str(), 0600); }

bool CopyFileReplacing(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::error_code ec;
  // Turns away folders and missing files before the target is touched; a symbolic link to a file
  // passes.
  if (!std::filesystem::is_regular_file(from, ec)) return false;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    ec) &&
         !ec;
}

}  // namespace zv::platform
