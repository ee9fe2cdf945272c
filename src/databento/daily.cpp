#include "databento/daily.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "config/config.hpp"
#include "databento/bars.hpp"

namespace lode::databento {

namespace asio = boost::asio;

namespace {

using Bars = std::vector<market::Candle>;
template <class T>
using Aw = rt::awaitable<Result<T>>;

const UtcTime kDailyEarliest = UtcTime(std::chrono::sys_days(std::chrono::year(2010) / 6 / 6));

UtcTime day_start(UtcTime t) { return std::chrono::floor<std::chrono::days>(t); }

Aw<Bars> fetch_window(std::string key, std::string symbol, DailyWindow w, bool newest) {
  auto client = HistClient::make(std::move(key));
  if (!client) co_return client.error();
  if (!newest) {
    std::string sym = symbol;
    co_return co_await fetch_range(*client, std::move(sym), w.start, w.end, BarSchema::Ohlcv1d);
  }
  // The newest day may not be published yet: step its end back a day at a time.
  std::optional<Error> last;
  for (int k = 0; k < kNewestAttempts; ++k) {
    const UtcTime end = w.end - std::chrono::days(k);
    if (end <= w.start) break;
    std::string sym = symbol;
    auto r = co_await fetch_range(*client, std::move(sym), w.start, end, BarSchema::Ohlcv1d);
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
  auto windows = daily_windows(start, end, clock::now());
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

}  // namespace lode::databento
