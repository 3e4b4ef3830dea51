// The library state, the library-wide lock, and loading the settings into
// the state.
#include "library/state.h"

namespace zv {
namespace {

thread_local bool lockHeldHere = false;

}  // namespace

LibraryState::LibraryState() = default;
LibraryState::~LibraryState() = default;

LibraryState &State() {
  // Destroyed at exit or unload, after the socket service (made later) has
  // stopped: a host that never called ClosePort has its port released then.
  static LibraryState state;
  return state;
}

void ExportLock::lock() {
  mutex_.lock();
  lockHeldHere = true;
}

void ExportLock::unlock() {
  lockHeldHere = false;
  mutex_.unlock();
}

bool ExportLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  lockHeldHere = true;
  return true;
}

bool ExportLock::HeldHere() { return lockHeldHere; }

RefuseExportsHere::RefuseExportsHere() : before_(lockHeldHere) { lockHeldHere = true; }
RefuseExportsHere::~RefuseExportsHere() { lockHeldHere = before_; }

ExportLock &LibraryLock() {
  static ExportLock lock;
  return lock;
}

bool LoadSettingsNoting() {
  AssertLocked();
  try {
    TSystem::LoadSettings(State().settings);
    return true;
  } catch (...) {
    NoteCurrentException();
    return false;
  }
}

}  // namespace zv
