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
#include "databento/candle.hpp"
#include "databento/dbn.hpp"
#include "databento/historical.hpp"
#include "rithmic/history.hpp"

namespace lode::history {

using databento::Candle;
using databento::DeltaBar;
using databento::UtcTime;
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

Aw<Bars> load_history(std::string symbol, std::optional<std::uint32_t> days, std::optional<std::string> via);
Aw<Candle> latest_bar(std::string symbol);
Aw<Bars> load_daily(std::string symbol, std::optional<std::uint32_t> years, std::optional<std::string> via);
Aw<std::vector<DeltaBar>> load_delta(std::string symbol);

// ---- daily history from Databento ------------------------------------------------------

inline constexpr std::chrono::seconds kDailyYear{31'622'400};  // 366 days
inline constexpr std::chrono::seconds kDailyWindow{63'244'800};  // 732 days
inline constexpr std::size_t kDailyInFlight = 10;
inline constexpr int kNewestAttempts = 6;
inline constexpr std::chrono::seconds kDailyBound{90};

struct DailyWindow {
  UtcTime start;
  UtcTime end;
  bool operator==(const DailyWindow&) const = default;
};
// The start of a daily load of `years` (absent 15, 0 counts as 1, at most 20) before now.
UtcTime daily_span_start(std::optional<std::uint32_t> years, UtcTime now);
// The span clamped to 2010-06-06 .. today's 00:00 UTC, cut into 732-day windows, oldest first.
std::vector<DailyWindow> daily_windows(UtcTime start, UtcTime end, UtcTime now);
// Daily bars of `symbol` between start and end: windows fetched at most ten at a time,
// the newest one retried with an earlier end, merged in time order without repeats.
Aw<Bars> fetch_daily(std::string symbol, UtcTime start, UtcTime end);

// ---- order-flow delta --------------------------------------------------------------------

inline constexpr std::chrono::seconds kDeltaLookBack{172'800};
inline constexpr std::chrono::seconds kDeltaGap{1'200};

// Folds trade records into one signed sum per minute as they stream in.
class DeltaFold {
 public:
  // A record that is not a trade fails with the decoder's text.
  Status add(const databento::dbn::RecordRef& r);
  void add_trade(std::uint64_t ts_event, std::uint32_t size, char side);
  std::vector<DeltaBar> bars() const;
  std::size_t minutes() const { return sums_.size(); }

 private:
  std::map<std::int64_t, double> sums_;
  // Trades come mostly in time order: the minute of the previous one is kept at hand.
  std::int64_t last_minute_ = INT64_MIN;
  double* last_sum_ = nullptr;
};

// Buyer- minus seller-initiated volume per minute, the last 20 minutes before now left out.
Aw<std::vector<DeltaBar>> fetch_delta(std::string symbol, UtcTime start, UtcTime end);

namespace testing {
// Stands in for the sources (nullopt: the real modules again).
void set_sources(std::optional<Sources> s);
// Replaces the monotonic clock the latest-bar caches judge freshness by (nullptr: real).
void set_mono_clock(std::function<std::chrono::steady_clock::time_point()> clock);
// Replaces the 90 s bound of a daily load.
void set_daily_bound(std::chrono::milliseconds bound);
// Empties both latest-bar caches and undoes the three setters above.
void reset();
// Entries in the two latest-bar caches (delayed, polygon).
std::pair<std::size_t, std::size_t> cache_sizes();
}  // namespace testing

}  // namespace lode::history
