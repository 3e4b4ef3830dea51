// IssueCard2's room-and-times text: any text sets the place and both times
// or fails with a conversion error; what it sets reads back as the same
// 29-character text that ReadCard2 would hand out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "card/card.h"
#include "card/host_formats.h"
#include "core/failure.h"
#include "fuzz_support.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const zv::Settings settings;
  zv::TCard card(settings);
  try {
    zv::TakeRoomAndTimes(card, zvfuzz::AsText(data, size));
  } catch (const zv::Failure &) {
    return 0;
  }
  const std::string text = zv::RoomAndTimesText(card);
  if (text.size() != 29) std::abort();
  zv::TCard again(settings);
  zv::TakeRoomAndTimes(again, text);
  if (again.Building != card.Building || again.Floor != card.Floor || again.Room != card.Room ||
      again.CheckIn != card.CheckIn || again.CheckOut != card.CheckOut)
    std::abort();
  return 0;
}
