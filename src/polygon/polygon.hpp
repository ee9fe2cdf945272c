#pragma once
// The Polygon aggregates client: venue symbols to Polygon tickers, one-minute history, the
// newest one-minute bar and the key probe. Stateless: every request reads the key afresh
// and builds its own HTTP request. The key travels only in the Authorization header
// (Bearer, marked sensitive), never in a URL, an error text or a log line.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::polygon {

using market::Candle;

inline constexpr int kAggsTimeoutSecs = 20;
inline constexpr int kLatestTimeoutSecs = 15;
inline constexpr int kProbeTimeoutSecs = 15;

inline constexpr const char* kConnected = "Connected \u2014 real stocks & FX";
inline constexpr const char* kRejected = "Rejected \u2014 check the Polygon key";
inline constexpr const char* kRateLimited = "Rate-limited \u2014 free tier is 5/min, try again shortly";
inline constexpr const char* kTimedOut = "Timed out reaching Polygon";
inline constexpr const char* kOffline = "Could not reach Polygon (network/offline)";
inline constexpr const char* kNoKey = "No key set";

// The service's address is "polygon" in net/endpoints.hpp.

// "stock" -> AAPL, "fx" -> C:EURUSD, "crypto" -> X:BTCUSD; venues compared exactly.
Result<std::string> polygon_ticker(std::string_view venue, std::string_view ticker);

// The UTC calendar date of a Unix time, "YYYY-MM-DD".
std::string utc_date(std::int64_t unix_secs);

// An aggregates answer (`results` of bars {t,o,h,l,c,v}) as candles, in the answer's order.
Result<std::vector<Candle>> parse_aggs(std::string_view body);

// One-minute bars of the last seven UTC dates, oldest first (one request, no paging).
rt::awaitable<Result<std::vector<Candle>>> fetch_aggs(std::string ticker);
// The newest one-minute bar of the last four UTC dates.
rt::awaitable<Result<Candle>> fetch_latest(std::string ticker);
// The key probe: one of the fixed status texts above, or "Polygon returned HTTP {}".
rt::awaitable<std::string> probe();

}  // namespace lode::polygon
