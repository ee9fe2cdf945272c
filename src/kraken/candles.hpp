#pragma once
// Kraken as a history source for the chart commands: one-minute trade candles of a
// Kraken Futures product, daily bars of a spot pair, and the pair a chart symbol maps to.
// Both are public market data: no account is needed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::kraken {

using market::Candle;

inline constexpr int kDailyTimeoutSecs = 15;
inline constexpr int kCandlesTimeoutSecs = 15;

// The public market-data services are "kraken.futures_live" (the charts API) and
// "kraken.spot" in net/endpoints.hpp.

// The current Unix time in milliseconds, 0 before 1970.
std::int64_t now_ms();

// "tt:BTC/USD" -> XBTUSD, "tt:ETH" -> ETHUSD, "kraken:PF_XBTUSD" -> XBTUSD; others none.
std::optional<std::string> ohlc_pair_of(std::string_view symbol);

// One-minute candles of a futures product in the order the service sends them: 1,440
// minutes when `days` is 0 or 1, otherwise 1,900 (the window never passes 1,900), ending
// now. A candle of the wrong shape fails the whole answer ("error decoding response body").
rt::awaitable<Result<std::vector<Candle>>> candles(std::string product, std::optional<std::uint32_t> days);
// Complete daily bars of a spot pair (today's unfinished bar is never included).
rt::awaitable<Result<std::vector<Candle>>> daily(std::string pair);

// The body readers, exposed for tests.
Result<std::vector<Candle>> parse_candles(std::string_view body);
Result<std::vector<Candle>> parse_daily(std::string_view body, std::int64_t now_ms);

}  // namespace lode::kraken
