// The socket service's TCP server: listens, keeps its connections, and hands
// each request to a read event on a thread of its own, with a second thread
// (the slow lane) for requests that wait. What the requests mean is the
// library's business (library/service_protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

// Bounds that keep one peer from exhausting the host.
inline constexpr size_t kMaxRequestBytes = 64 * 1024;  // longer: "0A", then close
// Beyond: a new peer takes the slot of the connection idle longest (closed
// at once only when every connection is busy with a request).
inline constexpr size_t kMaxConnections = 64;

// Sends reply bytes for a request served later; callable on the server's
// slow lane while that request's work runs.
using ReplySender = std::function<void(std::string_view text)>;

// One peer connection, as the client-read event sees it.
class TClientSocket {
 public:
  virtual ~TClientSocket() = default;
  // The request: what had arrived and was not read before, at most one byte
  // beyond kMaxRequestBytes.
  virtual std::string_view ReceiveText() const = 0;
  virtual void SendText(std::string_view text) = 0;
  // The connection closes once what was sent has gone out.
  virtual void CloseAfterReply() = 0;
  // For a request whose work waits (for the encoder, for the library): `work`
  // runs on the server's slow lane, one at a time in order of arrival, while
  // the server goes on serving every other connection. What it sends goes
  // out at once; this connection reads its next request once it returned.
  // Work still queued when the server stops is dropped.
  virtual void ServeLater(std::function<void(const ReplySender &)> work) = 0;
};

// A listening TCP server serving its connections on a thread of its own.
class TServerSocket {
 public:
  using ReadEvent = std::function<void(TClientSocket &)>;

  // Listens on `address` (an IPv4 or IPv6 literal) and `port` (0: one the
  // system chooses). Throws std::system_error when it cannot.
  TServerSocket(std::string_view address, uint16_t port, ReadEvent onClientRead,
                size_t maxConnections = kMaxConnections);
  // Stops listening, closes every connection and ends both threads. The read
  // event or slow work may be running meanwhile: the caller must not hold a
  // lock they take.
  ~TServerSocket();
  TServerSocket(const TServerSocket &) = delete;
  TServerSocket &operator=(const TServerSocket &) = delete;

  uint16_t Port() const;
  // The address listened on, as text ("0.0.0.0", "::1").
  std::string Address() const;

  struct Impl;  // the Asio side, in tcp_server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv
