/*
 * Keeps one market-data connection running for the watched and charted symbols, and fetches candle
 * history over a separate connection of its own. The steering commands change the symbol sets
 * under their locks, start the live task if none runs, then notify wake(). Each subscription is
 * built by plan(), which reads both sets afresh, so the sets must be changed before the notify.
 * Decoded rows and states from the live task reach the shell through emit_for, which drops them
 * once a newer generation number exists. shutdown() raises that number before it aborts the task.
 */
#include "tasty_stream/stream.hpp"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "net/websocket.hpp"
#include "platform/shell.hpp"
#include "tasty_stream/connection.hpp"
#include "tasty_stream/session.hpp"
#include "tastytrade/tastytrade.hpp"

namespace lode::tasty_stream {

namespace {

// State shared by the commands, the live task and plan(). Each mutex guards the field declared
// right after it. Where two are needed, task_mu is taken before emit_mu (ensure_task, shutdown);
// the reverse order elsewhere could deadlock. An unset `watch` or `charts` means the same to
// plan() as an empty one.
struct Live {
  std::mutex watch_mu;
  std::optional<std::set<std::string>> watch;
  std::mutex charts_mu;
  std::optional<std::map<std::string, std::uint32_t>> charts;
  std::mutex task_mu;
  rt::TaskHandle task;
  // Events go out only for the current task: a task that shutdown aborted may still be
  // finishing a frame, and its rows must not reach the interface beside the new task's.
  std::mutex emit_mu;
  // Raised by each task start and by each shutdown: the first task runs as 1, a shutdown makes it
  // 2, and the next task runs as 3, so an old number never becomes current again.
  std::uint64_t current = 0;
};

Live& live() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& l = *new Live();
  return l;
}

// Runs `fn` (which emits) only while `gen` is the current task.
template <class F>
bool emit_for(std::uint64_t gen, F&& fn) {
  Live& l = live();
  // The lock is held while `fn` runs, so shutdown() can't retire the task halfway through a batch.
  // `fn` must not call anything that takes emit_mu again, since the mutex is not recursive.
  std::lock_guard lk(l.emit_mu);
  if (l.current != gen) return false;
  fn();
  return true;
}

// The answer may be outdated as soon as the lock is released, so it serves to end a loop; whatever
// is emitted still has to pass through emit_for.
bool is_current(std::uint64_t gen) {
  Live& l = live();
  std::lock_guard lk(l.emit_mu);
  return l.current == gen;
}

void emit_state(std::uint64_t gen, const char* state) {
  emit_for(gen, [state] { shell().emit("tasty-stream", Json(state)); });
}

// One connection's view of the feed. live_task's factory builds a new one with its own
// LiveProtocol, so handshake flags and symbol maps start empty and nothing carries over from an
// earlier connection.
class LiveFeed : public Feed {
 public:
  LiveFeed(const std::string& token, std::uint64_t gen) : proto_(live_protocol(token)), gen_(gen) {}

  Reaction on_text(std::string_view text) override {
    // The buffer is reused from frame to frame; without this the rows of the previous frame would
    // be emitted again.
    out_.clear();
    Reaction r = proto_.on_text(text, out_, clock::unix_seconds());
    if (out_.candle_batch > 0) log::info("dxlink", "candle batch: {} rows", out_.candle_batch);
    // Frames without rows, such as those of the handshake, skip the lock.
    if (!out_.trades.empty() || !out_.quotes.empty() || !out_.candles.empty()) {
      emit_for(gen_, [this] {
        Shell& sh = shell();
        for (const auto& t : out_.trades) sh.emit("tasty-trade", to_json(t));
        for (const auto& q : out_.quotes) sh.emit("tasty-quote", to_json(q));
        for (const auto& c : out_.candles) sh.emit("tasty-candle", to_json(c));
      });
    }
    return r;
  }
  bool authorized() const override { return proto_.authorized(); }
  bool subscribed() const override { return proto_.subscribed(); }

  rt::awaitable<std::string> subscription(bool first) override {
    auto op = plan();
    SubPlan p = co_await std::move(op);
    if (first) {
      log::info("dxlink", "subscribed: {} symbols ({} chart candle series)", p.trade_map.size(), p.candle_map.size());
      const auto tf = proto_.fields().find("Trade");
      log::info("dxlink", "trade fields: {}",
                tf == proto_.fields().end() ? std::string() : fmt::format("{}", fmt::join(tf->second, ", ")));
    } else {
      log::info("dxlink", "resubscribed: {} symbols", p.trade_map.size());
    }
    std::string text = msg(feed_subscription_msg(kLiveChannel, p.entries));
    // The maps are in place before the text is handed back to be sent, so rows that answer this
    // subscription already find their symbols.
    proto_.set_maps(std::move(p.trade_map), std::move(p.candle_map));
    co_return text;
  }
  // The flag is ignored: a resubscription reports "up" just as the first one does.
  void subscription_sent(bool) override { emit_state(gen_, "up"); }

 private:
  LiveProtocol proto_;
  std::uint64_t gen_;
  Decoded out_;
};

// Reconnects for as long as `gen` is current. A connection that ends gives back its error text,
// which is logged, and the loop waits before it tries again.
rt::awaitable<void> live_task(std::uint64_t gen) {
  const Active active;
  Millis wait{500};
  for (;;) {
    const auto started = clock::mono();
    FeedFactory make = [gen](const std::string& token) -> std::unique_ptr<Feed> {
      return std::make_unique<LiveFeed>(token, gen);
    };
    auto op = run_connection(std::move(make), wake(), true);
    std::string error = co_await std::move(op);
    // Checked before the warning and the "down" state, so a task that has been replaced ends here
    // without reporting or reconnecting.
    if (!is_current(gen)) co_return;
    log::warn("dxlink", "stream error: {}", error);
    emit_state(gen, "down");
    const auto lasted = std::chrono::duration_cast<Millis>(clock::mono() - started);
    // The new wait comes from the previous one and from how long the connection lasted, and is
    // kept for the next round. The starting 500 ms is thus an input to the first calculation, not
    // the first pause itself.
    wait = Millis(next_wait_ms(wait.count(), lasted.count()));
    co_await rt::sleep(timings().reconnect(wait));
  }
}

}  // namespace

rt::Notifier& wake() {
  static auto& n = *new rt::Notifier();
  return n;
}

// Copies both sets under their locks and lets go before the first co_await, because a mutex must
// not stay locked while the coroutine is suspended.
rt::awaitable<SubPlan> plan() {
  Live& l = live();
  std::vector<std::string> charted, watched;
  {
    std::lock_guard lk(l.charts_mu);
    if (l.charts)
      for (const auto& [s, n] : *l.charts) charted.push_back(s);
  }
  {
    std::lock_guard lk(l.watch_mu);
    if (l.watch) watched.assign(l.watch->begin(), l.watch->end());
  }
  std::vector<std::pair<std::string, bool>> listed;
  for (auto& s : charted) listed.emplace_back(s, true);
  const std::set<std::string> charted_set(charted.begin(), charted.end());
  // A symbol that is both charted and watched is listed once, as charted: charts {A} and watch {A,
  // B} give (A, true), (B, false), so A gets a single Trade entry.
  for (auto& s : watched)
    if (!charted_set.contains(s)) listed.emplace_back(s, false);

  SubPlan p;
  for (const auto& [symbol, chart] : listed) {
    if (symbol.starts_with("kraken:") || symbol.starts_with("fx:")) continue;
    auto op = tastytrade::streamer_symbol(symbol);
    auto streamer = co_await std::move(op);
    if (!streamer) {
      log::warn("dxlink", "streamer resolve failed for {}: {}", symbol, streamer.message());
      // One symbol that can't be resolved is left out of the plan; the rest are still subscribed.
      continue;
    }
    p.entries.push_back(Json{{"type", "Trade"}, {"symbol", *streamer}});
    p.trade_map[*streamer] = symbol;
    if (chart) {
      p.entries.push_back(Json{{"type", "Quote"}, {"symbol", *streamer}});
      const std::string cs = candle_symbol(*streamer);
      // `fromTime` is in milliseconds. At 1,700,000,000 s it is 1,700,000,000,000 - 21,600,000 =
      // 1,699,978,400,000, six hours earlier.
      p.entries.push_back(
          Json{{"type", "Candle"}, {"symbol", cs}, {"fromTime", clock::unix_seconds() * 1000 - 21'600'000}});
      p.candle_map[cs] = symbol;
    }
  }
  co_return p;
}

void ensure_task() {
  Live& l = live();
  // Held across both the check and the spawn, so two commands arriving together can't start two
  // tasks. The generation is raised before the spawn, so the new task is current from its first
  // step.
  std::lock_guard lk(l.task_mu);
  if (l.task && !l.task.finished()) return;
  std::uint64_t gen = 0;
  {
    std::lock_guard e(l.emit_mu);
    gen = ++l.current;
  }
  l.task = rt::spawn([gen]() -> rt::awaitable<void> { co_await live_task(gen); });
}

// Replaces the whole set rather than adding to it; duplicates collapse, and an empty list leaves
// nothing watched.
void watch(std::vector<std::string> symbols) {
  Live& l = live();
  {
    std::lock_guard lk(l.watch_mu);
    l.watch = std::set<std::string>(symbols.begin(), symbols.end());
  }
  ensure_task();
  wake().notify();
}

void chart_start(const std::string& symbol) {
  Live& l = live();
  {
    std::lock_guard lk(l.charts_mu);
    if (!l.charts) l.charts.emplace();
    auto& n = (*l.charts)[symbol];
    // A new symbol starts at 0 and becomes 1. At the maximum the count stays put, as wrapping to 0
    // would make a symbol in use look unused.
    if (n < UINT32_MAX) ++n;
  }
  ensure_task();
  wake().notify();
}

// Without a symbol all charts are dropped; with one, a single use is given back. A count of 2 goes
// to 1, and the next stop erases the entry. An unknown symbol changes nothing, and the task keeps
// running.
void chart_stop(const std::optional<std::string>& symbol) {
  Live& l = live();
  {
    std::lock_guard lk(l.charts_mu);
    if (!symbol) {
      l.charts.reset();
    } else if (l.charts) {
      auto it = l.charts->find(*symbol);
      if (it != l.charts->end()) {
        if (it->second <= 1)
          l.charts->erase(it);
        else
          --it->second;
      }
    }
  }
  wake().notify();
}

void shutdown() {
  Live& l = live();
  {
    std::lock_guard lk(l.charts_mu);
    l.charts.reset();
  }
  {
    std::lock_guard lk(l.watch_mu);
    l.watch.reset();
  }
  rt::TaskHandle h;
  {
    std::lock_guard lk(l.task_mu);
    // Leaves an empty handle behind, so ensure_task() can start a new task even while the aborted
    // one is still finishing.
    h = std::exchange(l.task, rt::TaskHandle{});
    std::lock_guard e(l.emit_mu);
    ++l.current;  // from here on the aborted task sends nothing
  }
  h.abort();
  // Sent straight to the shell, since emit_state with the old task's number would now be dropped.
  shell().emit("tasty-stream", Json("down"));
}

rt::awaitable<Result<std::vector<market::Candle>>> dxlink_history(std::string symbol, std::int64_t hours) {
  const Active active;
  const Timings t = timings();
  auto sop = tastytrade::streamer_symbol(symbol);
  auto streamer = co_await std::move(sop);
  if (!streamer) co_return streamer.error();
  auto qop = tastytrade::quote_token();
  auto qt = co_await std::move(qop);
  if (!qt) co_return qt.error();
  if (auto s = check_dxlink_url(qt->dxlink_url); !s) co_return s.error();
  auto cop = net::WebSocket::connect(qt->dxlink_url);
  auto connected = co_await std::move(cop);
  if (!connected) co_return connected.error();
  std::shared_ptr<net::WebSocket> ws = *connected;
  auto q = start_reading(ws);
  // Closes the socket on each way out after this point, early error returns included. A destructor
  // can't co_await, hence the detached close.
  struct Closer {
    std::shared_ptr<net::WebSocket> ws;
    ~Closer() { ws->close_detached(); }
  } closer{ws};

  std::string setup = msg(setup_msg());
  auto setup_op = ws->send_text(std::move(setup));
  if (auto s = co_await std::move(setup_op); !s) co_return s.error();
  HistoryProtocol proto(qt->token, candle_symbol(*streamer), history_from_time(clock::unix_seconds(), hours));
  const auto deadline = clock::mono() + t.history_deadline;

  for (;;) {
    // Running out of time is no error in itself: once authorized, the bars gathered so far are
    // returned. The check comes between waits, so the last wait may run past the deadline.
    if (clock::mono() > deadline) break;
    // Once subscribed, a silence of `history_quiet` is taken as the end of the history. Before
    // that a timeout only goes round again, until the deadline.
    const Millis limit = proto.subscribed() ? t.history_quiet : t.history_wait;
    auto fop = rt::timeout(next_frame(q), limit);
    std::optional<Result<net::WsEvent>> got = co_await std::move(fop);
    if (!got) {
      if (proto.subscribed()) break;
      continue;
    }
    if (!*got) co_return got->error();
    const net::WsEvent& ev = **got;
    if (ev.kind != net::WsEvent::Kind::Message) break;  // the server closed or the stream ended
    if (ev.message.binary) continue;
    Reaction r = proto.on_text(ev.message.data);
    for (auto& f : r.send) {
      auto op = ws->send_text(std::move(f));
      if (auto s = co_await std::move(op); !s) co_return s.error();
    }
    if (r.end) co_return err(*r.end);
  }
  if (!proto.authorized()) {
    // A refused token would otherwise pass for an empty history and stay cached.
    tastytrade::drop_quote_token();
    co_return err("not authorized within 12s");
  }
  std::vector<market::Candle> bars = proto.bars();
  log::info("dxlink", "history {}: {} bars ({}h window)", symbol, bars.size(), clamp_history_hours(hours));
  co_return bars;
}

namespace testing {
std::vector<std::string> watched() {
  Live& l = live();
  std::lock_guard lk(l.watch_mu);
  if (!l.watch) return {};
  return {l.watch->begin(), l.watch->end()};
}
std::vector<std::pair<std::string, std::uint32_t>> charts() {
  Live& l = live();
  std::lock_guard lk(l.charts_mu);
  if (!l.charts) return {};
  return {l.charts->begin(), l.charts->end()};
}
bool task_running() {
  Live& l = live();
  std::lock_guard lk(l.task_mu);
  return l.task && !l.task.finished();
}
}  // namespace testing

}  // namespace lode::tasty_stream
