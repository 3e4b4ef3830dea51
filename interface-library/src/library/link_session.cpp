// Exports that open and close the encoder link and sound the encoder.
//
// State table (the state's link):
//   closed --OpenPort / pbOpenPort = 0--> open --ClosePort--> closed
// A failed or partial open ends closed with the port released. OpenPort on an
// open link closes it first and opens afresh, so the port is never held
// twice; pbOpenPort on an open link refuses with 4 and changes nothing.
#include "Un_main_link.h"

#include <chrono>
#include <exception>
#include <memory>

#include "Text.h"
#include "Texts.h"
#include "Un_main.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "zomvara.h"

namespace zv {

void OpenLink(LinkOpening how) {
  AssertLocked();
  LibraryState &state = State();
  CloseLink();
  state.MadeSiteKey = false;
  try {
    auto link = std::make_unique<TForm_Com>();
    link->SetComNumber(state.settings.ComPort);
    link->SetDevice(state.Device);
    link->Open();
    link->PrepareLink();
    state.MadeSiteKey = link->MadeSiteKey;
    OpenEncoder &open = state.Link.emplace(std::move(link), state.settings);
    if (how == LinkOpening::kWithKeys) open.CardEngine.LoadKeys();
  } catch (...) {
    CloseLink();
    throw;
  }
}

namespace {

// OpenLink as a result code, the failure noted for zv_GetLastError.
int32_t OpenLinkNoting(LinkOpening how) {
  try {
    OpenLink(how);
    return rcOk;
  } catch (...) {
    NoteCurrentException();
    return rcDeviceFailed;
  }
}

}  // namespace

int32_t OpenPortLocked() {
  AssertLocked();
  LoadSettingsNoting();
  return OpenLinkNoting(LinkOpening::kWithKeys);
}

int32_t HoldLinkLocked() {
  AssertLocked();
  if (State().Link) {
    NoteFailure(ZV_REASON_NO_LINK, "a link to the encoder on " + State().Form_Com()->DeviceName() +
                                       " is open already");
    return rcDeviceFailed;
  }
  return OpenLinkNoting(LinkOpening::kHolding);
}

bool CloseLink() {
  AssertLocked();
  LibraryState &state = State();
  if (!state.Link) return true;
  const std::unique_ptr<TForm_Com> link = std::move(state.Link->Form_Com);
  state.Link.reset();
  try {
    link->Close();
    platform::ReleaseCom();
    return true;
  } catch (const std::exception &) {
    NoteCurrentException();
    return false;
  }
}

void ClosePortReporting() {
  if (!CloseLink()) {
    platform::ShowMessage(texts::kCloseFailed, texts::kPromptCaption,
                          platform::MessageIcon::kError);
  }
}

void Delay(uint32_t ms) {
  AssertLocked();
  if (TForm_Com *link = State().Form_Com()) {
    link->Delay(ms);
  } else {
    platform::WaitDispatching(std::chrono::milliseconds(ms));
  }
}

namespace {

uint8_t SoundEncoder() {
  LibraryState &state = State();
  if (!state.Link) {
    NoteFailure(ZV_REASON_NO_LINK, "no link to the encoder is open: call pbOpenPort first");
    return 0;
  }
  return state.CardEngine()->Beep() ? 1 : 0;
}

// Opens `device` on a link of its own, asks the encoder to identify itself
// and closes it: the state's link and the site key are not touched.
int32_t Probe(const char *device, uint8_t *identity) {
  if (device == nullptr || *device == '\0') return MissingArgument<int32_t>(rcException);
  TForm_Com link;
  link.SetDevice(device);
  try {
    link.Open();
  } catch (...) {
    NoteCurrentException();
    return rcDeviceFailed;
  }
  const bool answered = link.Identify();
  if (answered && identity != nullptr) *identity = link.EncoderId1;
  link.Close();
  return answered ? rcOk : rcNoCard;
}

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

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
  return Export<int32_t>("zv_ProbeDevice", rcException, [&] { return Probe(device, identity); });
}

ZV_API int32_t zv_GetNewSiteKey(char *registryPath, int32_t size) {
  return Export<int32_t>("zv_GetNewSiteKey", -1, [&] {
    CopyForHost(platform::RegistryLocation(), registryPath, size);
    return int32_t{State().MadeSiteKey ? 1 : 0};
  });
}

}  // extern "C"
