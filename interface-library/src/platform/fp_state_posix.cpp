// The floating-point state through <fenv.h>.
#include "platform/fp_state.h"

namespace zv::platform {

FpEnv SaveFpEnv() noexcept {
  FpEnv e;
  std::fegetenv(&e.env);
  return e;
}

void LoadFpEnv(const FpEnv &env) noexcept { std::fesetenv(&env.env); }

void LoadDefaultFpEnv() noexcept { std::fesetenv(FE_DFL_ENV); }

}  // namespace zv::platform
