#pragma once
// One-minute and daily bars from the Databento historical service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "databento/historical.hpp"

namespace lode::databento {

using market::Candle;

enum class BarSchema { Ohlcv1m, Ohlcv1d };
std::string_view schema_name(BarSchema s);  // "ohlcv-1m", "ohlcv-1d"

// Lag margin, in minutes, of the last successful one-minute fetch (LAST_GOOD_MARGIN).
std::atomic<std::int64_t>& last_good_margin();

// One OHLCV record as a bar: whole seconds of ts_event, prices over 1e9.
Candle to_candle(const dbn::OhlcvMsg& m);

// One range request for one symbol of GLBX.MDP3 in continuous symbology. Every record must
// be OHLCV; the first that is not fails the whole call. Bars come in the service's order.
rt::awaitable<Result<std::vector<Candle>>> fetch_range(const HistClient& client, std::string symbol, UtcTime start,
                                                       UtcTime end, BarSchema schema);

// The one-minute fetch every minute-history caller uses: the key, the entitlement gate,
// the end held back by 15 or 20 minutes (the last good first), then the dataset's
// available end as a fallback.
rt::awaitable<Result<std::vector<Candle>>> fetch_ohlcv(std::string symbol, UtcTime start, UtcTime end);

namespace testing {
// Every piece of process-wide state of the module back to its start value: margin,
// entitlement, the historical address and time limit (the clock is core's:
// clock::testing::reset).
void reset_all();
}  // namespace testing

}  // namespace lode::databento
