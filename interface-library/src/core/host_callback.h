// A function of the host's with its context pointer, set from one thread and
// called from another: the progress callback, the message handler.
#pragma once

#include <mutex>
#include <utility>

namespace zv {

template <typename Function>
class HostCallback {
 public:
  // `fallback` is what a NULL function sets (nothing to call, or the
  // library's own default).
  explicit constexpr HostCallback(Function fallback = nullptr)
      : fallback_(fallback), function_(fallback) {}

  void Set(Function function, void *context) {
    std::lock_guard lock(mutex_);
    function_ = function ? function : fallback_;
    context_ = function ? context : nullptr;
  }

  // The function and its context, taken together; called without the lock
  // held, so that the function may set another.
  std::pair<Function, void *> Get() const {
    std::lock_guard lock(mutex_);
    return {function_, context_};
  }

 private:
  mutable std::mutex mutex_;
  Function fallback_;
  Function function_;
  void *context_ = nullptr;
};

}  // namespace zv
