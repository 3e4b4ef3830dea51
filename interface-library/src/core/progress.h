// Progress of long card work, for hosts that draw it (zv_SetProgressCallback).
#pragma once

#include <cstdint>

#include "zomvara.h"

namespace zv {

enum class ProgressKind : int32_t {
  kRecordBlock = ZV_PROGRESS_RECORD_BLOCK,
  kBatchCard = ZV_PROGRESS_BATCH_CARD,
};

// nullptr removes the callback.
void SetProgressCallback(zv_progress_callback callback, void *context);

// Calls the host's callback, if any; never throws.
void ReportProgress(ProgressKind kind, int32_t current, int32_t total) noexcept;

}  // namespace zv
