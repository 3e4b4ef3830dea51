// The link exports: OpenPort, pbOpenPort, ClosePort, beep, and the extras
// zv_SetDevice, zv_ProbeDevice and zv_GetNewSiteKey.
#include "core/failure.h"
#include "core/strings.h"
#include "library/link_session.h"
#include "library/state.h"
#include "platform/registry.h"
#include "zomvara.h"

using namespace zv;

extern "C" {

// Opens, holds, closes and probes the link to the encoder, with each body run inside Export or
// ExportVoid. OpenPort and pbOpenPort differ in the function they run, OpenPortLocked against
// HoldLinkLocked. zv_SetDevice opens nothing: it only stores the device in State().
ZV_API int32_t OpenPort(void) {
  return Export<int32_t>("OpenPort", rcDeviceFailed, OpenPortLocked);
}

ZV_API int32_t pbOpenPort(void) {
  return Export<int32_t>("pbOpenPort", rcDeviceFailed, HoldLinkLocked);
}

ZV_API void ClosePort(void) {
  ExportVoid("ClosePort", [] { CloseLink(); });
}

ZV_API uint8_t beep(void) { return Export<uint8_t>("beep", 0, SoundEncoder); }

ZV_API int32_t zv_SetDevice(const char *device) {
  return Export<int32_t>("zv_SetDevice", rcException, [&] {
    State().Device = device == nullptr ? "" : device;
    return int32_t{rcOk};
  });
}

ZV_API int32_t zv_ProbeDevice(const char *device, uint8_t *identity) {
  return Export<int32_t>("zv_ProbeDevice", rcException,
                         [&] { return ProbeDevice(device, identity); });
}

ZV_API int32_t zv_GetNewSiteKey(char *registryPath, int32_t size) {
  return Export<int32_t>("zv_GetNewSiteKey", -1, [&] {
    // The byte count is dropped, because the result is the MadeSiteKey flag. A buffer too small
    // for the path and its NUL stays untouched.
    CopyForHost(platform::RegistryLocation(), registryPath, size);
    return int32_t{State().MadeSiteKey ? 1 : 0};
  });
}

}  // extern "C"
