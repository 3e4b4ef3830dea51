/*
 * Hands progress steps to the one callback a host has registered, keeping function and context
 * together under a mutex.
 */
#include "Un_main_progress.h"

#include <atomic>
#include <mutex>

#include "zomvara.h"

namespace zv {
namespace {

std::mutex callbackMutex;
zv_progress_callback callback = nullptr;
void *callbackContext = nullptr;

}  // namespace

void ReportProgress(ProgressKind kind, int32_t current, int32_t total) noexcept {
  zv_progress_callback cb;
  void *ctx;
  {
    // Copied under the lock, called outside it, so a callback may register another without
    // deadlock.
    std::lock_guard lock(callbackMutex);
    cb = callback;
    ctx = callbackContext;
  }
  if (cb != nullptr) cb(static_cast<int32_t>(kind), current, total, ctx);
}

}  // namespace zv

extern "C" ZV_API void zv_SetProgressCallback(zv_progress_callback cb, void *context) {
  std::lock_guard lock(zv::callbackMutex);
  zv::callback = cb;
  zv::callbackContext = cb ? context : nullptr;
}
