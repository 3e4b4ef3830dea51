// Which floating-point state runs where: the library's inside an export, the
// host's around each call into it.
#include "platform/fp_state.h"

namespace zv::platform {
namespace {

// The state of the host whose export runs on this thread; null outside one.
thread_local const FpEnv *hostEnv = nullptr;

}  // namespace

LibraryFpScope::LibraryFpScope() noexcept : host_(SaveFpEnv()), outer_(hostEnv) {
  hostEnv = &host_;
  LoadDefaultFpEnv();
}

LibraryFpScope::~LibraryFpScope() {
  hostEnv = outer_;
  LoadFpEnv(host_);
}

HostFpScope::HostFpScope() noexcept {
  if (hostEnv == nullptr) return;
  library_ = SaveFpEnv();
  switched_ = true;
  LoadFpEnv(*hostEnv);
}

HostFpScope::~HostFpScope() {
  // Whatever the host left raised or changed stays with the host.
  if (switched_) LoadFpEnv(library_);
}

}  // namespace zv::platform
