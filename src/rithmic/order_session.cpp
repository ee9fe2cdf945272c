#include "rithmic/order_session.hpp"

#include <deque>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "rithmic/history.hpp"
#include "rithmic/order_session_internal.hpp"
#include "rithmic/orders.hpp"
#include "rithmic/records.hpp"
#include "rithmic/ticker.hpp"

namespace lode::rithmic {

namespace {

using namespace session_internal;
using Steady = std::chrono::steady_clock;

void publish(std::optional<OrderCtx> ctx) {
  auto& slot = order_ctx_slot();
  std::lock_guard lk(slot.mu);
  slot.ctx = std::move(ctx);
}

// Every request queued while the session was down is answered, never written.
void answer_queued(Requests& ch) {
  while (auto req = ch.try_receive()) {
    auto queued = ReqState::Queued;
    if (!req->state->compare_exchange_strong(queued, ReqState::Abandoned)) continue;
    req->reply.send(
        {false,
         fmt::format("the Rithmic order session was down before the {} was sent -- it was NOT placed", req->label)});
  }
}

struct OrderTask {
  Shell* shell = nullptr;
  Creds creds;
  std::shared_ptr<Requests> requests;
  std::shared_ptr<rt::StopSignal> stop;
};

// False once a newer order session has been started: a session that ends late (an abort
// after the stop's grace) must not publish, clear or tell "down" over the newer one.
bool still_current(const OrderTask& t) {
  auto& slot = order_task();
  std::lock_guard lk(slot.mu);
  return !slot.entry || slot.entry->stop == t.stop;
}

struct Pending {
  std::string label;
  std::string tag;
  std::vector<std::string> baskets;
  Steady::time_point deadline;
  rt::OneShot<OrderAnswer> reply;
  std::int32_t expected_template = 0;
};

// Returns once a request is queued (or every sender is gone), or never while one is
// outstanding; takes nothing, so losing the race loses no request.
rt::awaitable<void> request_ready(Requests& ch, bool enabled) {
  if (!enabled) {
    asio::steady_timer never(co_await asio::this_coro::executor, Steady::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
  }
  co_await ch.ready();
}

rt::awaitable<Ended> run_orders(const OrderTask& t) {
  auto opened = co_await open_order_plant(t.creds);
  if (!opened) co_return Ended{opened.error().message};
  Ws ws = opened->ws;
  auto& feed = *opened->feed;
  struct Closer {
    Ws ws;
    bool keep = false;
    ~Closer() {
      if (!keep) ws->close_detached();
    }
  } closer{ws};
  if (Status s = co_await ws->send_binary(subscribe_orders_request(opened->ctx)); !s) co_return Ended{s.message()};
  // After every login the working orders are asked afresh: what changed while the session
  // was down (a fill during the gap) reaches the interface without waiting for news. Asks
  // made before this login are answered by it.
  while (order_reasks().try_receive()) {}
  // Each listing written answers the asks counted by then, in the order written.
  std::deque<std::uint64_t> answering;
  answering.push_back(listing_asks().load());
  if (Status s = co_await ws->send_binary(show_orders_request(opened->ctx)); !s) co_return Ended{s.message()};
  const std::string account = opened->ctx.account_id;
  const auto period = beat_every(opened->ctx.heartbeat_interval);
  net::SilenceWatch silence(ws, silence_limit(period));
  // A session stopped while it logged in ends here, before it can stand in for a newer one.
  if (t.stop->requested() || !still_current(t)) {
    closer.keep = true;
    co_await logout(ws);
    co_return Ended{kStopped};
  }
  publish(opened->ctx);
  t.shell->emit("rithmic-orders", Json("up"));
  log::info(kLog, "order session up on account {}", account);

  const auto far = Steady::time_point::max();
  auto after = [&](Steady::time_point from) { return period >= std::chrono::hours(24 * 365) ? far : from + period; };
  auto next_beat = after(Steady::now());
  std::optional<Pending> pending;
  bool warned_untagged = false;

  // One plant message: nothing, or how the attempt ends.
  auto handle = [&](const Result<net::WsEvent>& got) -> std::optional<Ended> {
    if (silence.fired() && (!got || got->kind != net::WsEvent::Kind::Message)) return Ended{silence.message()};
    if (!got) return Ended{got.message()};
    if (got->kind != net::WsEvent::Kind::Message) return Ended{};
    const net::WsMessage& m = got->message;
    if (!m.binary) return std::nullopt;
    auto id = rti::template_of(m.data);
    if (!id) return std::nullopt;
    if (*id == rti::kRithmicOrderNotification || *id == rti::kExchangeOrderNotification) {
      if (auto rec = order_update(*id, m.data)) {
        log::info(kLog, "order {} {} ({})", rec->basket_id, rec->status, rec->source);
        t.shell->emit("rithmic-order", Json::parse(rec->json));
      }
      return std::nullopt;
    }
    if (*id == rti::kResponseShowOrders) {
      auto r = rti::decode<rti::ResponseShowOrders>(m.data);
      if (!r) return Ended{r.message()};
      // Only the closing answer carries a response code.
      if (r->rp_code_size() == 0) return std::nullopt;
      std::optional<std::uint64_t> asked;
      if (!answering.empty()) {
        asked = answering.front();
        answering.pop_front();
      }
      if (!rti::accepted(r->rp_code())) {
        log::warn(kLog, "the order plant would not show the working orders: {}", rti::quote_list(r->rp_code()));
        return std::nullopt;
      }
      // The plant lists every working order before this answer: from here on an order the
      // interface has not heard of since "up" is not working (one lost with the connection).
      // It names no order that has ended, so the fills of the day the interface was not told
      // are only in the PnL plant's day totals: the positions are asked now, after the listing,
      // so that the figure they give and the listing stand at one moment.
      // Which asks it answers goes first: a window that lost an order's answer takes only a
      // listing asked after it for proof of what became of the order.
      if (asked) t.shell->emit("rithmic-listing", Json{{"asked", *asked}});
      t.shell->emit("rithmic-orders", Json("listed"));
      pnl_reasks().send({});
      return std::nullopt;
    }
    const bool order_reply = *id == rti::kResponseNewOrder || *id == rti::kResponseModifyOrder ||
                             *id == rti::kResponseCancelOrder || *id == rti::kResponseOcoOrder;
    if (!order_reply) return std::nullopt;
    auto reply = rti::decode<rti::ResponseOcoOrder>(m.data, *id);
    if (!reply) return Ended{reply.message()};
    if (!pending || *id != pending->expected_template) {
      log::info(kLog, "dropping an order reply ({}) that answers no outstanding request", *id);
      return std::nullopt;
    }
    if (reply->user_msg_size() > 0) {
      if (std::find(reply->user_msg().begin(), reply->user_msg().end(), pending->tag) == reply->user_msg().end()) {
        log::info(kLog, "dropping an order reply ({}) to an earlier request", *id);
        return std::nullopt;
      }
    } else if (!warned_untagged) {
      warned_untagged = true;
      log::warn(kLog, "the order plant echoes no request tag; replies are matched by their template");
    }
    auto step = read_order_reply(*reply, pending->baskets);
    if (step.kind == ReplyStep::Kind::Intermediate) return std::nullopt;
    Pending done = std::move(*pending);
    pending.reset();
    if (step.kind == ReplyStep::Kind::Final) {
      log::info(kLog, "{} ACCEPTED basket={}", done.label, step.text);
      done.reply.send({true, step.text});
    } else {
      log::warn(kLog, "{} REJECTED -> {}", done.label, step.text);
      done.reply.send({false, fmt::format("rithmic rejected the {}: {}", done.label, step.text)});
    }
    return std::nullopt;
  };

  // A written request still outstanding when the attempt ends may have reached the plant.
  struct PendingGuard {
    std::optional<Pending>& p;
    ~PendingGuard() {
      if (p)
        p->reply.send({false, may_have_been_placed(fmt::format(
                                  "the Rithmic order session lost the connection after sending the {}", p->label))});
    }
  } pending_guard{pending};

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto wake = next_beat;
    if (pending && pending->deadline < wake) wake = pending->deadline;
    timer.expires_at(wake);
    auto stop_wait = t.stop->wait();
    auto frame_wait = feed.ready();
    auto timer_wait = timer.async_wait(asio::use_awaitable);
    auto request_wait = request_ready(*t.requests, !pending);
    auto reask_wait = order_reasks().ready();
    auto r = co_await (std::move(stop_wait) || std::move(frame_wait) || std::move(timer_wait) ||
                       std::move(request_wait) || std::move(reask_wait));
    switch (r.index()) {
      case 0:
        closer.keep = true;
        co_await logout(ws);
        co_return Ended{kStopped};
      case 1:
        while (auto more = feed.take())
          if (auto end = handle(*more)) co_return *end;
        break;
      case 2: {
        const auto now = Steady::now();
        if (pending && now >= pending->deadline) {
          Pending expired = std::move(*pending);
          pending.reset();
          expired.reply.send(
              {false, may_have_been_placed(fmt::format("no response from the order plant for the {}", expired.label))});
        }
        if (now >= next_beat) {
          if (Status s = co_await ws->send_binary(rti::heartbeat_request()); !s) co_return Ended{s.message()};
          next_beat = after(now);
        }
        break;
      }
      case 3: {
        auto req = t.requests->try_receive();
        if (!req) {
          if (t.requests->drained_and_closed()) co_return Ended{};  // every sender is gone
          break;
        }
        auto queued = ReqState::Queued;
        if (!req->state->compare_exchange_strong(queued, ReqState::Written)) break;  // its command gave up
        Status s = co_await ws->send_binary(req->message);
        if (!s) {
          // A failed write does not prove nothing went out: the plant may hold the order.
          req->reply.send(
              {false, may_have_been_placed(fmt::format(
                          "the Rithmic order session lost the connection after sending the {}", req->label))});
          co_return Ended{s.message()};
        }
        pending =
            Pending{req->label, req->tag, {}, Steady::now() + timing().order_reply, req->reply, req->expected_template};
        break;
      }
      case 4: {
        // A window that came after the login: the plant lists the orders again, after any
        // order written before, and "listed" follows as after a login.
        bool asked = false;
        while (order_reasks().try_receive()) asked = true;
        if (!asked) break;
        answering.push_back(listing_asks().load());
        if (Status s = co_await ws->send_binary(show_orders_request(opened->ctx)); !s) co_return Ended{s.message()};
        break;
      }
    }
  }
}

rt::awaitable<void> order_loop(OrderTask t) {
  auto wait = milliseconds(500);
  // A stop whose session is still logging in past the grace ends in an abort: the interface
  // still hears "down" and no queued order is left waiting on a session that is gone.
  struct AbortGuard {
    OrderTask& t;
    bool in_attempt = false;
    ~AbortGuard() {
      if (!in_attempt) return;
      try {
        if (still_current(t)) {
          publish(std::nullopt);
          t.shell->emit("rithmic-orders", Json("down"));
        }
        t.requests->close();
        answer_queued(*t.requests);
      } catch (...) {
        // nothing more can be told while the task unwinds
      }
    }
  } abort_guard{t};
  auto close_stopped = [&] {
    t.requests->close();
    answer_queued(*t.requests);
  };
  for (;;) {
    answer_queued(*t.requests);
    if (t.stop->requested()) {
      close_stopped();
      co_return;
    }
    const auto started = clock::mono();
    abort_guard.in_attempt = true;
    Ended end = co_await guarded([&]() { return run_orders(t); });
    abort_guard.in_attempt = false;
    bool stopped = false, throttled = false;
    if (!end.error) {
      log::info(kLog, "order session closed");
    } else {
      stopped = contains(*end.error, kStopped);
      throttled = contains(*end.error, "permission denied");
      if (!stopped) log::warn(kLog, "order session error: {}", *end.error);
    }
    if (still_current(t)) {
      publish(std::nullopt);
      t.shell->emit("rithmic-orders", Json("down"));
    }
    if (stopped) {
      close_stopped();
      co_return;
    }
    if (throttled) {
      log::warn(kLog, "order login throttled -- cooling down for 2 minutes");
      if (co_await sleep_unless_stopped(reconnect_sleep(timing().throttle_cooldown), *t.stop)) {
        close_stopped();
        co_return;
      }
      continue;
    }
    const auto lived = clock::mono() - started;
    wait = std::chrono::duration_cast<std::chrono::seconds>(lived).count() > 29
               ? milliseconds(500)
               : std::min(wait * 2, milliseconds(15'000));
    if (co_await sleep_unless_stopped(reconnect_sleep(wait), *t.stop)) {
      close_stopped();
      co_return;
    }
  }
}

}  // namespace

Result<std::uint64_t> rithmic_orders_start(Shell* shell) {
  auto creds = load_creds();
  if (!creds) return err(kConnectFirst);
  // Counted before the session can write the listing that answers it.
  const std::uint64_t ask = listing_asks().fetch_add(1) + 1;
  auto& slot = order_task();
  std::lock_guard lk(slot.mu);
  if (slot.entry) {
    // Already running for an earlier window: this one is told the account's state afresh
    // (the positions follow the listing).
    order_reasks().send({});
    return ask;
  }
  auto requests = std::make_shared<Requests>();
  {
    auto& tx = order_tx();
    std::lock_guard txl(tx.mu);
    tx.sender = requests;
  }
  {
    auto& pnl = pnl_task();
    std::lock_guard pl(pnl.mu);
    if (pnl.entry) {
      SessionEntry old = std::move(*pnl.entry);
      pnl.entry.reset();
      stop_entry(std::move(old));
    }
    auto stop = std::make_shared<rt::StopSignal>();
    PnlTask pt{shell, *creds, stop};
    auto task = rt::spawn([pt = std::move(pt)]() -> rt::awaitable<void> { co_await pnl_loop(pt); });
    pnl.entry = SessionEntry{std::move(task), std::move(stop)};
  }
  auto stop = std::make_shared<rt::StopSignal>();
  OrderTask ot{shell, std::move(*creds), requests, stop};
  auto task = rt::spawn([ot = std::move(ot)]() -> rt::awaitable<void> { co_await order_loop(ot); });
  slot.entry = SessionEntry{std::move(task), std::move(stop)};
  return ask;
}

void rithmic_positions_ask() { pnl_reasks().send({}); }

Result<OrderCtx> order_ctx() {
  auto& slot = order_ctx_slot();
  std::lock_guard lk(slot.mu);
  if (!slot.ctx) return err("the Rithmic order session is not ready");
  return *slot.ctx;
}

}  // namespace lode::rithmic
