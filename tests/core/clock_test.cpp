// The one clock: tests replace wall and monotonic time for every module in one place.
#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace {

namespace clk = lode::clock;
using namespace std::chrono_literals;

// The replaced clocks are global state, so they are reset after each test, even a failed one, or
// the next test would inherit them.
class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { clk::testing::reset(); }
};

TEST_F(ClockTest, WallClockReplacedAndRestored) {
  // The extra 250 ms shows the rounding: whole seconds drop it, while milliseconds end in 250.
  const lode::UtcTime fixed{std::chrono::seconds(1'709'737'200) + 250ms};
  clk::testing::set_wall([&] { return fixed; });
  EXPECT_EQ(clk::now(), fixed);
  EXPECT_EQ(clk::unix_seconds(), 1'709'737'200);
  EXPECT_EQ(clk::unix_millis(), 1'709'737'200'250);
  EXPECT_EQ(clk::unix_nanos(), 1'709'737'200'250'000'000);
  clk::testing::set_wall(nullptr);
  EXPECT_GT(clk::unix_seconds(), 1'709'737'200);
}

TEST_F(ClockTest, MonotonicClockReplacedAndAdvanced) {
  const clk::Mono base{std::chrono::hours(1000)};
  clk::testing::set_mono([&] { return base; });
  EXPECT_EQ(clk::mono(), base);
  // The advance adds to the replaced clock, giving 1000 h + 8 s.
  clk::testing::advance(8s);
  EXPECT_EQ(clk::mono(), base + 8s);
  clk::testing::reset();
  const auto a = clk::mono();
  // `a` was read first, so it can't exceed this later reading unless the 8 s survived the reset.
  EXPECT_LE(a, std::chrono::steady_clock::now());
}

TEST_F(ClockTest, AdvanceMovesTheRealClockToo) {
  const auto before = std::chrono::steady_clock::now();
  clk::testing::advance(1h);
  EXPECT_GE(clk::mono(), before + 1h);
}

}  // namespace
