// The library state shared by the exports, the library-wide lock, and the
// boundary helper that keeps failures from crossing the C ABI.
//
// Every export, and every request of the socket service, runs while holding
// the one library-wide lock: the host may call from several threads, and the
// service thread must never open or close the link under a running export.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>

namespace zv {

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
