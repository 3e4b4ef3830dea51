// The host's progress callback, for long card work.
#include "core/progress.h"

#include <mutex>

namespace zv {
namespace {

std::mutex callbackMutex;
zv_progress_callback callback = nullptr;
void *callbackContext = nullptr;

}  // namespace

void SetProgressCallback(zv_progress_callback cb, void *context) {
  std::lock_guard lock(callbackMutex);
  callback = cb;
  callbackContext = cb ? context : nullptr;
}

void ReportProgress(ProgressKind kind, int32_t current, int32_t total) noexcept {
  zv_progress_callback cb;
  void *ctx;
  {
    std::lock_guard lock(callbackMutex);
    cb = callback;
    ctx = callbackContext;
  }
  if (cb != nullptr) cb(static_cast<int32_t>(kind), current, total, ctx);
}

}  // namespace zv
