// The `api` command: the HTTP/JSON service and its tokens.
#pragma once

#include <CLI/CLI.hpp>

#include "output.h"

namespace zvapi {

void AddApiCommand(CLI::App &app, const zvcli::Output &out, int &exitCode);

}  // namespace zvapi
