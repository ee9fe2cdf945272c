/*
 * Verifies, stores and forgets the Rithmic login. connect proves a login against the ticker plant
 * and stores it only when that succeeds, while system_names queries the gateway without logging
 * in. disconnect stops the three sessions, empties the shared order and history slots and then
 * forgets the login. Each slot is shared state and is changed only under its own lock.
 */
#include "rithmic/connect.hpp"

#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/state.hpp"
#include "rithmic/transport.hpp"

namespace lode::rithmic {

namespace {

constexpr const char* kLog = "rithmic";

// 60, not 60.0; a fraction only where there is one.
std::string seconds_text(double s) {
  // The bound keeps the cast within long long. Infinity equals its own floor, so isfinite has to
  // rule it out: 60.0 gives "60", 2.5 gives "2.5".
  if (std::isfinite(s) && s == std::floor(s) && std::fabs(s) < 1e15)
    return fmt::format("{}", static_cast<long long>(s));
  return fmt::format("{}", s);
}

std::string saw(const std::vector<std::int32_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

}  // namespace

rt::awaitable<Status> connect(Creds c) {
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto in = co_await login(std::move(*url), c.system, c.user, c.password, rti::Plant::Ticker);
  if (!in) co_return in.error();
  in->ws->close_detached();
  log::info(kLog, "connected: system={} heartbeat={}s", c.system, seconds_text(in->heartbeat));
  // Moves c away, so the log line that reads c.system has to stay above.
  auto store = [c = std::move(c)] { return store_creds(c); };
  auto op = rt::blocking(std::move(store));
  // The result of storing is the result of connect: a login the gateway accepted still fails when
  // it cannot be saved.
  co_return co_await std::move(op);
}

rt::awaitable<Result<std::vector<std::string>>> system_names() {
  auto url = gateway_url();
  if (!url) co_return url.error();
  auto opened = co_await open_gateway(std::move(*url));
  if (!opened) co_return opened.error();
  Ws ws = std::move(*opened);
  std::string request = rti::system_info_request();
  if (Status s = co_await ws->send_binary(std::move(request)); !s) co_return s.error();
  // One deadline for the whole wait: each pass gets only the time left, so unrelated messages
  // cannot prolong it.
  const auto deadline = std::chrono::steady_clock::now() + timing().system_list;
  std::vector<std::int32_t> seen;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto read = ws->receive_event();
    auto got = co_await rt::timeout(std::move(read), left);
    // Two layers: an empty outer value means that time ran out, an inner error means that the read
    // failed.
    if (!got) break;
    if (!*got) co_return got->error();
    const net::WsEvent& ev = **got;
    if (ev.kind == net::WsEvent::Kind::Closed)
      co_return err(fmt::format("server closed the connection (saw {})", saw(seen)));
    if (ev.kind == net::WsEvent::Kind::Ended)
      co_return err(fmt::format("socket closed before the system list arrived (saw {})", saw(seen)));
    if (!ev.message.binary) continue;
    auto id = rti::template_of(ev.message.data);
    if (!id) continue;
    // Noted before the test below, so the error texts can list what did arrive.
    seen.push_back(*id);
    if (*id != rti::kResponseRithmicSystemInfo) continue;
    auto reply = rti::decode<rti::ResponseRithmicSystemInfo>(ev.message.data);
    if (!reply) co_return reply.error();
    // An absent code list counts as accepted here, unlike a login's.
    if (reply->rp_code().empty() || reply->rp_code(0) == "0") {
      ws->close_detached();
      co_return std::vector<std::string>(reply->system_name().begin(), reply->system_name().end());
    }
    co_return err(fmt::format("rithmic rejected the system-info request: {}", fmt::join(reply->rp_code(), " ")));
  }
  co_return err(fmt::format("timed out waiting for ResponseRithmicSystemInfo (saw {})", saw(seen)));
}

void disconnect() {
  stop_session(ticker_task());
  stop_session(order_task());
  stop_session(pnl_task());
  {
    // The braces release each lock before the next is taken, so these two are never held together
    // here.
    auto& tx = order_tx();
    std::lock_guard lk(tx.mu);
    tx.sender.reset();
  }
  {
    auto& ctx = order_ctx_slot();
    std::lock_guard lk(ctx.mu);
    ctx.ctx.reset();
  }
  // The history socket is logged out once a request in progress has finished with it.
  rt::spawn([]() -> rt::awaitable<void> {
    auto& h = history_ws();
    auto guard = co_await h.lock.lock();
    // Taken out and cleared under the lock, so the next holder finds neither socket nor feed. The
    // guard lasts until the logout ends, and that holder waits for it too.
    Ws ws = std::move(h.ws);
    h.ws.reset();
    h.feed.reset();
    if (ws) co_await logout(std::move(ws));
  });
  // Another login may see other contracts; nothing resolved under this one is kept.
  front_month_cache::clear();
  forget_creds();
  log::info(kLog, "disconnected");
}

void stop_ticker() { stop_session(ticker_task()); }

}  // namespace lode::rithmic
