// The one handler every message box of the library goes through.
#include <string>

#include "core/host_callback.h"
#include "platform/fp_state.h"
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
  // The host's handler, or a message box that runs the host's windows.
  const HostFpScope hostState;
  handler(t.c_str(), c.c_str(), static_cast<int>(icon), context);
}

}  // namespace zv::platform
