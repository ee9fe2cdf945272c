#include "databento/bars.hpp"

#include <memory>
#include <mutex>

#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "databento/entitlement.hpp"
#include "net/endpoints.hpp"

namespace lode::databento {

namespace {

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

std::string_view schema_name(BarSchema s) { return s == BarSchema::Ohlcv1d ? "ohlcv-1d" : "ohlcv-1m"; }

std::atomic<std::int64_t>& last_good_margin() {
  static std::atomic<std::int64_t> m{15};
  return m;
}

Candle to_candle(const dbn::OhlcvMsg& m) {
  return Candle{static_cast<std::int64_t>(m.hd.ts_event / 1'000'000'000ull),
                static_cast<double>(m.open) / 1e9,
                static_cast<double>(m.high) / 1e9,
                static_cast<double>(m.low) / 1e9,
                static_cast<double>(m.close) / 1e9,
                static_cast<double>(m.volume)};
}

rt::awaitable<Result<std::vector<Candle>>> fetch_range(const HistClient& client, std::string symbol, UtcTime start,
                                                       UtcTime end, BarSchema schema) {
  GetRangeParams p;
  p.symbols = {std::move(symbol)};
  p.schema = std::string(schema_name(schema));
  p.start = start;
  p.end = end;
  auto bars = std::make_shared<std::vector<Candle>>();
  // Named, not a temporary of the co_await expression: g++ 12 mishandles those.
  RecordFn on_record = [bars](const dbn::RecordRef& r) -> Status {
    auto m = dbn::to_ohlcv(r);
    if (!m) return m.error();
    bars->push_back(to_candle(*m));
    return {};
  };
  Status s = co_await get_range(client, std::move(p), std::move(on_record));
  if (!s) co_return s.error();
  Result<std::vector<Candle>> out(std::move(*bars));
  co_return out;
}

rt::awaitable<Result<std::vector<Candle>>> fetch_ohlcv(std::string symbol, UtcTime start, UtcTime end) {
  using std::chrono::minutes;
  auto key = config::databento_key();
  if (!key) co_return err("DATABENTO_API_KEY not set");
  if (Status g = entitlement_gate(); !g) co_return g.error();
  auto client = HistClient::make(std::move(*key));
  if (!client) co_return client.error();

  const UtcTime now = clock::now();
  auto& good = last_good_margin();
  const bool fifteen_first = good.load(std::memory_order_relaxed) < 20;
  const std::int64_t margins[2] = {fifteen_first ? 15 : 20, fifteen_first ? 20 : 15};
  std::optional<Error> last;
  for (std::int64_t m : margins) {
    const UtcTime held = std::min(now - minutes(m), end);
    if (held <= start) co_return std::vector<Candle>{};
    const auto t0 = std::chrono::steady_clock::now();
    std::string sym = symbol;
    auto bars = co_await fetch_range(*client, std::move(sym), start, held, BarSchema::Ohlcv1m);
    if (bars) {
      good.store(m, std::memory_order_relaxed);
      entitlement_mark_ok();
      log::info("databento", "fetch_ohlcv {}: {} bars in {}ms (end=now-{}m)", symbol, bars->size(), elapsed_ms(t0), m);
      co_return std::move(*bars);
    }
    const auto level = is_entitlement_err(bars.error()) ? log::Level::Debug : log::Level::Info;
    log::emit(level, "databento", "fetch_ohlcv {}: end=now-{}m failed in {}ms ({})", symbol, m, elapsed_ms(t0),
              bars.message());
    last = bars.error();
  }

  std::string dataset = kDataset;
  auto range = co_await get_dataset_range(*client, std::move(dataset));
  if (!range) {
    log::warn("databento", "fetch_ohlcv {}: get_dataset_range fallback failed ({})", symbol, range.message());
    co_return entitlement_classify(last ? *last : err("fetch_ohlcv: no range fetched"));
  }
  const UtcTime edge = std::min(range->end, end);
  if (edge <= start) co_return std::vector<Candle>{};
  const auto t0 = std::chrono::steady_clock::now();
  std::string sym = symbol;
  auto bars = co_await fetch_range(*client, std::move(sym), start, edge, BarSchema::Ohlcv1m);
  if (!bars) co_return entitlement_classify(bars.error());
  entitlement_mark_ok();
  log::info("databento", "fetch_ohlcv {}: {} bars in {}ms (end=available_edge {})", symbol, bars->size(),
            elapsed_ms(t0), range->end_text);
  co_return std::move(*bars);
}

namespace testing {
void reset_all() {
  reset_entitlement();
  last_good_margin().store(15, std::memory_order_relaxed);
  net::endpoints().set(kHistEndpoint, "");
  set_request_timeout(std::nullopt);
}
}  // namespace testing

}  // namespace lode::databento
