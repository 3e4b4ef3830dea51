// Starting outside programs on Linux.
#include "platform/process.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/eintr.h"

extern char **environ;

namespace zv::platform {
namespace {

std::mutex childrenMutex;
// Children started here and not yet reaped. Only these are waited for: the
// host's own children are none of the library's business.
std::vector<pid_t> children;

void ReapEnded() {
  std::erase_if(children, [](pid_t pid) {
    const pid_t r = RetryOnEintr([&] { return ::waitpid(pid, nullptr, WNOHANG); });
    // Ended, or already reaped by a host that waits for every child.
    return r == pid || r < 0;
  });
}

}  // namespace

bool StartProgram(const std::filesystem::path &path) {
  std::lock_guard lock(childrenMutex);
  ReapEnded();
  std::string program = path.string();
  char *argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  children.push_back(pid);
  return true;
}

}  // namespace zv::platform
