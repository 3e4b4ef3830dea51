// The socket service: a TCP server on a thread of its own that answers short
// `|`-separated text requests.
//
//   request                      reply
//   "?" (blanks around allowed)  "OK", then the encoder link is opened and closed
//   "E..."                       the card-information reply (kCardInfoReply)
//   "I|T5|R..." / "G|T5|..."     "00"; "0A" when a "T" value is not an integer
//   anything else, "" included   "00"
//
// There is no framing: one read event is one request, all the bytes that have
// arrived on the connection and were not read before. Un_main_socket.cpp holds
// the protocol and the exports, Un_main_socket_server.cpp the Asio server.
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
inline constexpr size_t kMaxRequestFields = 256;       // the type field and 255 tagged fields
// Beyond: a new peer takes the slot of the connection idle longest (closed
// at once only when every connection is busy with a request).
inline constexpr size_t kMaxConnections = 64;

inline constexpr std::string_view kProbeReply = "OK";
inline constexpr std::string_view kAckReply = "00";      // rcOk
inline constexpr std::string_view kFailureReply = "0A";  // rcException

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
};

// Holds the server's client-read event.
class TEventhandles {
 public:
  // Answers one request. Takes the library-wide lock, so a request that
  // arrives during an export is served when the export returns.
  void ClientRead(TClientSocket &client);
};

// The reply to a request that is not a probe, already trimmed: "00", "0A" or
// the card-information reply.
std::string TaggedReply(std::string_view request);

// The card-information reply. No request sets its values, so it is always
// the same text.
std::string CardInfoReply();

// A listening TCP server serving its connections on a thread of its own.
class TServerSocket {
 public:
  using ReadEvent = std::function<void(TClientSocket &)>;

  // Listens on `address` (an IPv4 or IPv6 literal) and `port` (0: one the
  // system chooses). Throws std::system_error when it cannot.
  TServerSocket(std::string_view address, uint16_t port, ReadEvent onClientRead,
                size_t maxConnections = kMaxConnections);
  // Stops listening, closes every connection and ends the thread. The read
  // event may be running meanwhile: the caller must not hold a lock it takes.
  ~TServerSocket();
  TServerSocket(const TServerSocket &) = delete;
  TServerSocket &operator=(const TServerSocket &) = delete;

  uint16_t Port() const;
  // The address listened on, as text ("0.0.0.0", "::1").
  std::string Address() const;

  struct Impl;  // the Asio side, in Un_main_socket_server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv
