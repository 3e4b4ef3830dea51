// Ctrl-C and a termination request: what ends `serve`.
#pragma once

namespace zvcli {

// From its making on, a stop request of the user or the system is held for
// Wait() instead of ending the process. Make it before any other thread
// starts, so that the request reaches this one.
class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest &) = delete;
  StopRequest &operator=(const StopRequest &) = delete;

  // Blocks in the kernel until a stop request comes.
  void Wait() const;
};

}  // namespace zvcli
