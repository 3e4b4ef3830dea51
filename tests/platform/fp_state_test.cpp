// The floating-point state across the export boundary: the library's default
// inside, the host's own outside and around the calls into the host.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "platform/fp_state.h"

namespace {

using zv::platform::HostFpScope;
using zv::platform::LibraryFpScope;

// What a Delphi host unmasks.
constexpr int kHostTraps = FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO;

struct Seen {
  int traps, round, flags;
  bool operator==(const Seen &) const = default;
};

Seen Now() { return {fegetexcept(), std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT)}; }

// A host's state of its own: traps, upward rounding, a flag it left raised.
class FpStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
    std::fesetround(FE_UPWARD);
    feenableexcept(kHostTraps);
    host_ = Now();
  }
  void TearDown() override { std::fesetenv(FE_DFL_ENV); }

  Seen host_{};
  static constexpr Seen kDefault{0, FE_TONEAREST, 0};
};

TEST_F(FpStateTest, AnExportComputesWithTheDefaultAndGivesTheHostItsStateBack) {
  {
    const LibraryFpScope library;
    EXPECT_EQ(Now(), kDefault);
    // What would trap in the host: an invalid conversion, an overflow and a
    // division by zero. Their flags stay inside.
    volatile double nan = NAN, big = 1e300, zero = 0.0;
    volatile long long asInteger = static_cast<long long>(nan);
    volatile double product = big * big, quotient = big / zero;
    (void)asInteger, (void)product, (void)quotient;
    EXPECT_NE(std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO), 0);
  }
  EXPECT_EQ(Now(), host_);
}

TEST_F(FpStateTest, ACallIntoTheHostRunsWithTheHostsStateAndNestsAnExportOfItsOwn) {
  const LibraryFpScope library;
  {
    const HostFpScope callback;
    EXPECT_EQ(Now(), host_);
    {
      // The host calls an export from its callback.
      const LibraryFpScope again;
      EXPECT_EQ(Now(), kDefault);
    }
    EXPECT_EQ(Now(), host_);
    // What the host changes in its callback stays with the host's code.
    std::feraiseexcept(FE_UNDERFLOW);
  }
  EXPECT_EQ(Now(), kDefault);
}

TEST_F(FpStateTest, OutsideAnExportACallIntoTheHostChangesNothing) {
  const HostFpScope callback;
  EXPECT_EQ(Now(), host_);
}

}  // namespace
