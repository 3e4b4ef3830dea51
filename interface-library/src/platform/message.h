// Modal message boxes. Every box goes through one handler, which the host
// may replace (zv_SetMessageHandler). Texts are GB2312.
#pragma once

#include <string_view>

#include "zomvara.h"

namespace zv::platform {

enum class MessageIcon {
  kNone = ZV_ICON_NONE,
  kInformation = ZV_ICON_INFORMATION,
  kWarning = ZV_ICON_WARNING,
  kError = ZV_ICON_ERROR,
};

using MessageHandler = void (*)(const char *text, const char *caption, int icon, void *context);

// nullptr restores the default, DefaultMessageHandler.
void SetMessageHandler(MessageHandler handler, void *context);

// The system's own box, used while no handler is set. On Windows a modal
// MessageBoxW owned by the calling thread's active window; elsewhere the
// text on standard error and, with a terminal, a wait for Enter.
void DefaultMessageHandler(const char *text, const char *caption, int icon, void *context);

// Returns when the user has acknowledged the message.
void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace zv::platform
