// Starting outside programs.
#pragma once

#include <filesystem>

namespace zv::platform {

// Starts the program at `path` with no arguments and the caller's
// environment, directly (no shell), and does not wait for it. Children
// started earlier that have ended are reaped first, so none is left behind
// as a zombie for longer than until the next start. False when the program
// could not be started.
bool StartProgram(const std::filesystem::path &path);

}  // namespace zv::platform
