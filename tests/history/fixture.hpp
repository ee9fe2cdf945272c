/*
 * Runs the history code against scripted answers: SetUp hands it the lambdas from sources(), the
 * fetching ones turn their arguments into a line of text, and take() files that line and draws the
 * next answer for that source. A test sets keys, creds and answers first, makes its call, then
 * reads take_calls() and logged(). The mutex mu is not recursive, and the clock and log callbacks
 * lock it too, so code that holds it must neither log nor read the monotonic clock.
 */
#pragma once
// Stand-ins for every history source, recording who was asked with what, plus keys in the
// settings record, a virtual monotonic clock and a captured log.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "history/history.hpp"
#include "config/config.hpp"
#include "config/config_env.hpp"
#include "core/log.hpp"
#include "databento/bars.hpp"
#include "fakes/run.hpp"
#include "testutil.hpp"

namespace histtest {

namespace h = lode::history;
using h::Bars;
using h::Candle;
using lode::Result;
using Clock = std::chrono::steady_clock;

// The default time is one hour before the fixed wall clock.
inline Candle bar(double close, std::int64_t time = 1'709'733'600) {
  return Candle{time, close, close, close, close, 1};
}
// Two bars a minute apart, oldest first, so back() is the newest.
inline Bars bars(double close) { return Bars{bar(close, 1'709'733'540), bar(close)}; }

// Each source answers from its queue (front first) and then from its default answer.
struct Answers {
  std::deque<Result<Bars>> queue;
  // An unscripted source succeeds with an empty list rather than failing, so an unexpected request
  // shows up in the recorded calls and not as an error.
  Result<Bars> fallback = Bars{};
  // Takes no lock itself; take() calls it with mu held.
  Result<Bars> next() {
    if (queue.empty()) return fallback;
    auto r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
};

class HistoryTest : public configtest::CleanConfig {
 protected:
  void SetUp() override {
    CleanConfig::SetUp();
    h::testing::reset();
    lode::databento::testing::reset_all();
    // The wall clock stands still. Moving mono ages caches and pauses but leaves request windows
    // unchanged.
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(1'709'737'200)); });
    h::testing::set_sources(sources());
    lode::clock::testing::set_mono([this] {
      std::lock_guard lk(mu);
      return mono;
    });
    lode::log::Options o;
    o.dir = tmp.path;
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }
  void TearDown() override {
    // The log, source and clock callbacks hold a pointer to this fixture, so they are taken down
    // before it is destroyed.
    lode::log::uninstall();
    h::testing::reset();
    lode::databento::testing::reset_all();
    lode::clock::testing::reset();
    CleanConfig::TearDown();
  }

  static void keys(bool databento, bool polygon) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    // False clears the key, so a call sets both keys afresh whatever an earlier one left.
    c.cfg.databento_key = databento ? std::optional<std::string>("db-0123456789abcdefghijklmnopqrs") : std::nullopt;
    c.cfg.polygon_key = polygon ? std::optional<std::string>("pk_0123") : std::nullopt;
  }

  // Arguments are taken by value and so live in the coroutine frame. The captured pointer lives in
  // the lambda itself, which must therefore outlive the coroutine it started.
  h::Sources sources() {
    h::Sources s;
    s.kraken_candles = [this](std::string p, std::optional<std::uint32_t> d) -> h::Aw<Bars> {
      co_return take("kraken " + p + " " + (d ? std::to_string(*d) : "-"), kraken);
    };
    s.kraken_daily = [this](std::string p) -> h::Aw<Bars> { co_return take("kraken_daily " + p, kraken_daily); };
    s.alpaca_connected = [this] {
      std::lock_guard lk(mu);
      return alpaca_connected;
    };
    s.alpaca_bars = [this](std::string t) -> h::Aw<Bars> { co_return take("alpaca " + t, alpaca); };
    // Draws from the same queue as alpaca_bars, so a test that uses both must queue answers in
    // call order.
    s.alpaca_latest = [this](std::string t) -> h::Aw<Candle> { co_return first(take("alpaca_latest " + t, alpaca)); };
    s.polygon_aggs = [this](std::string t) -> h::Aw<Bars> { co_return take("polygon " + t, polygon); };
    s.polygon_latest = [this](std::string t) -> h::Aw<Candle> {
      co_return first(take("polygon_latest " + t, polygon));
    };
    s.rithmic_creds = [this] {
      std::lock_guard lk(mu);
      return creds;
    };
    s.rithmic_connected = [this] {
      std::lock_guard lk(mu);
      return creds && !creds->user.empty();
    };
    s.rithmic_history = [this](std::string sym, std::optional<std::int64_t> m) -> h::Aw<Bars> {
      co_return take(fmt::format("rithmic {} {}", sym, m ? std::to_string(*m) : "-"), rithmic);
    };
    s.rithmic_daily = [this](std::string sym, std::optional<std::uint32_t> y) -> h::Aw<Bars> {
      co_return take(fmt::format("rithmic_daily {} {}", sym, y ? std::to_string(*y) : "-"), rithmic);
    };
    s.databento_ohlcv = [this](std::string sym, h::UtcTime a, h::UtcTime b) -> h::Aw<Bars> {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(b - a).count();
      // Only the length of the window is recorded: 28 days reads "28d", half an hour "1800s", and
      // an empty window "0d".
      co_return take(fmt::format("databento {} {}", sym,
                                 secs % 86'400 == 0 ? std::to_string(secs / 86'400) + "d" : std::to_string(secs) + "s"),
                     databento);
    };
    s.databento_daily = [this](std::string sym, h::UtcTime a, h::UtcTime b) -> h::Aw<Bars> {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(b - a).count();
      // The wait comes before take(), so a delayed call is recorded only once the delay is over.
      if (daily_delay.count() > 0) co_await lode::rt::sleep(daily_delay);
      co_return take(fmt::format("databento_daily {} {}", sym, secs), databento);
    };
    return s;
  }

  // Recording and answering happen under one lock, so the order of calls matches the order in
  // which answers are drawn.
  Result<Bars> take(std::string call, Answers& a) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(call));
    return a.next();
  }
  // Gives the last bar, which is the newest; an empty list becomes an error.
  static Result<Candle> first(Result<Bars> r) {
    if (!r) return r.error();
    if (r->empty()) return lode::err("no recent bar");
    return r->back();
  }
  // Empties the record, so the next check sees only later calls.
  std::vector<std::string> take_calls() {
    std::lock_guard lk(mu);
    return std::exchange(calls, {});
  }
  // Counts from the starting value of mono, not from the present one: at_secs(20) after
  // at_secs(19) moves one second.
  void at_secs(std::int64_t s) {
    std::lock_guard lk(mu);
    mono = Clock::time_point(std::chrono::hours(1000)) + std::chrono::seconds(s);
  }
  std::vector<std::string> logged(std::string_view needle) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  std::size_t log_count() {
    std::lock_guard lk(mu);
    return lines.size();
  }

  testutil::TempDir tmp;
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  Clock::time_point mono = Clock::time_point(std::chrono::hours(1000));
  Answers kraken, kraken_daily, alpaca, polygon, rithmic, databento;
  bool alpaca_connected = false;
  std::optional<lode::rithmic::Creds> creds;
  // Read without the lock, so set it before the load starts.
  std::chrono::milliseconds daily_delay{0};
};

}  // namespace histtest
