// The library's failures: the calling thread's last one, for zv_GetLastError.
#include "core/failure.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "common/text.h"

namespace zv {
namespace {

thread_local LastFailureRecord lastFailure;

}  // namespace

std::string SystemErrorText(std::string_view what, int err) {
  return std::string(what) + ": " + SystemErrorMessage(err);
}

// The reference is to the calling thread's own record, which that thread's next note or clear
// overwrites.
const LastFailureRecord &LastFailure() { return lastFailure; }

void ClearLastFailure() noexcept {
  lastFailure.reason = ZV_REASON_NONE;
  lastFailure.text[0] = '\0';
}

void NoteFailure(zv_reason reason, std::string_view text) noexcept {
  lastFailure.reason = reason;
  // One byte is kept for the NUL, so at most 1023 are copied. If a three-byte character starts at
  // 1022, text[1023] is a continuation byte and n drops to 1022.
  size_t n = std::min(text.size(), LastFailureRecord::kTextCapacity - 1);
  // Never half a UTF-8 character.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(lastFailure.text, text.data(), n);
  lastFailure.text[n] = '\0';
}

void NoteCurrentException() noexcept {
  try {
    // Rethrown to sort it by type; with no exception in flight this calls std::terminate.
    throw;
  } catch (const Failure &f) {
    // Failure derives from std::exception, so this handler must come before that one to keep the
    // reason.
    NoteFailure(f.reason(), f.what());
  } catch (const std::bad_alloc &) {
    NoteFailure(ZV_REASON_SYSTEM, "out of memory");
  } catch (const std::exception &e) {
    NoteFailure(ZV_REASON_INTERNAL, e.what());
  } catch (...) {
    NoteFailure(ZV_REASON_INTERNAL, "an unknown failure");
  }
}

}  // namespace zv
