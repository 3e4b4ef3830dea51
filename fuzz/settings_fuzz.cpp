// Settings loading: sys.ini (with [keys] and [ports]), SetCard.ini and ic.ini
// from one input cut at form feeds. Any content loads or stops with the
// loader's own failure, and what loads keeps the settings' bounds.
#include <cstdint>
#include <cstdlib>

#include "core/failure.h"
#include "fuzz_support.h"
#include "platform/profile.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto &dir = zvfuzz::ScratchDir();
  const auto files = zvfuzz::Split(zvfuzz::AsText(data, size), '\f', 3);
  zvfuzz::WriteFile(dir / "sys.ini", files[0]);
  zvfuzz::WriteFile(dir / "SetCard.ini", files[1]);
  zvfuzz::WriteFile(dir / "ic.ini", files[2]);
  zv::Settings s;
  try {
    zv::TSystem::LoadSettings(s);
  } catch (const zv::Failure &) {
    return 0;
  }
  if (s.CardCheckKey.empty() || s.CardCheckKey.size() > 8) std::abort();
  for (const zv::CardTypeEntry &entry : s.CardTypeTable) {
    if (entry.card_type < 0 || entry.card_type > 15) std::abort();
    if (entry.card_name.size() > zv::kProfileValueMax) std::abort();
  }
  if (s.ErrorTexts.size() != 110 || s.LabelTexts.size() != 180) std::abort();
  return 0;
}
