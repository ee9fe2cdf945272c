/*
 * Fetches bars by sending one time-bar replay request over a cached history-plant socket and
 * collecting its replies until the plant goes quiet, the link ends or a deadline passes. The
 * public calls load credentials and turn their argument into minutes; replay_bars then holds the
 * history lock for the whole exchange, so requests cannot mix on the socket. Accepted replies go
 * into a map ordered by bar time, which gives an ascending result with one bar per time. A failed
 * send, or an empty answer from a long-idle socket, gets a second attempt on a fresh login.
 */
#include "rithmic/history.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/marketdata.hpp"
#include "rithmic/state.hpp"

namespace lode::rithmic {

namespace {

constexpr const char* kLog = "rithmic";

// The counter is shared by the whole process and atomic, so two requests in one run cannot carry
// the same tag.
std::string fresh_tag() {
  static std::atomic<std::uint64_t> n{0};
  return fmt::format("lodestone-replay-{}", ++n);
}

// Takes the cached socket out of HISTORY_WS (the caller holds its lock).
Ws take_socket(HistorySocket& h) {
  Ws ws = std::move(h.ws);
  h.ws.reset();
  // The feed reads the socket being taken out, so the two leave the cache together; the next
  // attempt builds both anew.
  h.feed.reset();
  return ws;
}

}  // namespace

// 525,600 minutes are 365 days. A daily request for 1,440 minutes is raised to 525,600, and a
// minute request for 200,000 is cut to 129,600.
std::int64_t replay_window_minutes(std::int64_t minutes, bool daily) {
  if (daily) return std::clamp<std::int64_t>(minutes, 525'600, 20 * 525'600);
  return std::clamp<std::int64_t>(minutes, 1, kMaxReplayMinutes);
}

std::string replay_request(const std::string& contract, std::int64_t window_minutes, bool daily, std::int64_t now_s,
                           const std::string& tag) {
  rti::RequestTimeBarReplay req;
  req.add_user_msg(tag);
  req.set_symbol(contract);
  req.set_exchange("CME");
  req.set_bar_type(daily ? 3 : 2);
  req.set_bar_type_period(1);
  const auto finish = static_cast<std::int32_t>(now_s);
  // The window is turned into seconds: 60 minutes ending at 1,700,000,000 start at 1,699,996,400.
  req.set_start_index(static_cast<std::int32_t>(finish - window_minutes * 60));
  req.set_finish_index(finish);
  req.set_direction(1);
  req.set_time_order(1);
  return rti::encode(std::move(req));
}

bool reply_is_ours(const rti::ResponseTimeBarReplay& m, std::string_view contract, std::int32_t bar_type,
                   std::string_view tag) {
  // Once a reply carries a user_msg, the tag alone decides; a matching symbol cannot rescue a
  // reply with another request's tag.
  if (m.user_msg_size() > 0) return std::find(m.user_msg().begin(), m.user_msg().end(), tag) != m.user_msg().end();
  if (m.has_symbol() && m.symbol() != contract) return false;
  if (m.has_type() && m.type() != bar_type) return false;
  return true;
}

rt::awaitable<Result<std::vector<Candle>>> replay_bars(Creds creds, std::string symbol, std::int64_t minutes,
                                                       bool daily) {
  auto contract = co_await resolve_contract(creds, symbol);
  if (!contract) co_return contract.error();
  auto& h = history_ws();
  auto guard = co_await h.lock.lock();
  const Timing tm = timing();
  // Read before this request updates the last use, since it must describe the socket as it was
  // found. No recorded use counts as long idle.
  bool long_idle = true;
  {
    auto& last = history_last_use();
    std::lock_guard lk(last.mu);
    long_idle = !last.at || clock::mono() - *last.at > tm.long_idle;
  }
  const std::int32_t bar_type = daily ? 3 : 2;
  const std::int64_t window = replay_window_minutes(minutes, daily);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A socket whose link has ended cannot answer; it is replaced, not retried.
    if (h.ws && !h.ws->is_open()) take_socket(h);
    bool fresh = false;
    if (!h.ws) {
      auto url = gateway_url();
      if (!url) co_return url.error();
      auto in = co_await login(std::move(*url), creds.system, creds.user, creds.password, rti::Plant::History);
      if (!in) co_return in.error();
      h.ws = in->ws;
      h.feed = std::make_shared<FrameFeed>(h.ws);
      fresh = true;
    }
    Ws ws = h.ws;
    auto feed = h.feed;
    const std::string tag = fresh_tag();
    std::string request = replay_request(*contract, window, daily, clock::unix_seconds(), tag);
    Status sent = co_await ws->send_binary(std::move(request));
    if (!sent) {
      take_socket(h);
      if (attempt == 0) continue;
      co_return sent.error();
    }
    const auto deadline = std::chrono::steady_clock::now() + tm.replay_deadline;
    std::map<std::int64_t, Candle> bars;
    bool received = false;
    bool cut_off = false;
    int leftovers = 0;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A wait the deadline shortens that ends empty is a cut-off, not the replay's silence.
      const bool at_deadline = left < tm.replay_quiet;
      // The lower bound turns a spent deadline into a 1 ms wait, and the upper one ends the replay
      // after one quiet period.
      auto got = co_await feed->next_within(std::clamp(left, std::chrono::milliseconds(1), tm.replay_quiet));
      if (!got) {
        cut_off = at_deadline;
        break;
      }
      if (!*got) co_return got->error();
      const net::WsEvent& ev = **got;
      if (ev.kind == net::WsEvent::Kind::Ended) break;
      // Set by events that yield no bar too: it records that the link spoke, not that the replay
      // had data.
      received = true;
      if (std::chrono::steady_clock::now() >= deadline) {
        cut_off = true;
        break;
      }
      if (ev.kind != net::WsEvent::Kind::Message || !ev.message.binary) continue;
      auto id = rti::template_of(ev.message.data);
      if (!id || *id != rti::kResponseTimeBarReplay) continue;
      auto reply = rti::decode<rti::ResponseTimeBarReplay>(ev.message.data);
      if (!reply) co_return reply.error();
      // A reply to an earlier request (cut off, refused, abandoned) must not become a bar.
      if (!reply_is_ours(*reply, *contract, bar_type, tag)) {
        ++leftovers;
        continue;
      }
      // A later reply for the same time replaces the earlier bar; a reply without a marker or one
      // of its prices adds nothing.
      if (auto bar = bar_of(*reply)) bars.insert_or_assign(bar->time, *bar);
    }
    // A reused socket that stayed silent does not refresh the time, so its silence cannot make it
    // look recently used.
    if (fresh || received) {
      auto& last = history_last_use();
      std::lock_guard lk(last.mu);
      last.at = clock::mono();
    }
    // The gateway was still talking: what it says next belongs to no request.
    if (cut_off) co_await logout(take_socket(h));
    std::vector<Candle> out;
    out.reserve(bars.size());
    for (auto& [t, c] : bars) out.push_back(c);
    // Only a reused socket idle for long is doubted. On a fresh login, or on the second attempt,
    // an empty list is returned as the answer.
    if (out.empty() && attempt == 0 && !fresh && long_idle) {
      Ws stale = take_socket(h);
      // Empty when the cut-off branch above has already taken the socket and logged it out.
      if (stale) co_await logout(std::move(stale));
      log::warn(kLog, "history {}: empty on a long-idle socket -- retrying on a fresh login", symbol);
      continue;
    }
    const std::string dropped = leftovers > 0 ? fmt::format(", {} leftover replies dropped", leftovers) : "";
    log::info(kLog, "history {} -> {}: {} bars ({}m window){}", symbol, *contract, out.size(), minutes, dropped);
    co_return out;
  }
  co_return err("history replay failed");  // not reached: the second attempt always returns
}

rt::awaitable<Result<std::vector<Candle>>> rithmic_history(std::string symbol, std::optional<std::int64_t> minutes) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  co_return co_await replay_bars(std::move(*creds), std::move(symbol), minutes.value_or(1'440), false);
}

// 3 years give 1,576,800 minutes, and 0 is raised to one year; only an absent value means two.
std::int64_t daily_window_minutes(std::optional<std::uint32_t> years) {
  if (!years) return 1'051'200;
  return static_cast<std::int64_t>(std::clamp<std::uint32_t>(*years, 1, 20)) * 525'600;
}

rt::awaitable<Result<std::vector<Candle>>> rithmic_daily(std::string symbol, std::optional<std::uint32_t> years) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  co_return co_await replay_bars(std::move(*creds), std::move(symbol), daily_window_minutes(years), true);
}

}  // namespace lode::rithmic
