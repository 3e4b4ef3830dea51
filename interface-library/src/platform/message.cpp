// The one handler every message box of the library goes through.
#include <string>

#include "core/host_callback.h"
#include "platform/message.h"

namespace zv::platform {
namespace {

HostCallback<MessageHandler> messageHandler(DefaultMessageHandler);

}  // namespace

void SetMessageHandler(MessageHandler handler, void *context) {
  messageHandler.Set(handler, context);
}

void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon) {
  const auto [handler, context] = messageHandler.Get();
  const std::string t(text), c(caption);
  handler(t.c_str(), c.c_str(), static_cast<int>(icon), context);
}

}  // namespace zv::platform
