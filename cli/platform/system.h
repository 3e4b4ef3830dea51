// What the tool needs of the system, one file per system (system_posix.cpp,
// system_win32.cpp). Tr and SetUpMessages are declared in output.h.
#pragma once

#include <filesystem>

namespace zvcli {

// The folder of the running program.
std::filesystem::path ProgramDir();

// True for a regular file this process may run.
bool IsRunnableFile(const std::filesystem::path &file);

}  // namespace zvcli
