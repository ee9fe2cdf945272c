/*
 * Runs the market-data session for one symbol as a replaceable background task. rithmic_start
 * stops the session in the ticker slot and spawns ticker_loop, which runs one session after
 * another and lets after_session choose from the error's text whether to end, cool down or retry.
 * Within a session one coroutine waits on the stop, the socket and a timer together, so the book,
 * the gate and the decoded messages need no lock. Depth frames change the book and SnapshotGate
 * decides when it is sent on, while quotes and trades are forwarded as they arrive.
 */
#include "rithmic/ticker.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "mbo/book.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/depth.hpp"
#include "rithmic/feed.hpp"
#include "rithmic/history.hpp"
#include "rithmic/marketdata.hpp"
#include "rithmic/state.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

namespace {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
constexpr const char* kLog = "rithmic";
constexpr const char* kStopped = "session stopped";
constexpr std::size_t kBookLevels = 200;
constexpr std::size_t kDrainPerRound = 256;  // frames handled before the stop is looked at again

std::mutex g_hooks_mu;
// Never destroyed: a worker still running at exit may use it.
std::function<milliseconds(milliseconds)>& g_sleep_hook = *new std::function<milliseconds(milliseconds)>();
std::function<void(std::int32_t)>& g_frame_hook = *new std::function<void(std::int32_t)>();
std::atomic<bool> g_frame_hook_set{false};  // spares the hot path the lock

milliseconds sleep_for(milliseconds asked) { return reconnect_sleep(asked); }
void run_frame_hook(std::int32_t id) {
  if (!g_frame_hook_set.load(std::memory_order_relaxed)) return;
  std::function<void(std::int32_t)> fn;
  {
    // Only the copy is made under the lock; the hook runs after its release, so it may call
    // set_frame_hook itself.
    std::lock_guard lk(g_hooks_mu);
    fn = g_frame_hook;
  }
  // The hook can be cleared between the flag's check and the copy, which then comes out empty.
  if (fn) fn(id);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct TickerTask {
  Shell* shell = nullptr;
  Creds creds;
  std::string symbol;
  std::string exchange;
  std::shared_ptr<rt::StopSignal> stop;
};

// False once a newer ticker session has been started. The stream events carry no symbol,
// so a replaced session tells neither "up" nor "down": its late "down" would land after
// the new session's "up" and make the interface give up on a live chart.
bool still_current(const TickerTask& t) {
  auto& slot = ticker_task();
  std::lock_guard lk(slot.mu);
  // The stop signal's address identifies the session, as each start makes a new one. An empty slot
  // counts as current, so a session taken out by stop_session still tells its "down", while one
  // replaced by rithmic_start stays silent.
  return !slot.entry || slot.entry->stop == t.stop;
}

void emit_payload(Shell* shell, std::string_view event, const std::string& payload) {
  shell->emit(event, Json::parse(payload));
}

// The end of a link, as the session's error.
std::optional<Error> link_end(const Result<net::WsEvent>& got) {
  if (!got) return got.error();
  if (got->kind == net::WsEvent::Kind::Ended) return err("stream ended");
  if (got->kind == net::WsEvent::Kind::Closed) return err("server closed the connection");
  return std::nullopt;
}

// One session: ends only with an error, "session stopped" after a stop.
rt::awaitable<Error> run_ticker(const TickerTask& t) {
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto in = co_await login(std::move(*url), t.creds.system, t.creds.user, t.creds.password, rti::Plant::Ticker);
  if (!in) co_return in.error();
  Ws ws = in->ws;
  struct Closer {  // every way out but the stop drops the socket
    Ws ws;
    bool keep = false;
    ~Closer() {
      if (!keep) ws->close_detached();
    }
  } closer{ws};

  // The plant is asked for the resolved contract, but the events carry t.symbol, the name the
  // session was started with.
  auto contract = co_await ticker_contract(ws, t.symbol, t.exchange);
  if (!contract) co_return contract.error();

  rti::RequestMarketDataUpdate md;
  md.set_symbol(*contract);
  md.set_exchange(t.exchange);
  md.set_request(1);  // subscribe
  md.set_update_bits(7);
  if (Status s = co_await ws->send_binary(rti::encode(std::move(md))); !s) co_return s.error();
  rti::RequestDepthByOrderUpdates dbo;
  dbo.set_symbol(*contract);
  dbo.set_exchange(t.exchange);
  dbo.set_request(1);
  if (Status s = co_await ws->send_binary(rti::encode(std::move(dbo))); !s) co_return s.error();

  // The book belongs to one session: after a reconnect it starts empty and holds no orders from
  // the lost link.
  mbo::MboBook book;
  // The gate counts from now, so the first snapshot comes 100 ms after this point at the earliest.
  SnapshotGate gate(Steady::now());
  log::info(kLog, "ticker subscribed: {}/{} (incl. MBO)", *contract, t.exchange);
  // "up" means that both subscriptions were written; no reply to them has been read yet.
  if (still_current(t)) t.shell->emit("rithmic-stream", Json("up"));

  const auto period = beat_every(in->heartbeat);
  // A link that stays open but goes quiet (a path that stopped forwarding) ends the session.
  net::SilenceWatch silence(ws, silence_limit(period));
  const auto far = Steady::time_point::max();
  // beat_every can return the largest duration there is, and adding that to a time would overflow.
  // A period of 365 days or more therefore becomes a deadline that never comes.
  auto after = [&](Steady::time_point from) { return period >= std::chrono::hours(24 * 365) ? far : from + period; };
  auto next_beat = after(Steady::now());
  FrameFeed feed(ws);
  DepthFrame depth;
  rti::BestBidOffer bbo;
  rti::LastTrade trade;

  auto snapshot = [&](Steady::time_point now) {
    auto snap = mbo::levels_snapshot(book, kBookLevels);
    if (!snap) {
      // Clears the held-back mark. Left set, its due time would already be past and the timer
      // would wake the loop again and again with nothing to send.
      gate.skipped();
      return;
    }
    gate.sent(now);
    emit_payload(t.shell, "rithmic-book", book_payload(*snap, t.symbol));
  };

  // One frame from the socket: nothing, or the error that ends the session.
  auto handle = [&](const Result<net::WsEvent>& got) -> std::optional<Error> {
    // When the silence watch has fired, its message replaces the plain link error, so the log
    // names the real cause.
    if (auto end = link_end(got)) return silence.fired() ? err(silence.message()) : *end;
    const net::WsMessage& m = got->message;
    if (!m.binary) return std::nullopt;
    // One walk finds the kind and, for a depth frame, checks and reads it as well.
    const FrameRead read = read_frame(m.data, depth);
    if (!read.template_id) return std::nullopt;
    run_frame_hook(*read.template_id);
    switch (*read.template_id) {
      case rti::kDepthByOrder: {
        // An unreadable depth frame ends the session, since a book that missed a change would stay
        // wrong; the next session builds a new one.
        if (!read.depth) return read.depth.error();
        apply_depth_events(book, depth);
        const auto now = Steady::now();
        // A change refused here is in the book already, so the later timed snapshot includes it
        // together with whatever follows it.
        if (gate.on_depth(now)) snapshot(now);
        break;
      }
      case rti::kBestBidOffer: {
        if (Status s = rti::decode_into(m.data, bbo); !s) return s.error();
        if (auto p = quote_payload(bbo, t.symbol)) emit_payload(t.shell, "rithmic-quote", *p);
        break;
      }
      case rti::kLastTrade: {
        if (Status s = rti::decode_into(m.data, trade); !s) return s.error();
        if (auto p = trade_payload(trade, t.symbol, clock::unix_seconds())) emit_payload(t.shell, "rithmic-trade", *p);
        break;
      }
      default: break;
    }
    return std::nullopt;
  };

  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (;;) {
    // The timer serves two deadlines and is set to the nearer one. Both are kept outside it, in
    // next_beat and the gate, so a round ended by a frame loses neither.
    auto wake = next_beat;
    if (auto tr = gate.trailing_at(); tr && *tr < wake) wake = *tr;
    timer.expires_at(wake);
    auto stop_wait = t.stop->wait();
    auto frame_wait = feed.ready();
    auto timer_wait = timer.async_wait(asio::use_awaitable);
    // The first wait to finish cancels the other two, which is why all three are made anew each
    // round. The index follows their order: 0 stop, 1 frames, 2 timer.
    auto r = co_await (std::move(stop_wait) || std::move(frame_wait) || std::move(timer_wait));
    if (r.index() == 0) {
      // logout closes the socket itself after its pause, so the closer must leave it alone.
      closer.keep = true;
      co_await logout(ws);
      co_return err(kStopped);
    }
    if (r.index() == 1) {
      // Frames already queued are taken in this round; a flood still yields to a stop.
      for (std::size_t i = 0; i < kDrainPerRound; ++i) {
        auto more = feed.take();
        if (!more) break;
        if (auto e = handle(*more)) co_return *e;
      }
      continue;
    }
    const auto now = Steady::now();
    if (now >= next_beat) {
      std::string beat = rti::heartbeat_request();
      if (Status s = co_await ws->send_binary(std::move(beat)); !s) co_return s.error();
      // Counted from the wake-up, not from the end of the send, so a slow write does not stretch
      // the period.
      next_beat = after(now);
    }
    // Tested separately from the heartbeat, because one wake-up may find both due or only one of
    // them.
    if (auto tr = gate.trailing_at(); tr && now >= *tr) snapshot(now);
  }
}

rt::awaitable<void> ticker_loop(TickerTask t) {
  auto wait = milliseconds(500);
  for (;;) {
    // A task stopped before its first attempt ends here without sending any stream event.
    if (t.stop->requested()) co_return;
    const auto started = clock::mono();
    std::string message;
    // co_await is not allowed inside a catch block, so the exception is kept and the cancellation
    // state is looked at afterwards.
    std::exception_ptr thrown;
    try {
      Error e = co_await run_ticker(t);
      message = std::move(e.message);
    } catch (const std::exception& e) {
      thrown = std::current_exception();
      message = e.what();
    } catch (...) {
      thrown = std::current_exception();
      message = "unknown failure";
    }
    if (thrown) {
      // An abort ends the task where it stands, without a "down".
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
    }
    const auto next = after_session(message, wait, clock::mono() - started, timing().throttle_cooldown);
    if (next.kind != AfterSession::Kind::Stopped) log::warn(kLog, "ticker session error: {}", message);
    if (still_current(t)) t.shell->emit("rithmic-stream", Json("down"));
    switch (next.kind) {
      case AfterSession::Kind::Stopped:
      case AfterSession::Kind::Final: co_return;
      case AfterSession::Kind::Cooldown:
        log::warn(kLog, "login throttled -- cooling down for 2 minutes");
        // Only the Retry case stores its wait, so the doubling goes on after a cool-down from
        // where it was.
        if (co_await sleep_unless_stopped(sleep_for(next.wait), *t.stop)) co_return;
        break;
      case AfterSession::Kind::Retry:
        wait = next.wait;
        // A stop during the pause ends the task without a second "down"; the one above already
        // went out.
        if (co_await sleep_unless_stopped(sleep_for(wait), *t.stop)) co_return;
        break;
    }
  }
}

}  // namespace

// Chooses by text found anywhere in the message, so rewording one of these errors where it is made
// changes what follows it. The stop is tested first, ahead of any other match.
AfterSession after_session(std::string_view message, milliseconds remembered, std::chrono::nanoseconds lived,
                           milliseconds cooldown) {
  if (contains(message, kStopped)) return {AfterSession::Kind::Stopped, milliseconds(0)};
  if (contains(message, "permission denied")) return {AfterSession::Kind::Cooldown, cooldown};
  if (contains(message, "no contract for")) return {AfterSession::Kind::Final, milliseconds(0)};
  // An attempt that lived 30 s (whole seconds above 29) starts the series again.
  if (std::chrono::duration_cast<std::chrono::seconds>(lived).count() > 29)
    return {AfterSession::Kind::Retry, milliseconds(500)};
  // The remembered wait is doubled before use: from the initial 500 ms, quick failures wait 1, 2,
  // 4, 8 and then 15 s each time. An attempt that lived 29.9 s counts as 29 and still doubles.
  return {AfterSession::Kind::Retry, std::min(remembered * 2, milliseconds(15'000))};
}

// With a snapshot at 0 ms, a change at 40 ms is held and trailing_at gives 100 ms; a change at
// exactly 100 ms passes. Passing does not restart the gap: the caller must report the outcome
// through sent or skipped.
bool SnapshotGate::on_depth(Time now) {
  if (std::chrono::duration_cast<milliseconds>(now - last_) >= kGap) return true;
  held_ = true;
  return false;
}

std::optional<SnapshotGate::Time> SnapshotGate::trailing_at() const {
  // With nothing held back the loop's timer is left to the heartbeat alone.
  if (!held_) return std::nullopt;
  return last_ + kGap;
}

Status rithmic_start(Shell* shell, std::string symbol) {
  // Checked before the slot is touched, so a start without a stored login leaves the running
  // session as it is.
  auto creds = load_creds();
  if (!creds) return err(kConnectFirst);
  auto& slot = ticker_task();
  // Held until the new entry is stored. The new task may already be running, and its still_current
  // waits for this lock instead of seeing a half-changed slot.
  std::lock_guard lk(slot.mu);
  if (slot.entry) {
    SessionEntry old = std::move(*slot.entry);
    slot.entry.reset();
    stop_entry(std::move(old));
  }
  // Shared by the task and the slot's entry: it carries the stop and is also what still_current
  // compares.
  auto stop = std::make_shared<rt::StopSignal>();
  TickerTask task_args{shell, std::move(*creds), std::move(symbol), "CME", stop};
  auto task = rt::spawn([t = std::move(task_args)]() -> rt::awaitable<void> { co_await ticker_loop(t); });
  slot.entry = SessionEntry{std::move(task), std::move(stop)};
  return {};
}

milliseconds reconnect_sleep(milliseconds asked) {
  std::lock_guard lk(g_hooks_mu);
  // The hook runs with g_hooks_mu held, so it must not call reconnect_sleep or either setter,
  // which would lock the mutex again.
  return g_sleep_hook ? g_sleep_hook(asked) : asked;
}

namespace testing {
void set_reconnect_sleep(std::function<milliseconds(milliseconds)> fn) {
  std::lock_guard lk(g_hooks_mu);
  g_sleep_hook = std::move(fn);
}
void set_frame_hook(std::function<void(std::int32_t)> fn) {
  std::lock_guard lk(g_hooks_mu);
  // Set before the move below, which may leave fn empty.
  g_frame_hook_set = static_cast<bool>(fn);
  g_frame_hook = std::move(fn);
}
}  // namespace testing

}  // namespace lode::rithmic
