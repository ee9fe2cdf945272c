#pragma once
// The live stream of tastytrade (one DXLink connection on channel 3, kept up by one
// task), the watched and charted symbol sets that steer it, and the one-shot candle
// history on channel 5.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "tasty_stream/dxlink.hpp"

namespace lode::tasty_stream {

// One subscription plan: the FEED_SUBSCRIPTION entries and the maps that carry the
// feed's symbols back to the interface's.
struct SubPlan {
  Json entries = Json::array();
  SymbolMap trade_map;
  SymbolMap candle_map;
};
// Charted symbols (Trade, Quote and six hours of one-minute candles) then watched ones
// (Trade); "kraken:" and "fx:" are not tastytrade's and are left out.
rt::awaitable<SubPlan> plan();

// The process-wide notifier the commands wake the live connection with.
rt::Notifier& wake();

// The four steering commands' effects (the command rows call these).
void watch(std::vector<std::string> symbols);
void chart_start(const std::string& symbol);
void chart_stop(const std::optional<std::string>& symbol);
void shutdown();
// Starts the live task unless one is running; whether one runs is read from the task.
void ensure_task();

// The one-minute candles of `symbol` over the last `hours` (clamped to 1..8,760), in
// ascending time.
rt::awaitable<Result<std::vector<market::Candle>>> dxlink_history(std::string symbol, std::int64_t hours);

namespace testing {
// Symbols and use counts as the plan would read them.
std::vector<std::string> watched();
std::vector<std::pair<std::string, std::uint32_t>> charts();
// Whether the live task is running.
bool task_running();
}  // namespace testing

}  // namespace lode::tasty_stream
