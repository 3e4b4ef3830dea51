// The register inside the library: its public face, and the failure its
// backends raise.
#pragma once

#include <string>

#include "core/failure.h"
#include "zomvara_register.h"

namespace zv {

// The register could not be opened, a statement failed, or a stored value
// is not what its column promises: a Failure of reason ZV_REASON_DATABASE.
[[nodiscard]] inline Failure DatabaseError(const std::string &text) {
  return Failure(ZV_REASON_DATABASE, text);
}

}  // namespace zv
