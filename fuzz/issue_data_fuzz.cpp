// IssueData's tagged command: any text plans an image for one of the 18 card
// types, refuses with a code (and maybe a message), or fails with one of the
// failures the export turns into its result.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "card/card.h"
#include "card/host_formats.h"
#include "core/failure.h"
#include "fuzz_support.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zv::Settings settings;
  zv::TCard card(settings);
  try {
    const zv::IssueDataPlan plan = zv::PlanIssueData(card, settings, zvfuzz::AsText(data, size));
    if (plan.code == 0 && (card.CardType < 0 || card.CardType >= zv::kCardTypeCount)) std::abort();
    if (plan.code != 0 && plan.code != 10) std::abort();
  } catch (const zv::Failure &) {
    // Also a type-12 card, which needs an open link's site key: there is none here.
  }
  return 0;
}
