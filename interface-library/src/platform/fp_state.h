// The floating-point state of the calling thread: exception masks, rounding,
// the x87 precision and the exception flags.
//
// Hosts do not all run with the platform's default masks: a Delphi host
// unmasks invalid operation, overflow and division by zero, so that a NaN
// turned into an integer, or an overflow, would raise an exception in the
// host. Inside an export the library computes with the platform's default
// state; the host's own comes back on every return and around every call
// into the host (its message handler, its progress callback, its window
// procedures run by a wait).
#pragma once

#include <cfenv>

namespace zv::platform {

// The whole state, flags included, as the platform keeps it.
struct FpEnv {
  std::fenv_t env;
};

FpEnv SaveFpEnv() noexcept;
void LoadFpEnv(const FpEnv &env) noexcept;
// The platform's default: every exception masked, rounding to nearest, no
// flag raised (and on Windows the x87 at double precision).
void LoadDefaultFpEnv() noexcept;

// Held by the boundary every export passes through: the default state while
// it lives, the caller's again when it ends. Scopes nest: an export called
// from a callback saves the state the callback ran with.
class LibraryFpScope {
 public:
  LibraryFpScope() noexcept;
  ~LibraryFpScope();
  LibraryFpScope(const LibraryFpScope &) = delete;
  LibraryFpScope &operator=(const LibraryFpScope &) = delete;

 private:
  FpEnv host_;
  const FpEnv *outer_;
};

// Held around a call into the host: the state of the host whose export runs
// on this thread, then the library's again. Outside an export (the socket
// service's own thread) it changes nothing.
class HostFpScope {
 public:
  HostFpScope() noexcept;
  ~HostFpScope();
  HostFpScope(const HostFpScope &) = delete;
  HostFpScope &operator=(const HostFpScope &) = delete;

 private:
  FpEnv library_;
  bool switched_ = false;
};

}  // namespace zv::platform
