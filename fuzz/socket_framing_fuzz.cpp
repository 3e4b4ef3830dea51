// The socket service as a peer meets it: a real server on the loopback
// address, the library's read event behind it, and the input sent on a fresh
// connection that then ends its sending. Whatever arrives, the peer gets
// only whole replies of the protocol and then the end of the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "library/service_protocol.h"
#include "zomvara.h"

namespace {

void Quiet(const char *, const char *, int, void *) {}

zv::TServerSocket &Server() {
  static zv::TEventhandles handles;
  static const std::unique_ptr<zv::TServerSocket> server = [] {
    // A probe opens the link: port 0 names no device, so it fails at once.
    zvfuzz::WriteFile(zvfuzz::ScratchDir() / "sys.ini", "[sys]\ncom=0\n");
    zv_SetMessageHandler(Quiet, nullptr);
    return std::make_unique<zv::TServerSocket>(
        "127.0.0.1", 0, [](zv::TClientSocket &client) { handles.ClientRead(client); });
  }();
  return *server;
}

// True when `replies` is a run of the service's replies.
bool WholeReplies(std::string_view replies) {
  const std::string info = zv::CardInfoReply();
  while (!replies.empty()) {
    bool matched = false;
    for (std::string_view reply :
         {zv::kProbeReply, zv::kAckReply, zv::kFailureReply, std::string_view(info)}) {
      if (replies.starts_with(reply)) {
        replies.remove_prefix(reply.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint16_t port = Server().Port();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    // Interrupted, the connection still completes: wait for it.
    if (errno != EINTR) std::abort();
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) std::abort();
  }
  size_t sent = 0;
  int sendError = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    // libFuzzer's timeout timer (SIGALRM) interrupts a blocked call: retry.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sendError = errno;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string replies;
  char chunk[4096];
  int recvError = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) recvError = errno;
    if (n <= 0) break;
    replies.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!WholeReplies(replies)) std::abort();
  // Bytes were sent, so something was answered: no request goes unanswered.
  if (size > 0 && replies.empty()) {
    // How the connection ended tells a closed newcomer from a lost reply.
    std::fprintf(stderr, "no reply: %zu of %zu bytes sent (%s), receiving ended with %s\n", sent,
                 size, sendError != 0 ? std::strerror(sendError) : "no error",
                 recvError != 0 ? std::strerror(recvError) : "the end of the stream");
    std::abort();
  }
  return 0;
}
