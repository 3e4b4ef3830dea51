// TCP options the socket service sets beyond what Asio offers portably.
#pragma once

#include <cstdint>

namespace zv::platform {

// Keep-alive timing of a connected socket, by its native handle: the first
// probe after `idleSeconds` without traffic, then every `intervalSeconds`,
// `probes` of them (Windows fixes the count itself). Failures are ignored:
// the connection works without.
void SetKeepAliveTimes(std::uintptr_t socket, int idleSeconds, int intervalSeconds, int probes);

}  // namespace zv::platform
