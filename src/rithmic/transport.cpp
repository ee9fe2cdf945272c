/*
 * Carries the steps the plant sessions share: finding the gateway address, opening a socket,
 * logging in, waiting for one reply and logging out. login builds on open_gateway and
 * await_template and hands back the socket with the plant's heartbeat interval. beat_every turns
 * that interval into a sending period, and silence_limit turns the period into the longest quiet a
 * session accepts. The waits come from one timing table behind a mutex, read anew at each use.
 */
#include "rithmic/transport.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "net/endpoints.hpp"
#include "net/http.hpp"

#ifndef LODESTONE_RITHMIC_GATEWAY_HOST
#define LODESTONE_RITHMIC_GATEWAY_HOST ""
#endif

namespace lode::rithmic {

namespace {

std::mutex g_timing_mu;
Timing g_timing;

std::string default_gateway() {
  const std::string host = LODESTONE_RITHMIC_GATEWAY_HOST;
  return host.empty() ? std::string() : "wss://" + host + ":443";
}
const net::Endpoint kGateway{"rithmic", default_gateway()};

}  // namespace

Timing timing() {
  // The table is returned as a copy, so no caller holds the lock while it waits, and a wait
  // already begun keeps its old value.
  std::lock_guard lk(g_timing_mu);
  return g_timing;
}
namespace testing {
void set_timing(const Timing& t) {
  std::lock_guard lk(g_timing_mu);
  g_timing = t;
}
void reset_timing() { set_timing(Timing{}); }
}  // namespace testing

Result<std::string> gateway_url() {
  std::string url = kGateway.url();
  if (url.empty())
    return err(
        "no Rithmic gateway address is set (build with LODESTONE_RITHMIC_GATEWAY_HOST, the host of "
        "Rithmic's test environment)");
  auto u = boost::urls::parse_uri(url);
  if (!u) return err("invalid Rithmic gateway address");
  if (u->scheme() == "ws") {
    // Read by hand: Boost.URL takes "127.0.0.1.example.com" for 127.0.0.1.
    auto host = net::url_host(url);
    if (!host || !net::is_loopback_host(*host))
      return err("a ws:// Rithmic gateway address is allowed only for a loopback host");
  } else if (u->scheme() != "wss") {
    return err("the Rithmic gateway address must be wss://");
  }
  return url;
}

rt::awaitable<Result<Ws>> open_gateway(std::string url) {
  net::WsOptions o;
  o.max_message = rti::kMaxFrame;
  auto r = co_await net::WebSocket::connect(std::move(url), std::move(o));
  if (!r) co_return r.error();
  co_return std::move(*r);
}

rt::awaitable<Result<LoginResult>> login(std::string url, std::string system, std::string user, std::string password,
                                         rti::Plant plant) {
  auto opened = co_await open_gateway(std::move(url));
  if (!opened) co_return opened.error();
  Ws ws = std::move(*opened);
  std::string request = rti::login_request({std::move(user), std::move(password), std::move(system), plant});
  Status sent = co_await ws->send_binary(std::move(request));
  if (!sent) co_return sent.error();
  // The deadline is set after the send has finished, so a slow connect or write does not use up
  // the time for the reply.
  const auto deadline = std::chrono::steady_clock::now() + timing().login_reply;
  auto frame = co_await await_template(ws, deadline, "ResponseLogin", rti::kResponseLogin);
  if (!frame) co_return frame.error();
  auto reply = rti::decode<rti::ResponseLogin>(*frame);
  if (!reply) co_return reply.error();
  if (!rti::accepted(reply->rp_code()))
    co_return err(fmt::format(
        "rithmic login rejected: rp_code={} msg={}. If the credentials are right, sign in to Rithmic Test with "
        "R|Trader or R|Trader Pro once and accept any agreements it shows -- API logins fail until that is done.",
        rti::quote_list(reply->rp_code()), rti::quote_list(reply->user_msg())));
  LoginResult out;
  out.ws = std::move(ws);
  out.heartbeat = reply->has_heartbeat_interval() ? reply->heartbeat_interval() : 60.0;
  co_return out;
}

rt::awaitable<Result<std::string>> await_template(Ws ws, SteadyTime deadline, std::string what, std::int32_t id) {
  for (;;) {
    // Worked out again for each frame: with 15 s allowed and an unrelated frame after 6 s, the
    // next read gets 9 s. Less than a whole millisecond left counts as timed out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return err("timed out waiting for " + what);
    auto read = ws->receive_event();
    auto got = co_await rt::timeout(std::move(read), left);
    // Two results are nested here: the outer one fails when the time ran out, the inner one when
    // the socket did.
    if (!got) co_return err("timed out waiting for " + what);
    if (!*got) co_return got->error();
    const net::WsEvent& ev = **got;
    if (ev.kind == net::WsEvent::Kind::Closed) co_return err("server closed the connection waiting for " + what);
    if (ev.kind == net::WsEvent::Kind::Ended) co_return err("socket closed waiting for " + what);
    if (!ev.message.binary) continue;  // text frames are not R|Protocol
    auto t = rti::template_of(ev.message.data);
    // Frames with another id, or with none that can be read, are consumed and lost to later
    // readers of this socket.
    if (t && *t == id) co_return std::move((**got).message.data);
  }
}

std::chrono::nanoseconds beat_every(double interval) {
  const auto floor = std::chrono::duration_cast<std::chrono::nanoseconds>(timing().min_heartbeat);
  // Written as a negated comparison because every comparison with NaN is false; "interval < 10.0"
  // would let NaN through.
  if (!(interval >= 10.0)) return floor;  // NaN, negative, or too short
  // An interval of 60 s gives 30 s. The range is checked while the value is still a double, since
  // converting one too large for the integer is undefined; an infinite interval is caught there
  // too.
  const double half_ns = interval / 2.0 * 1e9;
  // Past the timer's range the period is as long as the timer can wait.
  if (half_ns >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::chrono::nanoseconds::max();
  return std::max(floor, std::chrono::nanoseconds(static_cast<std::int64_t>(half_ns)));
}

std::chrono::milliseconds silence_limit(std::chrono::nanoseconds period) {
  const auto cap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365));
  // Compared with a third of the cap before multiplying, because three times a huge period would
  // overflow. A period of 30 s gives 90 s, and one of 2 s gives the 15 s minimum.
  if (period >= cap / 3) return cap;
  // Never below three of the plant's shortest periods, whatever a test shortened them to.
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(period * 3), std::chrono::milliseconds(15'000));
}

rt::awaitable<void> logout(Ws ws) {
  std::string request = rti::logout_request();
  Status s = co_await ws->send_binary(std::move(request));
  (void)s;  // a peer that went away needs no logout
  // The pause and the close follow even when the send failed, so the socket is closed either way.
  co_await rt::sleep(timing().logout_pause);
  ws->close_detached();
}

}  // namespace lode::rithmic
