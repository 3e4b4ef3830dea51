// Modal message boxes. A library has no window here: every box goes through
// one handler, which the host may replace (zv_SetMessageHandler). Texts are
// GB2312.
#pragma once

#include <string_view>

namespace zv::platform {

enum class MessageIcon { kNone = 0, kInformation = 1, kWarning = 2, kError = 3 };

using MessageHandler = void (*)(const char *text, const char *caption, int icon, void *context);

// nullptr restores the default: the text in UTF-8 on standard error, then,
// when the process has a controlling terminal, a wait for Enter on it.
void SetMessageHandler(MessageHandler handler, void *context);

// Returns when the user has acknowledged the message.
void ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace zv::platform
