// File helpers of the test support, for every system.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zv_test_support.h"

namespace zvtest {

void WriteFile(const std::filesystem::path &path, std::string_view content) {
  // A bare name such as "sys.ini" has no parent, and there is no directory to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // One check covers both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as "", just like an empty one; FileExists tells them apart.
std::string ReadFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::filesystem::path &path) { return std::filesystem::exists(path); }

}  // namespace zvtest
