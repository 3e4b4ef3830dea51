// The batch exports' inputs: length-prefixed texts (room, guest, operator)
// and MoreRoom's comma-separated room list, with the dates as given. Any of
// them ends in a result, with no register present (so no card is touched).
// The input is cut at 0x00 bytes: room or list, guest, operator, then
// 8+8 bytes of dates, a loss flag and a card count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "zomvara.h"

namespace {

void Quiet(const char *, const char *, int, void *) {}

// The host's form: one length byte, then up to 255 characters.
std::string HostText(std::string_view text) {
  if (text.size() > 255) text = text.substr(0, 255);
  return static_cast<char>(text.size()) + std::string(text);
}

const unsigned char *Bytes(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    zvfuzz::ScratchDir();
    zv_SetMessageHandler(Quiet, nullptr);
    return true;
  }();
  (void)quiet;
  const auto parts = zvfuzz::Split(zvfuzz::AsText(data, size), '\0', 4);
  const std::string rooms = HostText(parts[0]), guest = HostText(parts[1]),
                    operatorName = HostText(parts[2]);
  double in = 45000.5, out = 45001.5;
  int32_t loss = 0;
  uint8_t count = 1;
  const std::string_view tail = parts[3];
  if (tail.size() >= 16) {
    std::memcpy(&in, tail.data(), 8);
    std::memcpy(&out, tail.data() + 8, 8);
  }
  if (tail.size() >= 17) loss = static_cast<int8_t>(tail[16]);
  if (tail.size() >= 18) count = static_cast<uint8_t>(tail[17]);
  const int32_t perRoom = MoreRoom(Bytes(rooms), Bytes(guest), Bytes(operatorName), loss, in, out);
  const int32_t perCard =
      MoreCard(Bytes(rooms), Bytes(guest), Bytes(operatorName), loss, count, in, out);
  // No register here: nothing can have been issued.
  if (perCard != 0) std::abort();
  if (perRoom == 0) std::abort();
  return 0;
}
