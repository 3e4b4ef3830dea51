// The one handler every message box of the library goes through.
#include <mutex>
#include <string>

#include "platform/message.h"

namespace zv::platform {
namespace {

std::mutex handlerMutex;
MessageHandler currentHandler = DefaultMessageHandler;
void *currentContext = nullptr;

}  // namespace

void SetMessageHandler(MessageHandler handler, void *context) {
  std::lock_guard lock(handlerMutex);
  currentHandler = handler ? handler : DefaultMessageHandler;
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
