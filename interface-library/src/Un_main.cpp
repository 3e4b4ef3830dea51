#include "Un_main.h"

namespace zv {

std::recursive_mutex &LibraryLock() {
  // Recursive: an export runs others of its kind (OpenPort runs initconnect).
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace zv
