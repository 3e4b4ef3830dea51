// The one place where interrupted system calls are retried.
#pragma once

#include <cerrno>

namespace zv::platform {

template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace zv::platform
