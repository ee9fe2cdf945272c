#pragma once
// The plant transport every Rithmic session and command stands on: log into one plant on
// the gateway, wait for one reply by an absolute deadline, pace heartbeats, log out.
// Nothing here logs; failures come back as one message text.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/websocket.hpp"
#include "rithmic/rti.hpp"

namespace lode::rithmic {

using Ws = std::shared_ptr<net::WebSocket>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Every Rithmic wait, in one table so tests can scale it down.
struct Timing {
  std::chrono::milliseconds login_reply{15'000};         // ResponseLogin after the request went out
  std::chrono::milliseconds system_list{10'000};         // ResponseRithmicSystemInfo after the request
  std::chrono::milliseconds logout_pause{200};           // between RequestLogout and the close frame
  std::chrono::milliseconds stop_abort{3'000};           // a stopped session's grace before its abort
  std::chrono::milliseconds min_heartbeat{5'000};        // the shortest heartbeat period
  std::chrono::milliseconds front_month{10'000};         // ResponseFrontMonthContract after the request
  std::chrono::milliseconds replay_quiet{1'500};         // silence that ends a bar replay
  std::chrono::milliseconds replay_deadline{30'000};     // a bar replay's replies after the request
  std::chrono::milliseconds long_idle{90'000};           // a history socket idle longer is suspect
  std::chrono::milliseconds throttle_cooldown{120'000};  // after a login refused as throttled
  std::chrono::milliseconds order_opening{20'000};       // account and routes after RequestLoginInfo
  std::chrono::milliseconds order_reply{15'000};         // an order's final reply after its write
  std::chrono::milliseconds order_wait{20'000};          // an order command's answer after queueing
  std::chrono::milliseconds pnl_retry{5'000};            // between PnL session attempts
  std::chrono::milliseconds pnl_ctx_poll{100};           // between looks for the account context
};
Timing timing();
namespace testing {
void set_timing(const Timing& t);  // a test's own table
void reset_timing();
}  // namespace testing

// The gateway's address: the endpoint "rithmic" (wss, port 443; its host is the build
// setting LODESTONE_RITHMIC_GATEWAY_HOST). An error when no host is set, or for a ws://
// address whose host is not a loopback one.
Result<std::string> gateway_url();

// Opens a socket to `url` for the Rithmic readers (frames above 1 MiB refused).
rt::awaitable<Result<Ws>> open_gateway(std::string url);

struct LoginResult {
  Ws ws;
  double heartbeat = 60;  // seconds: ResponseLogin's heartbeat_interval, 60 when absent
};

// Opens a socket to the gateway and logs into one plant.
rt::awaitable<Result<LoginResult>> login(std::string url, std::string system, std::string user, std::string password,
                                         rti::Plant plant);

// Waits for the frame of template `id`; `what` names it in the error texts. Other frames
// are dropped and never extend the deadline; pings are answered by the socket itself.
rt::awaitable<Result<std::string>> await_template(Ws ws, SteadyTime deadline, std::string what, std::int32_t id);

// The heartbeat period for a plant's heartbeat interval: half of it, at least the table's
// minimum (5 s); not a number, negative or below 10 s gives the minimum.
std::chrono::nanoseconds beat_every(double interval_secs);

// How long a session may hear nothing at all from its plant before it takes the link for
// dead: the plant answers every heartbeat, so three heartbeat periods without a frame
// (90 s for the usual 60 s interval), never less than 15 s.
std::chrono::milliseconds silence_limit(std::chrono::nanoseconds heartbeat_period);

// RequestLogout, a pause, a close frame that does not wait for the peer. Never fails.
rt::awaitable<void> logout(Ws ws);

}  // namespace lode::rithmic
