// The library state's encoder link: opened for the exports that hold or
// borrow it, closed, probed and sounded.
//
// State table (the state's link):
//   closed --OpenPort / pbOpenPort = 0--> open --ClosePort--> closed
// A failed or partial open ends closed with the port released. OpenPort on an
// open link closes it first and opens afresh, so the port is never held
// twice; pbOpenPort on an open link refuses with 4 and changes nothing.
#include "library/link_session.h"

#include <chrono>
#include <exception>
#include <memory>

#include "core/messages_gb2312.h"
#include "core/strings.h"
#include "library/state.h"
#include "link/site_key.h"
#include "platform/clock.h"
#include "platform/com_apartment.h"
#include "platform/message.h"
#include "zomvara.h"

namespace zv {

void OpenLink(LinkOpening how) {
  AssertLocked();
  LibraryState &state = State();
  CloseLink();
  state.MadeSiteKey = false;
  try {
    auto link = std::make_unique<TForm_Com>();
    link->SetComNumber(state.settings.ComPort, TSystem::SysIniPath());
    link->SetDevice(state.Device);
    link->Open();
    link->Identify();
    const LoadedSiteKey site = LoadOrMakeSiteKey(TSystem::SysIniPath());
    link->SiteKey = site.key;
    state.MadeSiteKey = site.made;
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
int32_t ProbeDevice(const char *device, uint8_t *identity) {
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

}  // namespace zv
