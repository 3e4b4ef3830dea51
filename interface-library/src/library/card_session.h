// The two ways the card exports use the encoder link, and the small copies
// into host memory they share.
//
//   open-work-close  OpenPort, the card work, ClosePort on every path
//   link-holding     the link the host opened with pbOpenPort, left open
//
// Both run inside Export: the library lock is held and no exception leaves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "library/link_session.h"
#include "library/state.h"
#include "zomvara.h"

namespace zv {

// The waits an open-work-close export makes when its card work fails.
struct FailureWaits {
  uint32_t beforeClose = 0;
  uint32_t afterClose = 0;
};

// A wait on a failure path, which must not keep the link from closing.
inline void DelayQuietly(uint32_t ms) noexcept {
  try {
    if (ms != 0) Delay(ms);
  } catch (...) {
  }
}

// The open-work-close way, under the lock: OpenPort's work, wait `afterOpen`
// ms (also when the open failed), then `work` on the fresh engine and the
// close. An open's code is returned after the close, without card work. An
// exception in the work closes the link between `waits` and is passed on.
template <typename Result, typename Work>
Result OpenWorkCloseLocked(uint32_t afterOpen, FailureWaits waits, Work &&work) {
  AssertLocked();
  const int32_t opened = OpenPortLocked();
  try {
    if (afterOpen != 0) Delay(afterOpen);
    if (opened != rcOk) {
      CloseLink();
      return static_cast<Result>(opened);
    }
    const Result result = work(*State().CardEngine());
    CloseLink();
    return result;
  } catch (...) {
    DelayQuietly(waits.beforeClose);
    CloseLink();
    DelayQuietly(waits.afterClose);
    throw;
  }
}

// An open-work-close export. `argumentsOk` false gives `failure` before
// anything is opened; a failure of the work gives `failure`.
template <typename Result, typename Work>
Result OpenWorkClose(std::string_view name, Result failure, bool argumentsOk, uint32_t afterOpen,
                     FailureWaits waits, Work &&work) {
  return Export<Result>(name, failure, [&]() -> Result {
    if (!argumentsOk) return MissingArgument(failure);
    return OpenWorkCloseLocked<Result>(afterOpen, waits, work);
  });
}

// A link-holding export: `work` on the open link's engine. `argumentsOk`
// false gives `failure`; no open link gives 4. The link stays open.
template <typename Result, typename Work>
Result LinkHolding(std::string_view name, Result failure, bool argumentsOk, Work &&work) {
  return Export<Result>(name, failure, [&]() -> Result {
    if (!argumentsOk) return MissingArgument(failure);
    if (!State().Link) return NoLink<Result>();
    return work(*State().CardEngine());
  });
}

// Copies `text` and its NUL into a host's buffer.
inline void CopyToBuffer(char *buffer, std::string_view text) {
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

}  // namespace zv
