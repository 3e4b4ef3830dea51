// Result codes of the card exports and the library's own exception type.
#pragma once

#include <cstdint>
#include <exception>

namespace zv {

// The codes every card export and card-engine operation reports; 6 and 8 do
// not occur.
enum ResultCode : uint8_t {
  rcOk = 0,
  rcNoCard = 1,
  rcForeignCard = 2,
  rcAuthFailed = 3,
  rcDeviceFailed = 4,
  rcOtherEncoder = 5,
  rcNewCard = 7,
  rcAlreadyIssued = 9,
  rcException = 10,
};

// Raised with a code where an operation must abandon its work; caught inside
// the library, never seen by a host.
class Eic : public std::exception {
 public:
  explicit Eic(int32_t c) : code(c) {}
  const char *what() const noexcept override { return ""; }

  int32_t code;
};

}  // namespace zv
