/*
 * Blocking TCP helpers for tests on the loopback interface: a client that sends and receives exact
 * byte counts, and a holder that keeps a port occupied. Each object owns one descriptor from
 * constructor to destructor, and setup failures are thrown as system errors built from errno.
 * Receiving does not throw: it gives back what arrived, so callers must check the length.
 */
#include "socket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zvtest {
namespace {

// Far beyond any reply's time on a loaded machine; only a hung server hits it.
constexpr int kSafetyLimitSeconds = 60;

// Reads errno, so nothing that may change it can run between the failed call and this one.
[[noreturn]] void Fail(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Only ::1 selects IPv6; every other address text leads to 127.0.0.1.
TcpClient::TcpClient(uint16_t port, std::string_view address) {
  sockaddr_storage peer{};
  socklen_t peerSize = 0;
  if (address == "::1") {
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(peer);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    peerSize = sizeof v6;
  } else {
    reinterpret_cast<sockaddr_in &>(peer) = Loopback(port);
    peerSize = sizeof(sockaddr_in);
  }
  fd_ = ::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail("socket");
  // Limits receiving only; connecting and sending have no limit here.
  const timeval limit{kSafetyLimitSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd_, reinterpret_cast<const sockaddr *>(&peer), peerSize) != 0) {
    // A constructor that throws gets no destructor call, so the descriptor is closed here, with
    // errno kept across the close.
    const int error = errno;
    ::close(fd_);
    errno = error;
    Fail("connect");
  }
}

TcpClient::~TcpClient() { ::close(fd_); }

void TcpClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a connection closed by the server would end the test process with
    // SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("send");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string TcpClient::Receive(size_t size) {
  std::string text(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd_, text.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, a timeout and an error all end the loop, leaving a short text.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return text;
}

std::string TcpClient::Ask(std::string_view request, size_t replySize) {
  Send(request);
  return Receive(replySize);
}

bool TcpClient::ClosedByServer() {
  char byte;
  for (;;) {
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A timeout gives false, and so does a byte still unread, which is consumed.
    return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
  }
}

void TcpClient::ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

PortHolder::PortHolder() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Fail("socket");
  // Port 0 lets the system choose a free port; getsockname then tells which.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd_, 1) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd_);
    errno = error;
    Fail("listen");
  }
  port_ = ntohs(address.sin_port);
}

PortHolder::~PortHolder() { ::close(fd_); }

}  // namespace zvtest
