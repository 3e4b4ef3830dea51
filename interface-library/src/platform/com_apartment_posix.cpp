// No COM on POSIX.
#include "platform/com_apartment.h"

namespace zv::platform {

void InitialiseCom() {}
void ReleaseCom() {}

}  // namespace zv::platform
