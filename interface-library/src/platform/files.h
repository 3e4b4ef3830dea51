// Files and folders the library uses outside the current directory.
#pragma once

#include <filesystem>

namespace zv::platform {

// Folder of SetCard.ini and ic.ini: $ZOMVARA_SYSTEM_DIR, else /etc/zomvara.
std::filesystem::path SystemDir();

// Folder of the running program's executable.
std::filesystem::path ExecutableDir();

// Keeps a file that holds a secret to its owner: mode 0600 on POSIX. On
// Windows a file takes the access rights of its folder (a user's own folders
// are private to the user), so nothing changes there. Failures are ignored.
void MakeOwnerOnly(const std::filesystem::path &file);

// Copies `from` over `to`, replacing it. Returns false on any failure.
bool CopyFileReplacing(const std::filesystem::path &from, const std::filesystem::path &to);

}  // namespace zv::platform
