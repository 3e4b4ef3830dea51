// The tool on POSIX: gettext for its messages, /proc for its own folder.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

#include "checks.h"
#include "output.h"
#include "platform/system.h"

namespace zvcli {
namespace {
constexpr const char *kDomain = "zomvara";
}  // namespace

const char *Tr(const char *msgid) { return dgettext(kDomain, msgid); }

void SetUpMessages() {
  // Only the language of messages follows the locale: numbers and the
  // library's conversions stay as they are.
  std::setlocale(LC_MESSAGES, "");
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto dir = exe.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::is_directory(dir, ec)) bindtextdomain(kDomain, dir.c_str());
  }
  bind_textdomain_codeset(kDomain, "UTF-8");
}

std::filesystem::path ProgramDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

bool IsRunnableFile(const std::filesystem::path &file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace zvcli
