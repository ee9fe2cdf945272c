// The replay windows: minutes cut to 90 days, daily windows to the years asked.
#include <gtest/gtest.h>

#include "rithmic/history.hpp"

namespace {

// Minute windows are held between 1 and 129'600, which is 90 x 1'440. Daily ones never drop below
// one 365-day year, 525'600, so 10 becomes a year; nullopt asks for 2 years and 50 comes out as
// 20.
TEST(RithmicReplayWindow, MinuteAndDailyClamps) {
  using lode::rithmic::daily_window_minutes;
  using lode::rithmic::replay_window_minutes;
  struct Case {
    std::int64_t minutes;
    bool daily;
    std::int64_t want;
  } cases[] = {
      {1'440, false, 1'440},
      {0, false, 1},
      {-5, false, 1},
      {200'000, false, 129'600},
      {daily_window_minutes(std::nullopt), true, 2 * 525'600},
      {daily_window_minutes(0), true, 525'600},
      {daily_window_minutes(50), true, 20 * 525'600},
      {10, true, 525'600},
  };
  for (const auto& c : cases) EXPECT_EQ(replay_window_minutes(c.minutes, c.daily), c.want) << c.minutes;
}

}  // namespace
