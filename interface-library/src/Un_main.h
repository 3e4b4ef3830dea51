// The library state shared by the exports, the library-wide lock, and the
// boundary helper that keeps failures from crossing the C ABI.
//
// Every export, and every request of the socket service, runs while holding
// the one library-wide lock: the host may call from several threads, and the
// service thread must never open or close the link under a running export.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace zv {

class TForm_Com;
class TCard;

// One set per process. Invariant: PortOpen is 1 exactly when Form_Com and
// CardEngine both exist and the port is open.
struct LibraryState {
  std::unique_ptr<TForm_Com> Form_Com;
  std::unique_ptr<TCard> CardEngine;
  uint8_t PortOpen = 0;

  LibraryState();
  ~LibraryState();
  // True when a link-holding export may use the link and the engine.
  bool LinkReady() const;
};

LibraryState &State();

std::recursive_mutex &LibraryLock();

// Runs `body` under the library-wide lock. Any exception becomes `failure`;
// nothing escapes to the host.
template <typename Result, typename Body>
Result Guarded(Result failure, Body &&body) noexcept {
  try {
    std::lock_guard lock(LibraryLock());
    return static_cast<Result>(body());
  } catch (...) {
    return failure;
  }
}

}  // namespace zv
