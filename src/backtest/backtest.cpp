/*
 * Runs a backtest on a remote service: it fetches the instrument's candles for a time window,
 * folds them into bars, does the same for a dollar series unless the parameters turn that off, and
 * posts both with the parameters as one JSON body. The service's JSON answer is returned as it
 * came. Failing to get the instrument's history ends the run, while a missing dollar series leaves
 * an empty list. The history source is shared, replaceable state behind a mutex, and a run copies
 * it once at its start.
 */
#include "backtest/backtest.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "config/config.hpp"
#include "databento/bars.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace lode::backtest {

namespace {

constexpr long kBacktestTimeoutSecs = 300;
// Caps length and offset separately, so a window can start as far as 100 years back.
constexpr std::uint32_t kMaxYears = 50;
constexpr std::int64_t kYearSecs = 365LL * 86400;
constexpr const char* kDollar = "6E.v.0";

std::mutex g_fetch_mu;
// Never destroyed: a worker still running at exit may use it.
FetchFn& g_fetch = *new FetchFn();

// Returns a copy made under the lock, so no lock is held across an await and a run keeps one
// source for both series even if set_fetch changes it meanwhile.
FetchFn fetcher() {
  std::lock_guard lk(g_fetch_mu);
  if (g_fetch) return g_fetch;
  return [](std::string s, UtcTime a, UtcTime b) { return databento::fetch_ohlcv(std::move(s), a, b); };
}

// C++ remainders take the sign of the dividend: -30 % 300 is -30, which becomes 270 here. Needs a
// positive b.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

std::vector<Candle> aggregate(const std::vector<Candle>& candles, std::uint32_t tf_min) {
  if (tf_min <= 1 || candles.empty()) return candles;
  std::vector<Candle> sorted;
  const std::vector<Candle>* in = &candles;
  // Equal times count as ordered, so the copy and sort are paid for only when some candle is
  // earlier than the one before it.
  const bool unsorted = std::adjacent_find(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) {
                          return b.time < a.time;
                        }) != candles.end();
  if (unsorted) {
    sorted = candles;
    // Stable, because candles with equal times must keep their incoming order: the first gives the
    // bar's open and the last its close.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
    in = &sorted;
  }
  // Widened before multiplying, since a large tf_min times 60 would wrap in 32 bits.
  const std::int64_t w = static_cast<std::int64_t>(tf_min) * 60;
  std::vector<Candle> out;
  for (const Candle& c : *in) {
    // With 5-minute bars w is 300: time 1000 falls in bucket 900, and time -30 in bucket -300.
    const std::int64_t bucket = c.time - floor_mod(c.time, w);
    // Comparing with the last bar alone is enough because the input is in time order. A bucket
    // without candles gets no bar, so gaps stay gaps.
    if (!out.empty() && out.back().time == bucket) {
      Candle& b = out.back();
      // fmax/fmin: a NaN on one side gives the other side's value.
      b.high = std::fmax(b.high, c.high);
      b.low = std::fmin(b.low, c.low);
      b.close = c.close;
      b.volume += c.volume;
    } else {
      out.push_back(Candle{bucket, c.open, c.high, c.low, c.close, c.volume});
    }
  }
  return out;
}

Window window(UtcTime now, std::uint32_t years, std::uint32_t back) {
  const std::int64_t y = years == 0 ? 1 : std::min(years, kMaxYears);
  const std::int64_t b = std::min(back, kMaxYears);
  // For years 2 and back 1 the window ends 365 days before now and starts 1095 days before now.
  const UtcTime end = now - std::chrono::seconds(b * kYearSecs);
  return Window{end - std::chrono::seconds(y * kYearSecs), end};
}

rt::awaitable<Result<Json>> run_backtest(std::string symbol, std::uint32_t years, std::uint32_t back,
                                         std::uint32_t tf_min, Json params) {
  const Window w = window(clock::now(), years, back);
  FetchFn fetch = fetcher();
  auto history = co_await fetch(std::move(symbol), w.start, w.end);
  if (!history) co_return history.error();
  const std::vector<Candle> candles = aggregate(*history, tf_min);

  std::vector<Candle> dollar;
  // Only a boolean false under "use_mom" turns the series off; a missing key, a 0 or the string
  // "false" leaves it on.
  bool want_dollar = true;
  if (params.is_object())
    if (auto it = params.find("use_mom"); it != params.end() && it->is_boolean() && !it->get<bool>())
      want_dollar = false;
  if (want_dollar) {
    // A dollar series that cannot be had leaves the backtest without it.
    auto d = co_await fetch(kDollar, w.start, w.end);
    if (d) dollar = aggregate(*d, tf_min);
  }

  // Written once, compactly, in member order candles, dollar, params.
  std::string body = "{\"candles\":" + market::json_text(candles) + ",\"dollar\":" + market::json_text(dollar) +
                     ",\"params\":" + params.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
  std::string base = config::backtest_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::Request req = net::post(base + "/backtest");
  req.text(std::move(body), "application/json").timeout_secs(kBacktestTimeoutSecs);
  net::answers_when_done(req);
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(net::status_error(resp->status));
  auto doc = resp->json();
  if (!doc) co_return doc.error();
  co_return std::move(*doc);
}

namespace testing {
void set_fetch(FetchFn fn) {
  std::lock_guard lk(g_fetch_mu);
  g_fetch = std::move(fn);
}
}  // namespace testing

}  // namespace lode::backtest
