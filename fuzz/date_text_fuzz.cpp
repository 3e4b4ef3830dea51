// Date texts of hosts (yymmddhhnn) and sys.ini's checkout_time: any text
// gives a date-time or fails; a date text made from a parsed one parses to
// the same value.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "card/card.h"
#include "card/host_formats.h"
#include "common/date.h"
#include "core/failure.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = zvfuzz::AsText(data, size);
  try {
    const zv::OleDate parsed = zv::ParseDateText(text);
    if (zv::ParseDateText(zv::DateText(parsed)) != parsed) std::abort();
  } catch (const zv::Failure &) {
  }
  if (const std::optional<zv::OleDate> checkout = zv::ParseLocaleDateTime(text)) {
    const zv::DateTimeParts parts = zv::SplitOleDate(*checkout);
    if (!parts.date.ok() || parts.hour > 23 || parts.minute > 59 || parts.second > 59) std::abort();
  }
  return 0;
}
