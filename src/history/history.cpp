#include "history/history.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "alpaca/bars.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "databento/bars.hpp"
#include "databento/entitlement.hpp"
#include "kraken/candles.hpp"
#include "polygon/polygon.hpp"

namespace lode::history {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr const char* kApp = "app_lib";

// ---- process-wide state ----------------------------------------------------------------

struct Hooks {
  std::mutex mu;
  std::optional<Sources> sources;
  std::function<SteadyTime()> mono;
  std::chrono::milliseconds daily_bound = kDailyBound;
};
Hooks& HOOKS() {
  static Hooks h;
  return h;
}

Sources sources() {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  return h.sources ? *h.sources : real_sources();
}

SteadyTime mono_now() {
  {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    if (h.mono) return h.mono();
  }
  return std::chrono::steady_clock::now();
}

std::chrono::milliseconds daily_bound() {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  return h.daily_bound;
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
  static DelayedCache c;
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
  static PolygonCache c;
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
Error no_latest(const std::string& symbol) { return err(fmt::format("no latest bar for {}", symbol)); }

bool rithmic_allowed(const std::optional<std::string>& via) { return !via || *via == "rithmic"; }

bool has_rithmic_user(const Sources& src) {
  auto c = src.rithmic_creds();
  return c && !c->user.empty();
}

// ---- daily windows ---------------------------------------------------------------------

const UtcTime kDailyEarliest = UtcTime(std::chrono::sys_days(std::chrono::year(2010) / 6 / 6));

UtcTime day_start(UtcTime t) { return std::chrono::floor<std::chrono::days>(t); }

Aw<Bars> fetch_window(std::string key, std::string symbol, DailyWindow w, bool newest) {
  auto client = databento::HistClient::make(std::move(key));
  if (!client) co_return client.error();
  if (!newest) {
    std::string sym = symbol;
    co_return co_await databento::fetch_range(*client, std::move(sym), w.start, w.end, databento::BarSchema::Ohlcv1d);
  }
  // The newest day may not be published yet: step its end back a day at a time.
  std::optional<Error> last;
  for (int k = 0; k < kNewestAttempts; ++k) {
    const UtcTime end = w.end - std::chrono::days(k);
    if (end <= w.start) break;
    std::string sym = symbol;
    auto r = co_await databento::fetch_range(*client, std::move(sym), w.start, end, databento::BarSchema::Ohlcv1d);
    if (r) co_return r;
    last = r.error();
  }
  co_return last ? *last : err("no daily window fetched");
}

// One daily load's window tasks. The workers run on a strand of their own so that their
// cancellation signals are emitted where their slots live.
struct WindowRun {
  explicit WindowRun(asio::io_context& io) : strand(asio::make_strand(io)) {}
  asio::strand<asio::io_context::executor_type> strand;
  std::vector<DailyWindow> windows;
  std::string key;
  std::string symbol;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> live{0};
  std::mutex mu;
  std::vector<Result<Bars>> finished;  // in the order the windows finished
  rt::Notifier all_done;
  std::deque<asio::cancellation_signal> signals;
};

rt::awaitable<void> window_worker(std::shared_ptr<WindowRun> run) {
  for (std::size_t i = run->next++; i < run->windows.size(); i = run->next++) {
    const bool newest = i + 1 == run->windows.size();
    auto r = co_await fetch_window(run->key, run->symbol, run->windows[i], newest);
    std::lock_guard lk(run->mu);
    run->finished.push_back(std::move(r));
  }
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
  s.databento_ohlcv = [](std::string sym, UtcTime a, UtcTime b) { return databento::fetch_ohlcv(std::move(sym), a, b); };
  s.databento_daily = [](std::string sym, UtcTime a, UtcTime b) { return fetch_daily(std::move(sym), a, b); };
  return s;
}

// ---- load_history ----------------------------------------------------------------------

Aw<Bars> load_history(std::string symbol, std::optional<std::uint32_t> days, std::optional<std::string> via) {
  const Sources src = sources();
  const auto colon = symbol.find(':');
  if (colon != std::string::npos) {
    const std::string venue = symbol.substr(0, colon);
    std::string ticker = symbol.substr(colon + 1);
    if (venue == "kraken") co_return co_await src.kraken_candles(std::move(ticker), days);
    auto pt = polygon::polygon_ticker(venue, ticker);
    if (!pt) co_return pt.error();

    if (venue == "stock" && src.alpaca_connected()) {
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

    if (!config::polygon_key()) co_return no_history(symbol);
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
  if (rithmic_allowed(via) && has_rithmic_user(src)) {
    const std::int64_t minutes = days ? static_cast<std::int64_t>(*days) * 1'440 : 2'880;
    std::string sym = symbol;
    auto r = co_await src.rithmic_history(std::move(sym), minutes);
    if (!r) {
      log::warn(kApp, "load_history {}: rithmic history failed ({}), falling back", symbol, r.message());
    } else if (r->empty()) {
      log::info(kApp, "load_history {}: rithmic returned 0 bars, falling back", symbol);
    } else {
      log::info(kApp, "load_history {}: {} bars from rithmic", symbol, r->size());
      co_return r;
    }
  }

  if (!config::databento_key()) co_return no_history(symbol);
  const UtcTime end = databento::utc_now();
  const std::int64_t n = days ? std::min<std::int64_t>(*days, 3'650) : 28;
  const UtcTime start = end - std::chrono::seconds(n * 86'400);
  const auto t0 = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string sym = symbol;
    auto r = co_await src.databento_ohlcv(std::move(sym), start, end);
    if (!r) {
      log::warn(kApp, "load_history {}: databento fetch_ohlcv failed (attempt {}/2): {}", symbol, attempt, r.message());
    } else if (r->empty()) {
      log::warn(kApp, "load_history {}: databento returned 0 bars (attempt {}/2)", symbol, attempt);
    } else {
      log::info(kApp, "load_history {}: {} bars from databento in {}ms", symbol, r->size(), elapsed_ms(t0));
      co_return r;
    }
  }
  co_return no_history(symbol);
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

    if (venue == "stock" && src.alpaca_connected()) {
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
  if (has_rithmic_user(src)) {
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
        std::optional<Candle> last = usable_last(*r);
        {
          std::lock_guard lk(cache.mu);
          cache.map.insert_or_assign(key, Delayed{mono_now(), last});
        }
        if (last) co_return *last;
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
  const UtcTime end = databento::utc_now();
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

std::vector<DailyWindow> daily_windows(UtcTime start, UtcTime end, UtcTime now) {
  const UtcTime s = std::max(start, kDailyEarliest);
  const UtcTime e = std::min(end, day_start(now));
  std::vector<DailyWindow> out;
  if (e <= s) return out;
  for (UtcTime cur = s; cur < e;) {
    const UtcTime next = std::min(cur + kDailyWindow, e);
    out.push_back({cur, next});
    cur = next;
  }
  return out;
}

Aw<Bars> fetch_daily(std::string symbol, UtcTime start, UtcTime end) {
  auto key = config::databento_key();
  if (!key) co_return err("DATABENTO_API_KEY not set");
  auto windows = daily_windows(start, end, databento::utc_now());
  if (windows.empty()) co_return Bars{};

  auto run = std::make_shared<WindowRun>(rt::io());
  run->windows = std::move(windows);
  run->key = std::move(*key);
  run->symbol = std::move(symbol);
  const std::size_t workers = std::min(run->windows.size(), kDailyInFlight);
  run->live = workers;
  for (std::size_t w = 0; w < workers; ++w) run->signals.emplace_back();
  for (std::size_t w = 0; w < workers; ++w) {
    asio::co_spawn(run->strand, window_worker(run),
                   asio::bind_cancellation_slot(run->signals[w].slot(), [run](std::exception_ptr) {
                     if (--run->live == 0) run->all_done.notify();
                   }));
  }

  bool dropped = false;
  try {
    co_await run->all_done.wait();
  } catch (...) {
    dropped = true;
  }
  if (dropped) {
    // The load was given up (its time-out): stop every window still in flight.
    asio::dispatch(run->strand, [run] {
      for (auto& s : run->signals) s.emit(asio::cancellation_type::terminal);
    });
    co_return err("daily history cancelled");
  }

  std::vector<Result<Bars>> finished;
  {
    std::lock_guard lk(run->mu);
    finished = std::move(run->finished);
  }
  const Error* failed = nullptr;
  for (const auto& r : finished)
    if (!r) failed = &r.error();
  if (failed) co_return *failed;
  Bars all;
  for (auto& r : finished) all.insert(all.end(), r->begin(), r->end());
  std::stable_sort(all.begin(), all.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  all.erase(std::unique(all.begin(), all.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
            all.end());
  co_return all;
}

Aw<Bars> load_daily(std::string symbol, std::optional<std::uint32_t> years, std::optional<std::string> via) {
  const Sources src = sources();
  const bool rithmic_ok = rithmic_allowed(via);
  if (auto pair = kraken::ohlc_pair_of(symbol)) co_return co_await src.kraken_daily(std::move(*pair));
  if (symbol.find(':') != std::string::npos) co_return Bars{};

  if (rithmic_ok && src.rithmic_connected()) {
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
  const UtcTime now = databento::utc_now();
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

Status DeltaFold::add(const databento::dbn::RecordRef& r) {
  namespace dbn = databento::dbn;
  dbn::TradeMsg m;
  if (r.rtype() == dbn::rtype::kMbp0 && r.read(m)) {
    add_trade(m.hd.ts_event, m.size, m.side);
    return {};
  }
  auto t = dbn::to_trade(r);  // the decoder's own text for what this record is
  if (!t) return t.error();
  add_trade(t->hd.ts_event, t->size, t->side);
  return {};
}

void DeltaFold::add_trade(std::uint64_t ts_event, std::uint32_t size, char side) {
  const std::int64_t minute = static_cast<std::int64_t>(ts_event / 60'000'000'000ull) * 60;
  if (minute != last_minute_ || !last_sum_) {
    last_sum_ = &sums_.try_emplace(minute, 0.0).first->second;
    last_minute_ = minute;
  }
  if (side == 'B') *last_sum_ += static_cast<double>(size);
  else if (side == 'A') *last_sum_ -= static_cast<double>(size);
}

std::vector<DeltaBar> DeltaFold::bars() const {
  std::vector<DeltaBar> out;
  out.reserve(sums_.size());
  for (const auto& [t, d] : sums_) out.push_back(DeltaBar{t, d});
  return out;
}

Aw<std::vector<DeltaBar>> fetch_delta(std::string symbol, UtcTime start, UtcTime end) {
  auto key = config::databento_key();
  if (!key) co_return err("DATABENTO_API_KEY not set");
  if (Status g = databento::entitlement_gate(); !g) co_return g.error();
  auto client = databento::HistClient::make(std::move(*key));
  if (!client) co_return client.error();
  const UtcTime until = std::min(databento::utc_now() - kDeltaGap, end);
  if (until <= start) co_return std::vector<DeltaBar>{};

  databento::GetRangeParams p;
  p.symbols = {std::move(symbol)};
  p.schema = "trades";
  p.start = start;
  p.end = until;
  // Folded record by record as the body streams in; the trades are never held.
  auto fold = std::make_shared<DeltaFold>();
  databento::RecordFn on_record = [fold](const databento::dbn::RecordRef& r) { return fold->add(r); };
  Status s = co_await databento::get_range(*client, std::move(p), std::move(on_record));
  if (!s) co_return databento::entitlement_classify(s.error());
  co_return fold->bars();
}

Aw<std::vector<DeltaBar>> load_delta(std::string symbol) {
  if (symbol.find(':') != std::string::npos) co_return std::vector<DeltaBar>{};
  const UtcTime now = databento::utc_now();
  const UtcTime start = now - kDeltaLookBack;
  const auto t0 = std::chrono::steady_clock::now();
  std::string sym = symbol;
  auto r = co_await fetch_delta(std::move(sym), start, now);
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
void set_mono_clock(std::function<SteadyTime()> clock) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.mono = std::move(clock);
}
void set_daily_bound(std::chrono::milliseconds bound) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.daily_bound = bound;
}
void reset() {
  {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    h.sources.reset();
    h.mono = nullptr;
    h.daily_bound = kDailyBound;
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
