// No COM on POSIX.
#include "platform/com.h"

namespace zv::platform {

void InitialiseCom() {}
void ReleaseCom() {}

}  // namespace zv::platform
