// The PnL session: its own plant connection, opened once the order session has published
// the account, turning position updates into "rithmic-position" events. Its state goes out
// as "rithmic-pnl" "up" and "down", so positions are never taken for current while it is down.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log.hpp"
#include "rithmic/order_session_internal.hpp"
#include "rithmic/records.hpp"
#include "rithmic/ticker.hpp"

namespace lode::rithmic::session_internal {

namespace {

using Steady = std::chrono::steady_clock;

// A session replaced by a newer start says nothing more of the state.
bool still_current(const PnlTask& t) {
  auto& slot = pnl_task();
  std::lock_guard lk(slot.mu);
  return !slot.entry || slot.entry->stop == t.stop;
}

void tell_down(const PnlTask& t) {
  if (still_current(t)) t.shell->emit("rithmic-pnl", Json("down"));
}

rt::awaitable<Ended> run_pnl(const PnlTask& t) {
  std::optional<OrderCtx> ctx;
  for (int look = 0; look < 100 && !ctx; ++look) {
    {
      auto& slot = order_ctx_slot();
      std::lock_guard lk(slot.mu);
      ctx = slot.ctx;
    }
    if (!ctx) co_await rt::sleep(timing().pnl_ctx_poll);
  }
  if (!ctx) co_return Ended{"order session never published its account"};
  auto url = gateway_url();
  if (!url) co_return Ended{url.error().message};
  auto in = co_await login(std::move(*url), t.creds.system, t.creds.user, t.creds.password, rti::Plant::Pnl);
  if (!in) co_return Ended{in.error().message};
  Ws ws = in->ws;
  struct Closer {
    Ws ws;
    bool keep = false;
    ~Closer() {
      if (!keep) ws->close_detached();
    }
  } closer{ws};
  if (Status s = co_await ws->send_binary(pnl_request(*ctx)); !s) co_return Ended{s.message()};
  // The positions as they stand after every login, not only the changes from now on. Asks
  // made before this login are answered by it.
  while (pnl_reasks().try_receive()) {}
  if (Status s = co_await ws->send_binary(pnl_snapshot_request(*ctx)); !s) co_return Ended{s.message()};
  log::info(kLog, "pnl session up on account {}", ctx->account_id);
  if (still_current(t)) t.shell->emit("rithmic-pnl", Json("up"));
  const auto period = beat_every(in->heartbeat);
  auto after = [&](Steady::time_point from) {
    return period >= std::chrono::hours(24 * 365) ? Steady::time_point::max() : from + period;
  };
  auto next_beat = after(Steady::now());
  net::SilenceWatch silence(ws, silence_limit(period));
  FrameFeed feed(ws);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_at(next_beat);
    auto stop_wait = t.stop->wait();
    auto frame_wait = feed.ready();
    auto timer_wait = timer.async_wait(asio::use_awaitable);
    auto reask_wait = pnl_reasks().ready();
    auto r = co_await (std::move(stop_wait) || std::move(frame_wait) || std::move(timer_wait) || std::move(reask_wait));
    if (r.index() == 0) {
      closer.keep = true;
      co_await logout(ws);
      co_return Ended{kStopped};
    }
    if (r.index() == 3) {
      // A window that came after the login: the positions as they stand, with the day's fills.
      bool asked = false;
      while (pnl_reasks().try_receive()) asked = true;
      if (asked) {
        if (Status s = co_await ws->send_binary(pnl_snapshot_request(*ctx)); !s) co_return Ended{s.message()};
      }
      continue;
    }
    if (r.index() == 2) {
      if (Status s = co_await ws->send_binary(rti::heartbeat_request()); !s) co_return Ended{s.message()};
      next_beat = after(Steady::now());
      continue;
    }
    while (auto got = feed.take()) {
      if (silence.fired() && (!*got || (*got)->kind != net::WsEvent::Kind::Message)) co_return Ended{silence.message()};
      if (!*got) co_return Ended{got->message()};
      if ((*got)->kind != net::WsEvent::Kind::Message) co_return Ended{};
      const net::WsMessage& msg = (*got)->message;
      if (!msg.binary) continue;
      auto id = rti::template_of(msg.data);
      if (id && *id == rti::kResponsePnLPositionSnapshot) {
        auto r = rti::decode<rti::ResponsePnLPositionSnapshot>(msg.data);
        if (!r) co_return Ended{r.message()};
        if (r->rp_code_size() > 0 && !rti::accepted(r->rp_code()))
          log::warn(kLog, "the PnL plant would not send the position snapshot: {}", rti::quote_list(r->rp_code()));
        continue;
      }
      if (!id || *id != rti::kInstrumentPnLPositionUpdate) continue;
      auto m = rti::decode<rti::InstrumentPnLPositionUpdate>(msg.data);
      if (!m) co_return Ended{m.message()};
      if (auto p = position_update(*m)) t.shell->emit("rithmic-position", Json::parse(*p));
    }
  }
}

}  // namespace

rt::awaitable<void> pnl_loop(PnlTask t) {
  // An attempt aborted by a stop still tells the interface the session is down.
  struct AbortGuard {
    const PnlTask& t;
    bool in_attempt = false;
    ~AbortGuard() {
      if (!in_attempt) return;
      try {
        tell_down(t);
      } catch (...) {
        // nothing more can be told while the task unwinds
      }
    }
  } abort_guard{t};
  for (;;) {
    if (t.stop->requested()) co_return;
    abort_guard.in_attempt = true;
    Ended end = co_await guarded([&]() { return run_pnl(t); });
    abort_guard.in_attempt = false;
    tell_down(t);
    if (!end.error) {
      log::info(kLog, "pnl session closed");
    } else if (contains(*end.error, kStopped)) {
      co_return;
    } else if (contains(*end.error, "permission denied")) {
      log::warn(kLog, "pnl login throttled -- cooling down for 2 minutes");
      if (co_await sleep_unless_stopped(reconnect_sleep(timing().throttle_cooldown), *t.stop)) co_return;
      continue;
    } else {
      log::warn(kLog, "pnl session error: {}", *end.error);
    }
    if (co_await sleep_unless_stopped(reconnect_sleep(timing().pnl_retry), *t.stop)) co_return;
  }
}

}  // namespace lode::rithmic::session_internal
