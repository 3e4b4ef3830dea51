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
// arrived on the connection and were not read before (service/tcp_server.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/tcp_server.h"
#include "zomvara.h"

namespace zv {

// Fields beyond these are not examined: the type field and 255 tagged fields.
inline constexpr size_t kMaxRequestFields = 256;

inline constexpr std::string_view kProbeReply = "OK";
inline constexpr std::string_view kAckReply = "00";      // rcOk
inline constexpr std::string_view kFailureReply = "0A";  // rcException

// Answers one request. A probe waits on the server's slow lane for the
// library-wide lock, so one that arrives during an export is served when the
// export returns; probes that arrive while one runs share its run. Every
// other request is answered at once, without the lock.
void ServeRequest(TClientSocket &client);

// Holds the server's client-read event.
class TEventhandles {
 public:
  void ClientRead(TClientSocket &client) { ServeRequest(client); }
};

// StarStocket's and StopStocket's own failure results. StarStocket has always
// reported every failure with the code of a card of another encoder.
inline constexpr int32_t kStartFailed = ZV_RC_OTHER_ENCODER;
inline constexpr int32_t kStopFailed = 1;

// StarStocket's work: opens the link and starts the server on `port`.
// 0; 4 when a link is open already; kStartFailed otherwise. Needs the lock.
int32_t StartService(int32_t port);

// The running service taken out of the state, to be ended once the lock is
// given up: the service thread may be waiting for it to finish a request.
std::unique_ptr<TServerSocket> TakeService();

// zv_SetSocketLog's receiver of every request and its reply, called on the
// service's threads. Needs the lock.
void SetSocketLog(zv_socket_log log, void *context);

// The reply to a request that is not a probe, already trimmed: "00", "0A" or
// the card-information reply.
std::string TaggedReply(std::string_view request);

// The card-information reply. No request sets its values, so it is always
// the same text.
std::string CardInfoReply();

}  // namespace zv
