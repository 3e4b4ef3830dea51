// The floating-point state on Windows: the x87 unit's environment (control
// word, status flags) and the SSE unit's MXCSR, by their own instructions.
// mingw's fenv_t is that pair; its FE_DFL_ENV means the program's state at
// start, which is the host's, not Windows' default.
#include <windows.h>

#include "platform/fp_state.h"

namespace zv::platform {
namespace {

// Windows' defaults: x87 with every exception masked, double precision,
// rounding to nearest; SSE likewise.
constexpr unsigned short kDefaultX87Control = 0x027F;
constexpr unsigned int kDefaultMxcsr = 0x1F80;

bool HasSse() {
#if defined(__x86_64__)
  return true;
#else
  static const bool sse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
  return sse;
#endif
}

}  // namespace

FpEnv SaveFpEnv() noexcept {
  FpEnv e{};
  // fnstenv masks every x87 exception as it stores: load the state back.
  __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(e.env));
  if (HasSse()) __asm__ __volatile__("stmxcsr %0" : "=m"(e.env.__mxcsr));
  return e;
}

void LoadFpEnv(const FpEnv &env) noexcept {
  __asm__ __volatile__("fldenv %0" : : "m"(env.env));
  if (HasSse()) __asm__ __volatile__("ldmxcsr %0" : : "m"(env.env.__mxcsr));
}

void LoadDefaultFpEnv() noexcept {
  const unsigned short control = kDefaultX87Control;
  const unsigned int mxcsr = kDefaultMxcsr;
  // Flags first: an unmasked flag left raised would fault at the next x87
  // instruction.
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control));
  if (HasSse()) __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

}  // namespace zv::platform
