// The order plant's login: the session opened, then the login info, the account list and
// the trade routes asked in turn until the account and its routes are known.
#include "rithmic/orders.hpp"
#include "rithmic/order_session_internal.hpp"

namespace lode::rithmic::session_internal {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

// Discovery runs as a chain driven by replies: login info leads to the account list request, and a
// known account leads to the routes request. One deadline covers the whole chain, not each step.
rt::awaitable<Result<Opened>> open_order_plant(const Creds& creds) {
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto in = co_await login(std::move(*url), creds.system, creds.user, creds.password, rti::Plant::Order);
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
    // With no time left the wait is skipped and `got` stays empty, which the next test treats like
    // a time-out.
    if (left.count() > 0) got = co_await o.feed->next_within(left);
    if (!got || (*got && (*got)->kind != net::WsEvent::Kind::Message)) {
      // Incomplete routes do not fail the login: with an account known, the session opens with the
      // routes heard so far. Without an account it cannot open.
      if (d.account_id) break;
      co_return err("no tradable account on this Rithmic login");
    }
    // A read error fails the login even when an account is already known, unlike a time-out or a
    // closed link.
    if (!*got) co_return got->error();
    const net::WsMessage& m = (*got)->message;
    if (!m.binary) continue;
    auto id = rti::template_of(m.data);
    if (!id) continue;
    if (*id == rti::kResponseLoginInfo) {
      auto r = rti::decode<rti::ResponseLoginInfo>(m.data);
      if (!r) co_return r.error();
      d.on_login_info(*r);
      // Replies can repeat, and each updates the discovery, but the follow-up request goes out
      // once.
      if (!accounts_asked) {
        accounts_asked = true;
        if (Status s = co_await o.ws->send_binary(account_list_request(d.fcm_id, d.ib_id)); !s) co_return s.error();
      }
    } else if (*id == rti::kResponseAccountList) {
      auto r = rti::decode<rti::ResponseAccountList>(m.data);
      if (!r) co_return r.error();
      d.on_account(*r);
      // An account reply that leaves no account chosen does not use up the request; a later one
      // can still trigger it.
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

}  // namespace lode::rithmic::session_internal
