#include "rithmic/order_session.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/feed.hpp"
#include "rithmic/history.hpp"
#include "rithmic/queue.hpp"
#include "rithmic/records.hpp"
#include "rithmic/ticker.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

namespace {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
using Requests = AsyncQueue<OrderReq>;
constexpr const char* kLog = "rithmic";
constexpr const char* kStopped = "session stopped";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string may_have_been_placed(std::string_view what) {
  return fmt::format("{} -- it may have been placed; check your working orders before retrying", what);
}

// How one attempt ended: closed (no error) or with an error's message.
struct Ended {
  std::optional<std::string> error;
};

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

// Runs `op`; when the task was aborted, rethrows what it threw instead of treating it as
// a failure of the attempt.
template <class F>
rt::awaitable<Ended> guarded(F op) {
  std::exception_ptr thrown;
  std::string message;
  try {
    co_return co_await op();
  } catch (const std::exception& e) {
    thrown = std::current_exception();
    message = e.what();
  } catch (...) {
    thrown = std::current_exception();
    message = "unknown failure";
  }
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(thrown);
  co_return Ended{message};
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

struct Opened {
  Ws ws;
  std::unique_ptr<FrameFeed> feed;
  OrderCtx ctx;
};

rt::awaitable<Result<Opened>> open_order_plant(const OrderTask& t) {
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto in = co_await login(std::move(*url), t.creds.system, t.creds.user, t.creds.password, rti::Plant::Order);
  if (!in) co_return in.error();
  Opened o;
  o.ws = in->ws;
  o.feed = std::make_unique<FrameFeed>(o.ws);
  o.ctx.heartbeat_interval = in->heartbeat;
  if (Status s = co_await o.ws->send_binary(rti::login_info_request()); !s) co_return s.error();
  const auto deadline = Steady::now() + timing().order_opening;
  Discovery d;
  bool accounts_asked = false, routes_asked = false;
  for (;;) {
    if (d.routes_complete && d.account_id) break;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now());
    std::optional<Result<net::WsEvent>> got;
    if (left.count() > 0) got = co_await o.feed->next_within(left);
    if (!got || (*got && (*got)->kind != net::WsEvent::Kind::Message)) {
      if (d.account_id) break;
      co_return err("no tradable account on this Rithmic login");
    }
    if (!*got) co_return got->error();
    const net::WsMessage& m = (*got)->message;
    if (!m.binary) continue;
    auto id = rti::template_of(m.data);
    if (!id) continue;
    if (*id == rti::kResponseLoginInfo) {
      auto r = rti::decode<rti::ResponseLoginInfo>(m.data);
      if (!r) co_return r.error();
      d.on_login_info(*r);
      if (!accounts_asked) {
        accounts_asked = true;
        if (Status s = co_await o.ws->send_binary(account_list_request(d.fcm_id, d.ib_id)); !s) co_return s.error();
      }
    } else if (*id == rti::kResponseAccountList) {
      auto r = rti::decode<rti::ResponseAccountList>(m.data);
      if (!r) co_return r.error();
      d.on_account(*r);
      if (!routes_asked && d.account_id) {
        routes_asked = true;
        if (Status s = co_await o.ws->send_binary(rti::trade_routes_request()); !s) co_return s.error();
      }
    } else if (*id == rti::kResponseTradeRoutes) {
      auto r = rti::decode<rti::ResponseTradeRoutes>(m.data);
      if (!r) co_return r.error();
      d.on_route(*r);
    }
  }
  o.ctx.fcm_id = d.fcm_id;
  o.ctx.ib_id = d.ib_id;
  o.ctx.account_id = *d.account_id;
  o.ctx.routes = d.routes;
  co_return std::move(o);
}

rt::awaitable<Ended> run_orders(const OrderTask& t) {
  auto opened = co_await open_order_plant(t);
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
  const std::string account = opened->ctx.account_id;
  const auto period = beat_every(opened->ctx.heartbeat_interval);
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
    auto r =
        co_await (std::move(stop_wait) || std::move(frame_wait) || std::move(timer_wait) || std::move(request_wait));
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

struct PnlTask {
  Shell* shell = nullptr;
  Creds creds;
  std::shared_ptr<rt::StopSignal> stop;
};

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
  log::info(kLog, "pnl session up on account {}", ctx->account_id);
  const auto period = beat_every(in->heartbeat);
  auto after = [&](Steady::time_point from) {
    return period >= std::chrono::hours(24 * 365) ? Steady::time_point::max() : from + period;
  };
  auto next_beat = after(Steady::now());
  FrameFeed feed(ws);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_at(next_beat);
    auto stop_wait = t.stop->wait();
    auto frame_wait = feed.ready();
    auto timer_wait = timer.async_wait(asio::use_awaitable);
    auto r = co_await (std::move(stop_wait) || std::move(frame_wait) || std::move(timer_wait));
    if (r.index() == 0) {
      closer.keep = true;
      co_await logout(ws);
      co_return Ended{kStopped};
    }
    if (r.index() == 2) {
      if (Status s = co_await ws->send_binary(rti::heartbeat_request()); !s) co_return Ended{s.message()};
      next_beat = after(Steady::now());
      continue;
    }
    while (auto got = feed.take()) {
      if (!*got) co_return Ended{got->message()};
      if ((*got)->kind != net::WsEvent::Kind::Message) co_return Ended{};
      const net::WsMessage& msg = (*got)->message;
      if (!msg.binary) continue;
      auto id = rti::template_of(msg.data);
      if (!id || *id != rti::kInstrumentPnLPositionUpdate) continue;
      auto m = rti::decode<rti::InstrumentPnLPositionUpdate>(msg.data);
      if (!m) co_return Ended{m.message()};
      if (auto p = position_update(*m)) t.shell->emit("rithmic-position", Json::parse(*p));
    }
  }
}

rt::awaitable<void> pnl_loop(PnlTask t) {
  for (;;) {
    if (t.stop->requested()) co_return;
    Ended end = co_await guarded([&]() { return run_pnl(t); });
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

}  // namespace

Status rithmic_orders_start(Shell* shell) {
  auto creds = load_creds();
  if (!creds) return err(kConnectFirst);
  auto& slot = order_task();
  std::lock_guard lk(slot.mu);
  if (slot.entry) return {};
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
  return {};
}

Result<OrderCtx> order_ctx() {
  auto& slot = order_ctx_slot();
  std::lock_guard lk(slot.mu);
  if (!slot.ctx) return err("the Rithmic order session is not ready");
  return *slot.ctx;
}

std::string order_tag() {
  static std::atomic<std::uint64_t> n{0};
  return fmt::format("lodestone-order-{}", ++n);
}

rt::awaitable<Result<std::string>> order_exchange(std::string message, std::string label,
                                                  std::int32_t expected_template, std::string tag) {
  std::shared_ptr<Requests> sender;
  {
    auto& tx = order_tx();
    std::lock_guard lk(tx.mu);
    sender = tx.sender;
  }
  if (!sender) co_return err("the Rithmic order session is not running");
  OrderReq req;
  req.message = std::move(message);
  req.label = label;
  req.expected_template = expected_template;
  req.tag = std::move(tag);
  auto reply = req.reply;
  auto state = req.state;
  if (!sender->send(std::move(req))) co_return err("the Rithmic order session went away");
  auto wait = reply.receive();
  auto got = co_await rt::timeout(std::move(wait), timing().order_wait);
  if (got && *got) {
    if ((*got)->ok) co_return std::move((*got)->text);
    co_return err(std::move((*got)->text));
  }
  if (got) {  // closed without an answer
    if (state->load() == ReqState::Written)
      co_return err(may_have_been_placed(
          fmt::format("the Rithmic order session lost the connection after sending the {}", label)));
    co_return err("the Rithmic order session dropped the request");
  }
  auto queued = ReqState::Queued;
  if (state->compare_exchange_strong(queued, ReqState::Abandoned))
    co_return err(fmt::format("the {} was not sent within 20s -- it was NOT placed", label));
  co_return err(may_have_been_placed(fmt::format("no confirmation for the {} within 20s", label)));
}

rt::awaitable<Result<std::string>> place(Creds creds, PlaceArgs a) {
  if (Status s = check_place(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  auto route = route_for(*ctx, kOrderExchange);
  if (!route) co_return err(fmt::format("no trade route for {}", kOrderExchange));
  std::string tag = order_tag();
  std::string msg = new_order_request(*ctx, *contract, *route, a, tag);
  co_return co_await order_exchange(std::move(msg), place_label(a, *contract), rti::kResponseNewOrder, std::move(tag));
}

rt::awaitable<Result<std::string>> bracket(Creds creds, BracketArgs a) {
  if (Status s = check_bracket(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  auto route = route_for(*ctx, kOrderExchange);
  if (!route) co_return err(fmt::format("no trade route for {}", kOrderExchange));
  std::string tag = order_tag();
  std::string msg = oco_request(*ctx, *contract, *route, a, tag);
  co_return co_await order_exchange(std::move(msg), bracket_label(a, *contract), rti::kResponseOcoOrder,
                                    std::move(tag));
}

rt::awaitable<Result<std::string>> modify(Creds creds, ModifyArgs a) {
  if (Status s = check_modify(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  std::string tag = order_tag();
  std::string msg = modify_request(*ctx, *contract, a, tag);
  co_return co_await order_exchange(std::move(msg), modify_label(a, *contract), rti::kResponseModifyOrder,
                                    std::move(tag));
}

rt::awaitable<Result<std::string>> cancel(std::string basket_id) {
  if (Status s = check_cancel(basket_id); !s) co_return s.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  std::string tag = order_tag();
  std::string msg = cancel_request(*ctx, basket_id, tag);
  co_return co_await order_exchange(std::move(msg), cancel_label(basket_id), rti::kResponseCancelOrder, std::move(tag));
}

}  // namespace lode::rithmic
