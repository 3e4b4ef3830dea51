// The files the service serves without a login: the desk page (built into
// the program from cli/api/desk/, no build step) and the OpenAPI document.
#pragma once

#include <optional>
#include <string>

#include "api/reply.h"

namespace zvapi {

// The file at `path` ("/" is the desk page), or nullopt when none is there.
std::optional<Reply> StaticFile(const std::string &path);

}  // namespace zvapi
