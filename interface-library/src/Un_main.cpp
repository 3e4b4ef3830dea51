#include "Un_main.h"

#include "The_Card.h"
#include "U_Com.h"

namespace zv {

LibraryState::LibraryState() = default;
LibraryState::~LibraryState() = default;

bool LibraryState::LinkReady() const {
  return PortOpen == 1 && Form_Com != nullptr && CardEngine != nullptr;
}

LibraryState &State() {
  // Never destroyed: a host that unloads without ClosePort must not have the
  // port closed under a thread still running at exit.
  static LibraryState *state = new LibraryState;
  return *state;
}

std::recursive_mutex &LibraryLock() {
  // Recursive: an export runs others of its kind (OpenPort runs initconnect).
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace zv
