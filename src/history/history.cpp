#include "history/history.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "alpaca/bars.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "databento/bars.hpp"
#include "databento/daily.hpp"
#include "databento/delta.hpp"
#include "databento/entitlement.hpp"
#include "kraken/candles.hpp"
#include "polygon/polygon.hpp"

namespace lode::history {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr const char* kApp = "app_lib";

// ---- process-wide state ----------------------------------------------------------------

struct Hooks {
  std::mutex mu;
  std::optional<Sources> sources;
  std::chrono::milliseconds daily_bound = kDailyBound;
  std::chrono::milliseconds history_bound = kHistoryBound;
};
Hooks& HOOKS() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& h = *new Hooks();
  return h;
}

Sources sources() {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  return h.sources ? *h.sources : real_sources();
}

SteadyTime mono_now() { return clock::mono(); }

std::chrono::milliseconds daily_bound() {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  return h.daily_bound;
}

std::chrono::milliseconds history_bound() {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  return h.history_bound;
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The two caches of latest_bar. Each mutex is held only to copy one entry out or to
// store one; never across a request.
constexpr std::size_t kCacheMax = 100;
constexpr std::int64_t kRithmicFresh = 19;
constexpr std::int64_t kDatabentoFresh = 54;
constexpr std::int64_t kPolygonFresh = 12;

struct Delayed {
  SteadyTime at;
  std::optional<Candle> candle;
};
struct DelayedCache {
  std::mutex mu;
  std::unordered_map<std::string, Delayed> map;
};
DelayedCache& DELAYED() {
  static auto& c = *new DelayedCache();
  return c;
}
struct PolyEntry {
  SteadyTime at;
  Candle candle;
};
struct PolygonCache {
  std::mutex mu;
  std::unordered_map<std::string, PolyEntry> map;
};
PolygonCache& POLYGON_LATEST() {
  static auto& c = *new PolygonCache();
  return c;
}

std::int64_t age_secs(SteadyTime at) {
  return std::chrono::duration_cast<std::chrono::seconds>(mono_now() - at).count();
}

// A bar whose close is not above zero (zero, negative or NaN) would draw a spike to zero
// on a chart: latest_bar treats it as no bar at all, on every route.
bool usable(const Candle& c) { return c.close > 0; }
std::optional<Candle> usable_last(const Bars& bars) {
  if (bars.empty() || !usable(bars.back())) return std::nullopt;
  return bars.back();
}

Error no_history(const std::string& symbol) { return err(fmt::format("no history for {}", symbol)); }
// The same, with why the last source asked gave nothing, so that the trader need not read
// the log to learn that a server is silent or refusing.
Error no_history(const std::string& symbol, std::string_view cause) {
  return err(fmt::format("no history for {} ({})", symbol, cause));
}
Error no_latest(const std::string& symbol) { return err(fmt::format("no latest bar for {}", symbol)); }

bool rithmic_allowed(const std::optional<std::string>& via) { return !via || *via == "rithmic"; }

// The stored Rithmic login is read from the keychain (a D-Bus round trip) on the
// blocking pool, never on a runtime thread.
rt::awaitable<bool> has_rithmic_user(const Sources& src) {
  auto check = [&src] {
    auto c = src.rithmic_creds();
    return c && !c->user.empty();
  };
  auto op = rt::blocking(std::move(check));
  co_return co_await std::move(op);
}

rt::awaitable<bool> rithmic_connected(const Sources& src) {
  auto check = [&src] { return src.rithmic_connected(); };
  auto op = rt::blocking(std::move(check));
  co_return co_await std::move(op);
}

}  // namespace

// ---- sources ---------------------------------------------------------------------------

Sources real_sources() {
  Sources s;
  s.kraken_candles = [](std::string p, std::optional<std::uint32_t> d) { return kraken::candles(std::move(p), d); };
  s.kraken_daily = [](std::string p) { return kraken::daily(std::move(p)); };
  s.alpaca_connected = [] { return alpaca::is_connected(); };
  s.alpaca_bars = [](std::string t) { return alpaca::bars(std::move(t)); };
  s.alpaca_latest = [](std::string t) { return alpaca::latest_bar(std::move(t)); };
  s.polygon_aggs = [](std::string t) { return polygon::fetch_aggs(std::move(t)); };
  s.polygon_latest = [](std::string t) { return polygon::fetch_latest(std::move(t)); };
  s.rithmic_creds = [] { return rithmic::load_creds(); };
  s.rithmic_connected = [] { return rithmic::is_connected(); };
  s.rithmic_history = [](std::string sym, std::optional<std::int64_t> m) {
    return rithmic::rithmic_history(std::move(sym), m);
  };
  s.rithmic_daily = [](std::string sym, std::optional<std::uint32_t> y) {
    return rithmic::rithmic_daily(std::move(sym), y);
  };
  s.databento_ohlcv = [](std::string sym, UtcTime a, UtcTime b) {
    return databento::fetch_ohlcv(std::move(sym), a, b);
  };
  s.databento_daily = [](std::string sym, UtcTime a, UtcTime b) {
    return databento::fetch_daily(std::move(sym), a, b);
  };
  return s;
}

// ---- load_history ----------------------------------------------------------------------

// The first look at the Alpaca keys reads the keychain: never on a runtime worker.
static rt::awaitable<bool> alpaca_connected(const Sources& src) {
  auto fn = [&src] { return src.alpaca_connected(); };
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

// Whether Databento's requests are paused and the next probe is not yet due: a request now
// would only be refused at the gate.
static bool databento_held() {
  auto left = databento::entitlement_next_probe();
  return left && left->count() > 0;
}

// Why the futures route gave nothing: what Rithmic said first, when it was asked, so that a
// trader on Rithmic reads its failure and not only the fallback's ("no Databento key").
static std::string futures_cause(const std::string& rithmic, std::string_view rest) {
  return rithmic.empty() ? std::string(rest) : fmt::format("Rithmic: {}; {}", rithmic, rest);
}

// The two Databento attempts of load_history, back to back. Fails with "no history for
// {}" and the cause of the last attempt, after Rithmic's when it failed first; while the
// entitlement pause holds, with when the source is asked again. A second attempt that the
// pause would refuse is not made.
static Aw<Bars> databento_attempts(Sources src, std::string symbol, UtcTime start, UtcTime end, SteadyTime t0,
                                   std::string rithmic) {
  std::string cause;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string sym = symbol;
    auto r = co_await src.databento_ohlcv(std::move(sym), start, end);
    if (!r) {
      cause = r.message();
      if (databento_held()) {
        // The gate answered or the service refused for the lapsed subscription: no request
        // can succeed before the next probe, so say when that is instead of asking again.
        log::info(kApp, "load_history {}: databento paused (attempt {}/2): {}", symbol, attempt, cause);
        const auto left = databento::entitlement_next_probe();
        co_return no_history(symbol,
                             futures_cause(rithmic, cause + fmt::format(fmt::runtime(kNextTry), left->count())));
      }
      log::warn(kApp, "load_history {}: databento fetch_ohlcv failed (attempt {}/2): {}", symbol, attempt, r.message());
    } else if (r->empty()) {
      log::warn(kApp, "load_history {}: databento returned 0 bars (attempt {}/2)", symbol, attempt);
      cause = "Databento returned no bars";
    } else {
      log::info(kApp, "load_history {}: {} bars from databento in {}ms", symbol, r->size(), elapsed_ms(t0));
      co_return r;
    }
  }
  co_return no_history(symbol, futures_cause(rithmic, cause));
}

Aw<Bars> load_history(std::string symbol, std::optional<std::uint32_t> days, std::optional<std::string> via, bool now) {
  const Sources src = sources();
  const auto colon = symbol.find(':');
  if (colon != std::string::npos) {
    const std::string venue = symbol.substr(0, colon);
    std::string ticker = symbol.substr(colon + 1);
    if (venue == "kraken") co_return co_await src.kraken_candles(std::move(ticker), days);
    auto pt = polygon::polygon_ticker(venue, ticker);
    if (!pt) co_return pt.error();

    // Not inside the condition: g++ 12 mis-evaluates a co_await behind a short-circuit.
    bool via_alpaca = false;
    if (venue == "stock") {
      auto ask = alpaca_connected(src);
      via_alpaca = co_await std::move(ask);
    }
    if (via_alpaca) {
      std::string t = ticker;
      auto r = co_await src.alpaca_bars(std::move(t));
      if (!r) {
        log::warn(kApp, "load_history {}: alpaca bars failed ({}), falling back", symbol, r.message());
      } else if (r->empty()) {
        log::info(kApp, "load_history {}: alpaca returned 0 bars, falling back", symbol);
      } else {
        log::info(kApp, "load_history {}: {} bars from alpaca", symbol, r->size());
        co_return r;
      }
    }

    if (!config::polygon_key()) co_return no_history(symbol, kNoPolygonKey);
    std::string t = *pt;
    auto r = co_await src.polygon_aggs(std::move(t));
    if (!r) {
      log::warn(kApp, "load_history {}: polygon failed ({}), falling back", symbol, r.message());
      co_return no_history(symbol);
    }
    if (r->empty()) {
      log::info(kApp, "load_history {}: polygon returned 0 bars, falling back", symbol);
      co_return no_history(symbol);
    }
    log::info(kApp, "load_history {}: {} bars from polygon", symbol, r->size());
    co_return r;
  }

  // Futures.
  std::string rithmic_cause;
  if (rithmic_allowed(via) && co_await has_rithmic_user(src)) {
    const std::int64_t minutes = days ? static_cast<std::int64_t>(*days) * 1'440 : 2'880;
    std::string sym = symbol;
    auto r = co_await src.rithmic_history(std::move(sym), minutes);
    if (!r) {
      log::warn(kApp, "load_history {}: rithmic history failed ({}), falling back", symbol, r.message());
      rithmic_cause = r.message();
    } else if (r->empty()) {
      log::info(kApp, "load_history {}: rithmic returned 0 bars, falling back", symbol);
      rithmic_cause = "no bars";
    } else {
      log::info(kApp, "load_history {}: {} bars from rithmic", symbol, r->size());
      co_return r;
    }
  }

  if (!config::databento_key()) co_return no_history(symbol, futures_cause(rithmic_cause, kNoDatabentoKey));
  if (now) databento::entitlement_probe_now();
  const UtcTime end = clock::now();
  const std::int64_t n = days ? std::min<std::int64_t>(*days, 3'650) : 28;
  const UtcTime start = end - std::chrono::seconds(n * 86'400);
  const auto bound = history_bound();
  const auto t0 = std::chrono::steady_clock::now();
  // Each request has a time limit of its own, but the margins, the fallback and the second
  // attempt add up to minutes; the bound calls off whatever is still waiting.
  auto attempts = databento_attempts(src, symbol, start, end, t0, rithmic_cause);
  auto r = co_await rt::timeout(std::move(attempts), bound);
  if (!r) {
    log::warn(kApp, "load_history {}: databento did not answer in {}ms, load given up", symbol, bound.count());
    co_return no_history(symbol, futures_cause(rithmic_cause, fmt::format("Databento did not answer in {:g} s",
                                                                          bound.count() / 1000.0)));
  }
  co_return std::move(*r);
}

// ---- latest_bar ------------------------------------------------------------------------

Aw<Candle> latest_bar(std::string symbol) {
  const Sources src = sources();
  const auto colon = symbol.find(':');
  if (colon != std::string::npos) {
    const std::string venue = symbol.substr(0, colon);
    std::string ticker = symbol.substr(colon + 1);
    if (venue == "kraken") {
      auto r = co_await src.kraken_candles(std::move(ticker), 1u);
      if (!r) co_return r.error();
      auto last = usable_last(*r);
      if (!last) co_return err("no candles");
      co_return *last;
    }
    auto pt = polygon::polygon_ticker(venue, ticker);
    if (!pt) co_return pt.error();

    // Not inside the condition: g++ 12 mis-evaluates a co_await behind a short-circuit.
    bool via_alpaca = false;
    if (venue == "stock") {
      auto ask = alpaca_connected(src);
      via_alpaca = co_await std::move(ask);
    }
    if (via_alpaca) {
      std::string t = ticker;
      auto r = co_await src.alpaca_latest(std::move(t));
      if (r && usable(*r)) co_return r;
    }

    if (!config::polygon_key()) co_return no_latest(symbol);
    {
      auto& c = POLYGON_LATEST();
      std::optional<PolyEntry> hit;
      {
        std::lock_guard lk(c.mu);
        if (auto it = c.map.find(*pt); it != c.map.end()) hit = it->second;
      }
      if (hit && age_secs(hit->at) <= kPolygonFresh && usable(hit->candle)) co_return hit->candle;
    }
    std::string t = *pt;
    auto r = co_await src.polygon_latest(std::move(t));
    if (!r || !usable(*r)) co_return no_latest(symbol);
    {
      auto& c = POLYGON_LATEST();
      std::lock_guard lk(c.mu);
      if (c.map.size() > kCacheMax) c.map.clear();
      c.map.insert_or_assign(*pt, PolyEntry{mono_now(), *r});
    }
    co_return r;
  }

  // Futures: Rithmic first when credentials are stored.
  auto& cache = DELAYED();
  if (co_await has_rithmic_user(src)) {
    const std::string key = "rithmic:" + symbol;
    std::optional<Delayed> hit;
    {
      std::lock_guard lk(cache.mu);
      if (auto it = cache.map.find(key); it != cache.map.end()) hit = it->second;
    }
    const bool fresh = hit && age_secs(hit->at) <= kRithmicFresh;
    if (fresh && hit->candle && usable(*hit->candle)) co_return *hit->candle;
    if (!(fresh && !hit->candle)) {
      std::string sym = symbol;
      auto r = co_await src.rithmic_history(std::move(sym), 30);
      if (r) {
        // The candle is kept as it came: one whose close is not above zero is neither
        // served nor taken for "no bar", so the next call asks Rithmic again.
        std::optional<Candle> last = r->empty() ? std::nullopt : std::optional<Candle>(r->back());
        {
          std::lock_guard lk(cache.mu);
          cache.map.insert_or_assign(key, Delayed{mono_now(), last});
        }
        if (last && usable(*last)) co_return *last;
      }
    }
  }

  if (!config::databento_key()) co_return no_latest(symbol);
  {
    std::optional<Delayed> hit;
    {
      std::lock_guard lk(cache.mu);
      if (auto it = cache.map.find(symbol); it != cache.map.end()) hit = it->second;
    }
    if (hit && age_secs(hit->at) <= kDatabentoFresh) {
      if (hit->candle && usable(*hit->candle)) co_return *hit->candle;
      co_return no_latest(symbol);
    }
  }
  const UtcTime end = clock::now();
  const UtcTime start = end - 1'800s;
  std::string sym = symbol;
  auto r = co_await src.databento_ohlcv(std::move(sym), start, end);
  std::optional<Candle> last = r ? usable_last(*r) : std::nullopt;
  {
    std::lock_guard lk(cache.mu);
    if (cache.map.size() > kCacheMax) cache.map.clear();
    cache.map.insert_or_assign(symbol, Delayed{mono_now(), last});
  }
  if (last) co_return *last;
  co_return no_latest(symbol);
}

// ---- load_daily ------------------------------------------------------------------------

UtcTime daily_span_start(std::optional<std::uint32_t> years, UtcTime now) {
  std::int64_t n = years.value_or(15);
  n = std::clamp<std::int64_t>(n, 1, 20);
  return now - n * kDailyYear;
}

Aw<Bars> load_daily(std::string symbol, std::optional<std::uint32_t> years, std::optional<std::string> via) {
  const Sources src = sources();
  const bool rithmic_ok = rithmic_allowed(via);
  if (auto pair = kraken::ohlc_pair_of(symbol)) co_return co_await src.kraken_daily(std::move(*pair));
  if (symbol.find(':') != std::string::npos) co_return Bars{};

  if (rithmic_ok && co_await rithmic_connected(src)) {
    std::string sym = symbol;
    auto r = co_await src.rithmic_daily(std::move(sym), years);
    if (!r) {
      log::warn("rithmic", "load_daily {}: rithmic failed ({}), falling back", symbol, r.message());
    } else if (r->empty()) {
      log::info("rithmic", "load_daily {}: rithmic returned 0 daily bars, falling back", symbol);
    } else {
      log::info("rithmic", "load_daily {}: {} daily bars from rithmic", symbol, r->size());
      co_return r;
    }
  }

  if (!config::databento_key()) co_return Bars{};
  std::string db_symbol = symbol;
  for (std::size_t p = db_symbol.find(".v.0"); p != std::string::npos; p = db_symbol.find(".v.0", p + 4))
    db_symbol.replace(p, 4, ".c.0");
  const UtcTime now = clock::now();
  const UtcTime start = daily_span_start(years, now);
  const auto t0 = std::chrono::steady_clock::now();
  std::string sym = db_symbol;
  auto fetch = src.databento_daily(std::move(sym), start, now);
  auto r = co_await rt::timeout(std::move(fetch), daily_bound());
  if (!r) {
    log::warn("databento", "load_daily {}: TIMED OUT after {}ms (>90s)", db_symbol, elapsed_ms(t0));
    co_return err("daily history timed out");
  }
  if (!*r) {
    log::warn("databento", "load_daily {}: fetch failed in {}ms: {}", db_symbol, elapsed_ms(t0), r->message());
    co_return r->error();
  }
  log::info("databento", "load_daily {}: {} daily bars from databento in {}ms", db_symbol, (*r)->size(),
            elapsed_ms(t0));
  co_return std::move(*r);
}

// ---- load_delta ------------------------------------------------------------------------

Aw<std::vector<DeltaBar>> load_delta(std::string symbol) {
  if (symbol.find(':') != std::string::npos) co_return std::vector<DeltaBar>{};
  const UtcTime now = clock::now();
  const UtcTime start = now - kDeltaLookBack;
  const auto t0 = std::chrono::steady_clock::now();
  std::string sym = symbol;
  auto r = co_await databento::fetch_delta(std::move(sym), start, now);
  if (r) log::info(kApp, "load_delta {}: {} delta bars from databento in {}ms", symbol, r->size(), elapsed_ms(t0));
  co_return r;
}

// ---- test hooks --------------------------------------------------------------------------

namespace testing {
void set_sources(std::optional<Sources> s) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.sources = std::move(s);
}
void set_daily_bound(std::chrono::milliseconds bound) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.daily_bound = bound;
}
void set_history_bound(std::chrono::milliseconds bound) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.history_bound = bound;
}
void reset() {
  {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    h.sources.reset();
    h.daily_bound = kDailyBound;
    h.history_bound = kHistoryBound;
  }
  {
    std::lock_guard lk(DELAYED().mu);
    DELAYED().map.clear();
  }
  {
    std::lock_guard lk(POLYGON_LATEST().mu);
    POLYGON_LATEST().map.clear();
  }
}
std::pair<std::size_t, std::size_t> cache_sizes() {
  std::size_t a = 0, b = 0;
  {
    std::lock_guard lk(DELAYED().mu);
    a = DELAYED().map.size();
  }
  {
    std::lock_guard lk(POLYGON_LATEST().mu);
    b = POLYGON_LATEST().map.size();
  }
  return {a, b};
}
}  // namespace testing

}  // namespace lode::history
