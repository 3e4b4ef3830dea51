// Modal message boxes. Every box goes through one handler, which the host
// may replace (zv_SetMessageHandler). Texts are GB2312.
#pragma once

#include <string_view>

namespace zv::platform {

enum class MessageIcon { kNone = 0, kInformation = 1, kWarning = 2, kError = 3 };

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
