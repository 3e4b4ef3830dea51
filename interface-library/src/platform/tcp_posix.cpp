// TCP keep-alive timing of the socket service, on Linux.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/tcp.h"

namespace zv::platform {

void SetKeepAliveTimes(std::uintptr_t socket, int idleSeconds, int intervalSeconds, int probes) {
  const int fd = static_cast<int>(socket);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace zv::platform
