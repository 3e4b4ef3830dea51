// The socket service's exports: StarStocket, StopStocket, and the extras
// zv_SetSocketAddress, zv_GetSocketAddress, zv_SetSocketLog and
// zv_GetSocketPort.
#include <memory>

#include "core/failure.h"
#include "core/strings.h"
#include "library/service_protocol.h"
#include "library/state.h"
#include "zomvara.h"

using namespace zv;

extern "C" {

// Starts, stops and describes the socket service, whose server object is held in
// State().ServerSocket. StopStocket takes that object out with TakeService and destroys it itself,
// while the getters read it in place and give -1 when there is none.
ZV_API int32_t StarStocket(int32_t port) {
  return Export<int32_t>("StarStocket", kStartFailed, [&] { return StartService(port); });
}

ZV_API int32_t StopStocket(void) {
  // Declared outside the lambda so that the object taken there outlives Export and is destroyed
  // only by reset().
  std::unique_ptr<TServerSocket> server;
  const int32_t result = Export<int32_t>("StopStocket", kStopFailed, [&] {
    server = TakeService();
    if (server != nullptr) return int32_t{rcOk};
    NoteFailure(ZV_REASON_SERVICE, "no socket service runs");
    return kStopFailed;
  });
  // Ended here, after the lock is given up.
  server.reset();
  return result;
}

ZV_API int32_t zv_SetSocketAddress(const char *address) {
  return Export<int32_t>("zv_SetSocketAddress", rcException, [&] {
    State().SocketAddress = address == nullptr ? "" : address;
    return int32_t{rcOk};
  });
}

ZV_API int32_t zv_GetSocketAddress(char *buffer, int32_t size) {
  return Export<int32_t>("zv_GetSocketAddress", -1, [&] {
    const LibraryState &state = State();
    return state.ServerSocket ? CopyForHost(state.ServerSocket->Address(), buffer, size) : -1;
  });
}

ZV_API void zv_SetSocketLog(zv_socket_log log, void *context) {
  ExportVoid("zv_SetSocketLog", [&] { SetSocketLog(log, context); });
}

ZV_API int32_t zv_GetSocketPort(void) {
  return Export<int32_t>("zv_GetSocketPort", -1, [] {
    const LibraryState &state = State();
    return state.ServerSocket ? int32_t{state.ServerSocket->Port()} : -1;
  });
}

}  // extern "C"
