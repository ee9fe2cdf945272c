#include "rithmic/history.hpp"

#include <algorithm>

namespace lode::rithmic {

std::int64_t replay_window_minutes(std::int64_t minutes, bool daily) {
  if (daily) return std::clamp<std::int64_t>(minutes, 525'600, 20 * 525'600);
  return std::clamp<std::int64_t>(minutes, 1, kMaxReplayMinutes);
}

rt::awaitable<Result<std::vector<Candle>>> replay_bars(Creds, std::string, std::int64_t minutes, bool daily) {
  minutes = replay_window_minutes(minutes, daily);
  (void)minutes;
  co_return err(kNotConnected);
}

rt::awaitable<Result<std::vector<Candle>>> rithmic_history(std::string symbol, std::optional<std::int64_t> minutes) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  co_return co_await replay_bars(std::move(*creds), std::move(symbol), minutes.value_or(1'440), false);
}

std::int64_t daily_window_minutes(std::optional<std::uint32_t> years) {
  if (!years) return 1'051'200;
  return static_cast<std::int64_t>(std::clamp<std::uint32_t>(*years, 1, 20)) * 525'600;
}

rt::awaitable<Result<std::vector<Candle>>> rithmic_daily(std::string symbol, std::optional<std::uint32_t> years) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  co_return co_await replay_bars(std::move(*creds), std::move(symbol), daily_window_minutes(years), true);
}

}  // namespace lode::rithmic
