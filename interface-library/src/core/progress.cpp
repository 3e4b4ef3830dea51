// The host's progress callback, for long card work.
#include "core/progress.h"

#include "core/host_callback.h"
#include "platform/fp_state.h"

namespace zv {
namespace {

HostCallback<zv_progress_callback> progressCallback;

}  // namespace

void SetProgressCallback(zv_progress_callback cb, void *context) {
  progressCallback.Set(cb, context);
}

void ReportProgress(ProgressKind kind, int32_t current, int32_t total) noexcept {
  const auto [cb, ctx] = progressCallback.Get();
  if (cb == nullptr) return;
  const platform::HostFpScope hostState;
  cb(static_cast<int32_t>(kind), current, total, ctx);
}

}  // namespace zv
