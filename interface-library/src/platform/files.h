// Files and folders the library uses outside the current directory.
#pragma once

#include <filesystem>

namespace zv::platform {

// Folder of SetCard.ini and ic.ini: $ZOMVARA_SYSTEM_DIR, else /etc/zomvara.
std::filesystem::path SystemDir();

// Folder of the running program's executable.
std::filesystem::path ExecutableDir();

// Copies `from` over `to`, replacing it. Returns false on any failure.
bool CopyFileReplacing(const std::filesystem::path &from, const std::filesystem::path &to);

}  // namespace zv::platform
