// TCP keep-alive timing of the socket service, on Windows.
#include <winsock2.h>
// after winsock2.h
#include <mstcpip.h>

#include "platform/tcp.h"

namespace zv::platform {

void SetKeepAliveTimes(std::uintptr_t socket, int idleSeconds, int intervalSeconds,
                       int /*probes*/) {
  tcp_keepalive times{};
  times.onoff = 1;
  times.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
  times.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
  DWORD returned = 0;
  WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &times, sizeof times, nullptr, 0,
           &returned, nullptr, nullptr);
}

}  // namespace zv::platform
