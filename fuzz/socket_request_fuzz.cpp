// A request of any bytes (not a probe) gets one of the service's replies.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/service_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string reply =
      zv::TaggedReply(std::string_view(reinterpret_cast<const char *>(data), size));
  if (reply != "00" && reply != "0A" && reply != zv::CardInfoReply()) std::abort();
  return 0;
}
