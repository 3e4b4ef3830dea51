// The test support's folders and texts on Windows. SetCard.ini and ic.ini
// live in the system folder of the Wine prefix there, and the registry is
// the prefix's own: only the working folder is the test's.
#include <string>

#include "common/text.h"
#include "platform/random.h"
#include "zv_test_support.h"

namespace zvtest {

TempWorkdir::TempWorkdir() {
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    dir_ = base / ("zvtest-" + std::to_string(zv::platform::RandomWord()));
    if (std::filesystem::create_directory(dir_)) break;
  }
  std::filesystem::create_directory(systemDir());
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
}

TempWorkdir::~TempWorkdir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string Gb(std::string_view utf8) { return zv::Utf8ToGb2312(utf8); }
std::string Utf8(std::string_view gb2312) { return zv::Gb2312ToUtf8(gb2312); }

}  // namespace zvtest
