// The register's rooms and the cards issued for a room, read beside the
// card work (on their own connection, never through the library's lock).
#pragma once

#include <string>
#include <vector>

#include "api/reply.h"

namespace zvapi {

// Takes where the register is from the settings; at start, before any card
// work.
void LoadRegisterSettings();

// Which database keeps the register: "sqlite", "postgresql", "odbc", or
// "none" (a build without the register).
std::string RegisterBackend();

// The rooms of `rooms` that the register has not, joined by ", " into
// `unknown`; false with `refusal` when the register cannot be read.
bool MissingRooms(const std::vector<std::string> &rooms, std::string &unknown, Reply &refusal);

// GET /v1/rooms and GET /v1/rooms/{room}/cards, with ?limit=&offset=.
Reply ReadRooms(const std::string &path, const std::string &query);

}  // namespace zvapi
