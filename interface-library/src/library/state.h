// The library state shared by the exports, the library-wide lock, and the
// boundary every export passes through.
//
// An export is a thin shim: it takes the lock once, calls an internal
// function and turns any failure into its failure result. Internal functions
// call each other, never an export, and assert that the lock is held. The
// lock is a plain mutex: an export called again on a thread that holds it
// (from a message handler, or the progress callback) returns its failure
// result at once instead of waiting for itself.
//
// The socket service's probes take the same lock, so the service never opens
// or closes the link under a running export.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "card/card.h"
#include "core/failure.h"
#include "core/trace.h"
#include "link/encoder_link.h"
#include "platform/fp_state.h"
#include "service/tcp_server.h"
#include "settings/settings.h"

namespace zv {

// The open encoder link and the card engine that works on it: they exist
// together or not at all.
struct OpenEncoder {
  OpenEncoder(std::unique_ptr<TForm_Com> link, const Settings &settings)
      : Form_Com(std::move(link)), CardEngine(settings, Form_Com.get()) {}

  std::unique_ptr<TForm_Com> Form_Com;  // the engine keeps its address
  TCard CardEngine;
};

// One set per process.
struct LibraryState {
  Settings settings;
  // The link is open exactly while this holds a value.
  std::optional<OpenEncoder> Link;
  // ReadCard2's texts; their addresses stay valid while the library is
  // loaded, the contents until the next ReadCard2.
  std::array<char, 30> ReadCard2Room{};
  std::array<char, 9> ReadCard2Number{};
  // zv_SetDevice: the device of every open instead of the port's; empty: none.
  std::string Device;
  // Whether the last open made a new site key (zv_GetNewSiteKey).
  bool MadeSiteKey = false;
  // zv_SetSocketAddress: where the service listens instead of sys.ini's.
  std::string SocketAddress;
  // The socket service. Declared last, so that at exit it goes first, while
  // what its requests use is still there.
  std::unique_ptr<TServerSocket> ServerSocket;

  LibraryState();
  ~LibraryState();

  uint8_t PortOpen() const { return Link ? 1 : 0; }
  TForm_Com *Form_Com() const { return Link ? Link->Form_Com.get() : nullptr; }
  TCard *CardEngine() { return Link ? &Link->CardEngine : nullptr; }
  const TCard *CardEngine() const { return Link ? &Link->CardEngine : nullptr; }
};

LibraryState &State();

// The library-wide lock: a plain mutex that knows whether the calling thread
// holds it.
class ExportLock {
 public:
  void lock();
  void unlock();
  bool try_lock();
  static bool HeldHere();

 private:
  std::mutex mutex_;
};

ExportLock &LibraryLock();

// While it lives, an export called on this thread returns its failure
// result at once, as from inside another export: for a host's receiver that
// runs without the lock but must not call back.
class RefuseExportsHere {
 public:
  RefuseExportsHere();
  ~RefuseExportsHere();
  RefuseExportsHere(const RefuseExportsHere &) = delete;
  RefuseExportsHere &operator=(const RefuseExportsHere &) = delete;

 private:
  bool before_;
};

// What internal functions state about their caller.
inline void AssertLocked() { assert(ExportLock::HeldHere()); }

// How an export's result reads in the trace.
template <typename Result>
std::string TraceText(Result result) {
  if constexpr (std::is_pointer_v<Result>) {
    return result == nullptr ? "NULL" : "set";
  } else {
    return std::to_string(static_cast<int64_t>(result));
  }
}

// The boundary of an export: clears the thread's last failure, refuses a
// re-entry, runs `body` under the lock with the platform's default
// floating-point state (the host's comes back on return), turns any failure
// into `failure` (noting it for zv_GetLastError) and traces the call.
template <typename Result, typename Body>
Result Export(std::string_view name, Result failure, Body &&body) noexcept {
  const platform::LibraryFpScope fpState;
  ClearLastFailure();
  Result result = failure;
  if (ExportLock::HeldHere()) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.*s was called from inside another export on the same thread; it did nothing",
                  static_cast<int>(name.size()), name.data());
    NoteFailure(ZV_REASON_REENTERED, text);
  } else {
    try {
      std::lock_guard lock(LibraryLock());
      result = static_cast<Result>(body());
    } catch (...) {
      NoteCurrentException();
      result = failure;
    }
  }
  if (TraceOn()) {
    try {
      TraceExport(name, TraceText(result));
    } catch (...) {
    }
  }
  return result;
}

// An export without a result.
template <typename Body>
void ExportVoid(std::string_view name, Body &&body) noexcept {
  Export<int>(name, 0, [&] {
    body();
    return 0;
  });
}

// The failure result of an export whose host left out an argument it needs.
template <typename Result>
Result MissingArgument(Result failure) {
  NoteFailure(ZV_REASON_ARGUMENT, "a pointer argument is NULL");
  return failure;
}

// The result of a link-holding export called with no link open.
template <typename Result>
Result NoLink() {
  NoteFailure(ZV_REASON_NO_LINK, "no link to the encoder is open: call pbOpenPort first");
  return static_cast<Result>(rcDeviceFailed);
}

// Loads the settings into the state: false, with the failure noted, when a
// step failed (values read before it stay).
bool LoadSettingsNoting();

}  // namespace zv
