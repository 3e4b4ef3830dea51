// Any 32 image bytes parse into fields or fail with the conversion failure.
#include <algorithm>
#include <cstdint>

#include "card/card.h"
#include "library/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::TCard card(zv::State().settings);
  std::copy_n(data, std::min(size, card.Image.size()), card.Image.begin());
  try {
    card.ParseImage();
  } catch (const zv::Failure &) {
  }
  return 0;
}
