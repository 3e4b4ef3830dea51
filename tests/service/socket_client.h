// A blocking TCP client on loopback for the socket service's tests.
//
// Replies have no terminator, so a test reads the number of bytes it
// expects. Every read gives up after a long safety limit, so that a server
// that never answers fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zvtest {

// The service's card-information reply, the same text for every "E" request.
inline const std::string kCardInfo = "|T|R|N|C|D189912300000|O189912300000|Q0";

class TcpClient {
 public:
  // Connects to address:port, address being 127.0.0.1 or ::1; throws
  // std::system_error when it cannot.
  explicit TcpClient(uint16_t port, std::string_view address = "127.0.0.1");
  ~TcpClient();
  TcpClient(const TcpClient &) = delete;
  TcpClient &operator=(const TcpClient &) = delete;

  void Send(std::string_view bytes);
  // Up to `size` bytes: fewer when the server closed or the limit passed.
  std::string Receive(size_t size);
  // Sends `request` and reads a reply of `replySize` bytes.
  std::string Ask(std::string_view request, size_t replySize);
  // True when the server closed (or reset) the connection before any more
  // bytes came.
  bool ClosedByServer();
  // No more requests from this side; replies can still be read.
  void ShutdownSend();

 private:
  int fd_ = -1;
};

// A socket listening on a port of 127.0.0.1 that the system chose, holding
// that port for as long as it lives.
class PortHolder {
 public:
  PortHolder();
  ~PortHolder();
  PortHolder(const PortHolder &) = delete;
  PortHolder &operator=(const PortHolder &) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zvtest
