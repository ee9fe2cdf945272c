#pragma once
// The chart-history commands: one-minute history, the newest bar, daily history and the
// order-flow delta, routed across the history sources by the symbol's form.
//
//   symbol without ":"       futures: Rithmic (when allowed and stored), then Databento
//   kraken:PRODUCT           Kraken Futures candles, no fallback
//   stock:T / fx:P / crypto:P Alpaca (stocks, when connected), then Polygon
//   any other venue          "unknown venue '{}'"
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "core/clock.hpp"
#include "rithmic/history.hpp"

namespace lode::history {

using lode::UtcTime;
using market::Candle;
using market::DeltaBar;
using Bars = std::vector<Candle>;
template <class T>
using Aw = rt::awaitable<Result<T>>;

// ---- the sources the routes ask -------------------------------------------------------

// Every outside source the commands call, so that tests can stand in for any of them.
struct Sources {
  std::function<Aw<Bars>(std::string product, std::optional<std::uint32_t> days)> kraken_candles;
  std::function<Aw<Bars>(std::string pair)> kraken_daily;
  std::function<bool()> alpaca_connected;
  std::function<Aw<Bars>(std::string ticker)> alpaca_bars;
  std::function<Aw<Candle>(std::string ticker)> alpaca_latest;
  std::function<Aw<Bars>(std::string polygon_ticker)> polygon_aggs;
  std::function<Aw<Candle>(std::string polygon_ticker)> polygon_latest;
  std::function<std::optional<rithmic::Creds>()> rithmic_creds;
  std::function<bool()> rithmic_connected;
  std::function<Aw<Bars>(std::string symbol, std::optional<std::int64_t> minutes)> rithmic_history;
  std::function<Aw<Bars>(std::string symbol, std::optional<std::uint32_t> years)> rithmic_daily;
  std::function<Aw<Bars>(std::string symbol, UtcTime start, UtcTime end)> databento_ohlcv;
  std::function<Aw<Bars>(std::string symbol, UtcTime start, UtcTime end)> databento_daily;
};
// The real modules.
Sources real_sources();

// ---- commands as functions ----------------------------------------------------------

// `now`: a trader asked for the source at once; while Databento's requests are paused for a
// lapsed entitlement, this call is let through as the probe instead of waiting its turn.
Aw<Bars> load_history(std::string symbol, std::optional<std::uint32_t> days, std::optional<std::string> via,
                      bool now = false);
// The texts a failed load_history ends with when trying again cannot help until the trader
// acts (a key is missing) or says when the source will really be asked again; the interface
// reads them to show one true retry schedule.
inline constexpr const char* kNoDatabentoKey = "no Databento key: add yours in Settings \u2192 Market data";
inline constexpr const char* kNoPolygonKey = "no Polygon key: add yours in Settings \u2192 Market data";
// "; next try in {} s": whole seconds until the paused source takes a request again.
inline constexpr const char* kNextTry = "; next try in {} s";
// The Databento step of load_history as a whole, both attempts and every request in them:
// a server that does not answer is told within about a minute.
inline constexpr std::chrono::seconds kHistoryBound{60};
Aw<Candle> latest_bar(std::string symbol);
Aw<Bars> load_daily(std::string symbol, std::optional<std::uint32_t> years, std::optional<std::string> via);
Aw<std::vector<DeltaBar>> load_delta(std::string symbol);

// ---- daily history -------------------------------------------------------------------

inline constexpr std::chrono::seconds kDailyYear{31'622'400};  // 366 days
inline constexpr std::chrono::seconds kDailyBound{90};
// The start of a daily load of `years` (absent 15, 0 counts as 1, at most 20) before now.
UtcTime daily_span_start(std::optional<std::uint32_t> years, UtcTime now);

// ---- order-flow delta --------------------------------------------------------------------

inline constexpr std::chrono::seconds kDeltaLookBack{172'800};

namespace testing {
// Stands in for the sources (nullopt: the real modules again).
void set_sources(std::optional<Sources> s);
// Replaces the 90 s bound of a daily load.
void set_daily_bound(std::chrono::milliseconds bound);
// Replaces the 60 s bound of a one-minute history load's Databento step.
void set_history_bound(std::chrono::milliseconds bound);
// Empties both latest-bar caches and undoes the three setters above.
void reset();
// Entries in the two latest-bar caches (delayed, polygon).
std::pair<std::size_t, std::size_t> cache_sizes();
}  // namespace testing

}  // namespace lode::history
