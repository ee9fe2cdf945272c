#pragma once
// The backtest service: the instrument's history (and the dollar series) folded to the
// chosen bar size and sent with the strategy's parameters.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::backtest {

using market::Candle;
using Json = nlohmann::ordered_json;

// The candles folded into `tf_min`-minute bars (floor buckets, so times before 1970 fall
// to the bucket below); `tf_min` <= 1 answers them unchanged.
std::vector<Candle> aggregate(const std::vector<Candle>& candles, std::uint32_t tf_min);

struct Window {
  UtcTime start;
  UtcTime end;
};
// `back` years (at most 50) before now, `years` long (0 counts as 1, at most 50), in
// fixed 365-day years.
Window window(UtcTime now, std::uint32_t years, std::uint32_t back);

// Where the history comes from; the market-data fetch by default.
using FetchFn = std::function<rt::awaitable<Result<std::vector<Candle>>>(std::string, UtcTime, UtcTime)>;

rt::awaitable<Result<Json>> run_backtest(std::string symbol, std::uint32_t years, std::uint32_t back,
                                         std::uint32_t tf_min, Json params);

namespace testing {
// Replaces the history fetch (nullptr: the market-data fetch again).
void set_fetch(FetchFn fn);
}  // namespace testing

}  // namespace lode::backtest
