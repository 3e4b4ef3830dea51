// The default message box on POSIX: standard error, and Enter on the terminal.
#include "platform/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/text.h"
#include "platform/eintr.h"

namespace zv::platform {

void DefaultMessageHandler(const char *text, const char *caption, int /*icon*/,
                           void * /*context*/) {
  std::string line = Gb2312ToUtf8(caption) + ": " + Gb2312ToUtf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  const int tty = RetryOnEintr([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (tty < 0) return;
  static constexpr char kPrompt[] = "(press Enter to continue)";
  [[maybe_unused]] const ssize_t w = ::write(tty, kPrompt, sizeof kPrompt - 1);
  char c = 0;
  // Blocks in the kernel until the user presses Enter (or the terminal goes).
  while (RetryOnEintr([&] { return ::read(tty, &c, 1); }) == 1 && c != '\n') {
  }
  ::close(tty);
}

}  // namespace zv::platform
