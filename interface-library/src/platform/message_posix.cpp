#include "platform/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/encoding.h"
#include "platform/syscall.h"

namespace zv::platform {
namespace {

void DefaultHandler(const char *text, const char *caption, int /*icon*/, void * /*context*/) {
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

std::mutex handlerMutex;
MessageHandler currentHandler = DefaultHandler;
void *currentContext = nullptr;

}  // namespace

void SetMessageHandler(MessageHandler handler, void *context) {
  std::lock_guard lock(handlerMutex);
  currentHandler = handler ? handler : DefaultHandler;
  currentContext = handler ? context : nullptr;
}

void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
  MessageHandler handler;
  void *context;
  {
    std::lock_guard lock(handlerMutex);
    handler = currentHandler;
    context = currentContext;
  }
  const std::string t(text), c(caption);
  handler(t.c_str(), c.c_str(), static_cast<int>(icon), context);
}

}  // namespace zv::platform
