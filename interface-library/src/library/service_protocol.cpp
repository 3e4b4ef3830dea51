// The socket service's protocol (the client-read event and its replies), and
// starting and stopping the service for its exports.
//
// The server is a member of the library state. Only the exports touch it,
// under the library-wide lock; the service thread never reaches it. Requests
// other than probes need nothing of the library's state, and take no lock.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "card/host_formats.h"
#include "common/date.h"
#include "core/strings.h"
#include "core/trace.h"
#include "library/link_session.h"
#include "library/service_protocol.h"
#include "library/state.h"
#include "platform/fp_state.h"
#include "platform/profile.h"
#include "settings/settings.h"
#include "zomvara.h"

namespace zv {
namespace {

// zv_SetSocketLog's receiver. Its own lock, so that requests answered
// without the library lock are logged too; it is held while the receiver
// runs, so that once zv_SetSocketLog returns the old receiver is not called.
std::mutex logMutex;
zv_socket_log socketLog = nullptr;
void *socketLogContext = nullptr;

void LogRequest(std::string_view request, std::string_view reply) {
  std::lock_guard lock(logMutex);
  if (socketLog == nullptr) return;
  // The receiver must not call back into the library; an export it calls
  // anyway does nothing, rather than wait for a lock in the wrong order.
  const RefuseExportsHere refuse;
  const platform::HostFpScope hostState;
  socketLog(std::string(request).c_str(), std::string(reply).c_str(), socketLogContext);
}

// Probes are coalesced: one that arrives while another one's open and close
// of the link runs is answered when that one ends, without a link of its
// own. Each probe is numbered as it arrives; a run answers every probe that
// had arrived by its end.
std::atomic<uint64_t> probesArrived{0};
std::atomic<uint64_t> probesAnswered{0};

void Probe(uint64_t number, const ReplySender &send) {
  const auto answer = [&] {
    send(kProbeReply);
    LogRequest("?", kProbeReply);
  };
  // Answered by a run that ended after it arrived: no lock to wait for.
  if (probesAnswered.load() >= number) return answer();
  std::lock_guard lock(LibraryLock());
  // "OK" goes out under the lock, so that an export the peer asks for next
  // finds the probe done.
  answer();
  if (probesAnswered.load() >= number) return;  // a run ended while this one waited
  // The run answers every probe that arrived before it ended, also when it fails.
  struct Answered {
    ~Answered() { probesAnswered = probesArrived.load(); }
  } answered;
  // Whatever state the link was in, the probe leaves it closed.
  OpenPortLocked();
  CloseLink();
}

// The server's address when sys.ini's [socket] "address" is not set: every
// IPv4 address, as the service always listened.
constexpr char kAnyAddress[] = "0.0.0.0";

// The request up to its kMaxRequestFields-th bar: the fields that are examined.
std::string_view ExaminedFields(std::string_view text) {
  size_t next = 0;
  for (size_t bars = 0; bars < kMaxRequestFields; ++bars) {
    const size_t bar = text.find('|', next);
    if (bar == std::string_view::npos) return text;
    next = bar + 1;
  }
  return text.substr(0, next - 1);
}

// "yyyymmddhhmm".
std::string ReplyDate(OleDate d) {
  const DateTimeParts p = SplitOleDate(d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d", static_cast<int>(p.date.year()),
                static_cast<unsigned>(p.date.month()), static_cast<unsigned>(p.date.day()), p.hour,
                p.minute);
  return text;
}

uint16_t ListenPort(int32_t port) {
  if (port < 0 || port > 0xFFFF) {
    throw Failure(ZV_REASON_ARGUMENT, "TCP port " + std::to_string(port) + " is outside 0-65535");
  }
  return static_cast<uint16_t>(port);
}

std::string ListenAddress() {
  if (!State().SocketAddress.empty()) return State().SocketAddress;
  const std::string address = platform::ProfileFile::Load(TSystem::SysIniPath())
                                  .ReadString("socket", "address", kAnyAddress);
  return address.empty() ? kAnyAddress : address;
}

}  // namespace

std::unique_ptr<TServerSocket> TakeService() {
  AssertLocked();
  return std::move(State().ServerSocket);
}

namespace {

// A host that exits, or unloads the library, without StopStocket must not
// leave the service thread running while the library's statics and code go
// away. Made by the first service that starts, so it goes before the
// statics that service relies on.
struct StopAtExit {
  ~StopAtExit() {
    std::unique_ptr<TServerSocket> server;
    std::lock_guard lock(LibraryLock());
    server = TakeService();
  }
};

}  // namespace

int32_t StartService(int32_t port) {
  AssertLocked();
  LibraryState &state = State();
  LoadSettingsNoting();
  if (state.Link) {
    NoteFailure(ZV_REASON_NO_LINK, "a link to the encoder is open: call ClosePort first");
    return rcDeviceFailed;
  }
  // Never two servers: a running one is refused, with the link left alone.
  if (state.ServerSocket) {
    NoteFailure(ZV_REASON_SERVICE, "the socket service runs already: call StopStocket first");
    return kStartFailed;
  }
  if (HoldLinkLocked() != rcOk) return kStartFailed;
  // From here a failure leaves the link open; the host calls ClosePort.
  try {
    state.ServerSocket = std::make_unique<TServerSocket>(
        ListenAddress(), ListenPort(port), [](TClientSocket &client) { ServeRequest(client); });
  } catch (const std::system_error &e) {
    throw Failure(ZV_REASON_SERVICE, "the socket service cannot listen on " + ListenAddress() +
                                         " port " + std::to_string(port) + ": " + e.what());
  }
  static StopAtExit stopAtExit;
  return rcOk;
}

void SetSocketLog(zv_socket_log log, void *context) {
  AssertLocked();
  std::lock_guard lock(logMutex);
  socketLog = log;
  socketLogContext = context;
}

std::string CardInfoReply() {
  struct {
    std::string T, R, N, C;
    OleDate D = 0, O = 0;
    int64_t Q = 0;
  } info;
  return "|T" + info.T + "|R" + info.R + "|N" + info.N + "|C" + info.C + "|D" + ReplyDate(info.D) +
         "|O" + ReplyDate(info.O) + "|Q" + std::to_string(info.Q);
}

std::string TaggedReply(std::string_view request) {
  const char type = request.empty() ? '\0' : request.front();
  if (type == 'E') return CardInfoReply();
  if (type != 'I' && type != 'G') return std::string(kAckReply);
  std::vector<std::string> fields;
  SplitText(ExaminedFields(request), '|', fields);
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view field = TrimBlanks(fields[i]);
    // Only "T" must convert; R, N, D, O and unknown tags are not used.
    if (!field.empty() && field.front() == 'T' && !ParseDecimalInt32(field.substr(1))) {
      return std::string(kFailureReply);
    }
  }
  return std::string(kAckReply);
}

void ServeRequest(TClientSocket &client) {
  try {
    const std::string_view received = client.ReceiveText();
    if (received.size() > kMaxRequestBytes) {
      client.SendText(kFailureReply);
      client.CloseAfterReply();
      return;
    }
    const std::string_view request = TrimBlanks(received);
    if (request == "?") {
      // Only a probe touches the encoder: it waits on the slow lane for the
      // library lock, while every other request is answered at once.
      const uint64_t number = ++probesArrived;
      client.ServeLater([number](const ReplySender &send) { Probe(number, send); });
      return;
    }
    const std::string reply = TaggedReply(request);
    client.SendText(reply);
    LogRequest(request, reply);
  } catch (...) {
    // The peer learns only "0A"; what went wrong goes to the trace.
    NoteCurrentException();
    if (TraceOn()) TraceExport("socket request", std::string(kFailureReply));
    client.SendText(kFailureReply);
  }
}

}  // namespace zv
