// SIGINT and SIGTERM, blocked and taken with sigwait.
#include <signal.h>

#include "platform/stop_request.h"

namespace zvcli {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopRequest::StopRequest() {
  // Threads started later inherit the mask, so the signals reach sigwait.
  const sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

StopRequest::~StopRequest() = default;

void StopRequest::Wait() const {
  const sigset_t stop = StopSignals();
  int signal = 0;
  sigwait(&stop, &signal);
}

}  // namespace zvcli
