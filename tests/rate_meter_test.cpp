#include "core/rate_meter.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using std::chrono::milliseconds;

TEST(RateMeterTest, SpeedOverTheLastSeconds) {
  RateMeter meter(std::chrono::seconds(2));
  const auto t0 = RateMeter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_LT(meter.per_second(), 0);  // nothing seen yet
  meter.add(t0, 0);
  EXPECT_LT(meter.per_second(), 0);  // one moment is no speed
  meter.add(t0 + milliseconds(500), 50'000'000);
  EXPECT_DOUBLE_EQ(meter.per_second(), 100'000'000);
  // Slower later: the early fast stretch leaves the window.
  meter.add(t0 + milliseconds(2500), 70'000'000);
  meter.add(t0 + milliseconds(4500), 90'000'000);
  EXPECT_DOUBLE_EQ(meter.per_second(), 10'000'000);
  // Stalled: the speed falls to nothing within the window.
  meter.add(t0 + milliseconds(7000), 90'000'000);
  EXPECT_DOUBLE_EQ(meter.per_second(), 0);
}

}  // namespace
}  // namespace quorvel
