// COM for the calling thread, where the system has it (Windows): the setup
// exports initialise it, closing a link releases it. Kept balanced per
// thread: a release only undoes an initialisation of the same thread.
#pragma once

namespace zv::platform {

void InitialiseCom();
void ReleaseCom();

}  // namespace zv::platform
