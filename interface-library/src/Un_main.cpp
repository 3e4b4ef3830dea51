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
  // Destroyed at exit or unload, after the socket service (made later) has
  // stopped: a host that never called ClosePort has its port released then.
  static LibraryState state;
  return state;
}

std::recursive_mutex &LibraryLock() {
  // Recursive: an export runs others of its kind (OpenPort runs initconnect).
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace zv
