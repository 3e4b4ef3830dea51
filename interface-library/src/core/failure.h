// Result codes of the card exports, the library's one failure type, and the
// calling thread's last failure that zv_GetLastError hands to the host.
//
// Inside the library a failure is thrown as `Failure`: a reason the host can
// act on (zv_reason of zomvara.h) and a text that names what failed, the path
// and the system's own error where there is one. Whatever turns a failure
// into a result instead of passing it on (an export's boundary, a card read
// that reports 4) notes it first, so the text reaches the host.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zomvara.h"

namespace zv {

// The codes every card export and card-engine operation reports: those of
// zv_result, by their names inside the library.
enum ResultCode : uint8_t {
  rcOk = ZV_RC_OK,
  rcNoCard = ZV_RC_NO_CARD,
  rcForeignCard = ZV_RC_FOREIGN_CARD,
  rcAuthFailed = ZV_RC_AUTH_FAILED,
  rcDeviceFailed = ZV_RC_DEVICE_FAILED,
  rcOtherEncoder = ZV_RC_OTHER_ENCODER,
  rcNewCard = ZV_RC_NEW_CARD,
  rcAlreadyIssued = ZV_RC_ALREADY_ISSUED,
  rcException = ZV_RC_EXCEPTION,
};

class Failure : public std::runtime_error {
 public:
  Failure(zv_reason reason, const std::string &text) : std::runtime_error(text), reason_(reason) {}
  zv_reason reason() const { return reason_; }

 private:
  zv_reason reason_;
};

// `what` followed by ": " and the text of the system error `err` (errno).
std::string SystemErrorText(std::string_view what, int err);

// The calling thread's last failure: reason ZV_REASON_NONE and an empty text
// when none was noted since ClearLastFailure. Plain storage, so that it can
// be noted without allocating and is still there while the process exits.
struct LastFailureRecord {
  static constexpr size_t kTextCapacity = 1024;
  zv_reason reason = ZV_REASON_NONE;
  char text[kTextCapacity] = "";  // UTF-8, cut at a character boundary
};
const LastFailureRecord &LastFailure();
void ClearLastFailure() noexcept;
void NoteFailure(zv_reason reason, std::string_view text) noexcept;
// Notes the exception being handled; call it only inside a catch block.
void NoteCurrentException() noexcept;

}  // namespace zv
