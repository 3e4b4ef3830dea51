// Exports that open and close the encoder link and sound the encoder.
//
// State table (PortOpen, link and engine):
//   closed --OpenPort / pbOpenPort = 0--> open --ClosePort--> closed
// A failed or partial open ends closed with the port released. OpenPort on an
// open link closes it first and opens afresh, so the port is never held
// twice; pbOpenPort on an open link refuses with 4 and changes nothing.
#include "Un_main_link.h"

#include <chrono>
#include <exception>
#include <memory>

#include "Texts.h"
#include "TheExcept.h"
#include "TheSystem.h"
#include "The_Card.h"
#include "U_Com.h"
#include "Un_main.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/message.h"
#include "zomvara.h"

namespace zv {

void OpenLink(LinkOpening how) {
  LibraryState &state = State();
  CloseLink();
  try {
    auto link = std::make_unique<TForm_Com>();
    link->SetComNumber(TSystem::Current().ComPort);
    link->Open();
    link->PrepareLink();
    state.Form_Com = std::move(link);
    state.CardEngine = std::make_unique<TCard>();
    if (how == LinkOpening::kWithKeys) state.CardEngine->LoadKeys();
    state.PortOpen = 1;
  } catch (...) {
    CloseLink();
    throw;
  }
}

bool CloseLink() {
  LibraryState &state = State();
  const std::unique_ptr<TForm_Com> link = std::move(state.Form_Com);
  state.CardEngine.reset();
  state.PortOpen = 0;
  if (!link) return true;
  try {
    link->Close();
    platform::ReleaseCom();
    return true;
  } catch (const std::exception &) {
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
  if (TForm_Com *link = State().Form_Com.get()) {
    link->Delay(ms);
  } else {
    platform::WaitDispatching(std::chrono::milliseconds(ms));
  }
}

namespace {

uint8_t SoundEncoder() {
  return Guarded<uint8_t>(0, []() -> uint8_t {
    LibraryState &state = State();
    if (!state.LinkReady()) return 0;
    return state.CardEngine->Beep() ? 1 : 0;
  });
}

}  // namespace
}  // namespace zv

using namespace zv;

extern "C" {

ZV_API int32_t OpenPort(void) {
  return Guarded<int32_t>(rcDeviceFailed, [] {
    // A failed load keeps the values it had; the open goes on with them.
    initconnect();
    OpenLink(LinkOpening::kWithKeys);
    return int32_t{rcOk};
  });
}

ZV_API int32_t pbOpenPort(void) {
  return Guarded<int32_t>(rcDeviceFailed, [] {
    if (State().PortOpen != 0) return int32_t{rcDeviceFailed};
    OpenLink(LinkOpening::kHolding);
    return int32_t{rcOk};
  });
}

ZV_API void ClosePort(void) {
  Guarded<int>(0, [] {
    CloseLink();
    return 0;
  });
}

ZV_API uint8_t beep(void) { return SoundEncoder(); }

}  // extern "C"
