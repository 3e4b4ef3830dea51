// The library's failures: the calling thread's last one, for zv_GetLastError.
#include "core/failure.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#ifndef _WIN32
#include <locale.h>
#endif
#include <exception>
#include <new>

namespace zv {
namespace {

thread_local LastFailureRecord lastFailure;

#ifndef _WIN32
// The system's text in the language of the host's messages, in UTF-8. The
// process's own character type may be C (a host that set only its
// messages' locale): strerror would then pass a Chinese text through ASCII
// and leave question marks.
std::string SystemText(int err) {
  const char *messages = std::setlocale(LC_MESSAGES, nullptr);
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  locale_t both = messages ? newlocale(LC_MESSAGES_MASK, messages, utf8) : locale_t{};
  if (both == locale_t{}) {
    if (utf8 != locale_t{}) freelocale(utf8);
    return std::strerror(err);
  }
  std::string text = strerror_l(err, both);
  freelocale(both);
  return text;
}
#else
std::string SystemText(int err) { return std::strerror(err); }
#endif

}  // namespace

std::string SystemErrorText(std::string_view what, int err) {
  return std::string(what) + ": " + SystemText(err);
}

const LastFailureRecord &LastFailure() { return lastFailure; }

void ClearLastFailure() noexcept {
  lastFailure.reason = ZV_REASON_NONE;
  lastFailure.text[0] = '\0';
}

void NoteFailure(zv_reason reason, std::string_view text) noexcept {
  lastFailure.reason = reason;
  size_t n = std::min(text.size(), LastFailureRecord::kTextCapacity - 1);
  // Never half a UTF-8 character.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(lastFailure.text, text.data(), n);
  lastFailure.text[n] = '\0';
}

void NoteCurrentException() noexcept {
  try {
    throw;
  } catch (const Failure &f) {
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
