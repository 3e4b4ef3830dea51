// Restore: takes the installation's site key back from a site-key card.
#include <array>

#include "core/card_types.h"
#include "library/card_session.h"
#include "link/site_key.h"

using namespace zv;

namespace {

// Image byte 1 of a site-key card whose table entry has card_type 0.
constexpr uint8_t kSiteKeyCardHeader = kSiteKeyCard * 16;

}  // namespace

extern "C" {

ZV_API uint8_t Restore(void) {
  return LinkHolding<uint8_t>("Restore", rcException, true, [](TCard &card) {
    uint8_t code = card.ReadImage();
    // The image is looked at whatever the read reported: an image still held
    // from an earlier read counts too.
    if (card.Byte(1) == kSiteKeyCardHeader) {
      std::array<uint8_t, 4> key;
      for (int i = 0; i < 4; ++i) key[static_cast<size_t>(i)] = card.Byte(18 + i);
      // The open link takes the key only once it is stored: a failed store
      // leaves the link, the registry and sys.ini with the old key alike.
      StoreSiteKey(key, TSystem::SysIniPath());
      State().Form_Com()->SiteKey = key;
      code = rcOk;
    }
    if (code == rcOk) card.Beep();
    return code;
  });
}

}  // extern "C"
