/*
 * Runs one DXLink connection from fetching the quote token to its end, and returns the reason it
 * ended as text. The socket reader, the keepalive tick, the wake listener and the authorization
 * deadline are separate tasks that put items into one queue. A single loop takes the items in
 * order, so the feed is called and frames are sent from one place. The feed decides what messages
 * mean; trying again is left to the caller.
 */
#include "tasty_stream/connection.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "net/http.hpp"
#include "tastytrade/tastytrade.hpp"

namespace lode::tasty_stream {

namespace {

std::mutex g_timings_mu;
std::atomic<int> g_active{0};
Timings& stored_timings() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& t = *new Timings();
  return t;
}

// frame is set only for Kind::Frame, and the readers of the queue dereference it on the strength
// of the kind alone.
struct Item {
  enum class Kind { Tick, Wake, AuthDeadline, Frame };
  Kind kind = Kind::Frame;
  std::optional<Result<net::WsEvent>> frame;
};

// Ends the helpers of a connection and lets the socket close in the background, however
// the connection ends (its own end, an abort of the task).
struct Teardown {
  std::shared_ptr<net::WebSocket> ws;
  std::vector<rt::TaskHandle> helpers;
  // The reader isn't among the helpers: it ends by itself once the closing socket gives it a last
  // event.
  ~Teardown() {
    for (const auto& h : helpers) h.abort();
    if (ws) ws->close_detached();
  }
};

}  // namespace

// Counts running connections and their tasks. Being tied to scope, the count also drops when a
// task is aborted and its frame destroyed.
Active::Active() { ++g_active; }
Active::~Active() { --g_active; }

struct FrameQueue {
  rt::Channel<Item> items;
};

// Returns a copy, so a running connection keeps the values it started with. The default reconnect
// returns the wait unchanged, which lets callers use it without testing for an empty function.
Timings timings() {
  std::lock_guard lk(g_timings_mu);
  Timings t = stored_timings();
  if (!t.reconnect) t.reconnect = [](Millis m) { return m; };
  return t;
}

namespace testing {
void set_timings(Timings t) {
  std::lock_guard lk(g_timings_mu);
  stored_timings() = std::move(t);
}
void reset_timings() { set_timings(Timings{}); }
int active() { return g_active.load(); }
}  // namespace testing

Status check_dxlink_url(std::string_view url) {
  if (url.starts_with("wss://")) return {};
  if (url.starts_with("ws://")) {
    auto host = net::url_host(url);
    if (host && net::is_loopback_host(*host)) return {};
  }
  return err("insecure dxlink-url in the response");
}

std::shared_ptr<FrameQueue> start_reading(std::shared_ptr<net::WebSocket> ws) {
  auto q = std::make_shared<FrameQueue>();
  // The task keeps the queue and the socket until the link ends; nothing cancels its read.
  rt::spawn([q, ws]() -> rt::awaitable<void> {
    const Active active;
    for (;;) {
      auto op = ws->receive_event();
      Result<net::WsEvent> ev = co_await std::move(op);
      // Worked out before ev is moved into the queue. The final event is queued too, so the
      // consumer learns why the link ended.
      const bool last = !ev || ev->kind != net::WsEvent::Kind::Message;
      q->items.send(Item{Item::Kind::Frame, std::move(ev)});
      if (last) co_return;
    }
  });
  return q;
}

// Gives only the socket's events; items of the other kinds are taken off the queue and discarded.
rt::awaitable<Result<net::WsEvent>> next_frame(std::shared_ptr<FrameQueue> q) {
  for (;;) {
    auto op = q->items.receive();
    std::optional<Item> it = co_await std::move(op);
    if (!it) co_return err("stream ended");
    if (it->kind == Item::Kind::Frame) co_return std::move(*it->frame);
  }
}

// Each step before the loop returns its own error text. Callers may search that text, as the
// options task does for "not connected", so the wording matters.
rt::awaitable<std::string> run_connection(FeedFactory make, rt::Notifier& wake, bool log_connect) {
  const Active active;
  const Timings t = timings();
  auto qop = tastytrade::quote_token();
  auto qt = co_await std::move(qop);
  if (!qt) co_return fmt::format("quote token: {}", qt.message());
  if (auto s = check_dxlink_url(qt->dxlink_url); !s) co_return s.message();
  if (log_connect) log::info("dxlink", "connecting {}", qt->dxlink_url);
  auto cop = net::WebSocket::connect(qt->dxlink_url);
  auto connected = co_await std::move(cop);
  if (!connected) co_return connected.message();
  std::shared_ptr<net::WebSocket> ws = *connected;
  std::unique_ptr<Feed> feed = make(qt->token);

  // Reading starts before the setup message goes out, so an early answer waits in the queue.
  auto q = start_reading(ws);
  // Declared before the first send, so the socket is closed even if that send fails.
  Teardown teardown{ws, {}};
  // A send the server's close frame cut short ends the link for that close, whichever of
  // the two the loop hears first.
  auto send = [ws](std::string text) -> rt::awaitable<Status> {
    auto op = ws->send_text(std::move(text));
    Status s = co_await std::move(op);
    if (!s && ws->closed_by_peer()) co_return err("server closed");
    co_return s;
  };

  // Sent before the tick task starts, so a keepalive can't go out ahead of the setup.
  std::string setup = msg(setup_msg());
  auto sop = send(std::move(setup));
  if (auto s = co_await std::move(sop); !s) co_return s.message();
  const Millis tick = t.tick, auth = t.auth;
  teardown.helpers.push_back(rt::spawn([q, tick]() -> rt::awaitable<void> {
    const Active active;
    for (;;) {
      co_await rt::sleep(tick);
      q->items.send(Item{Item::Kind::Tick, std::nullopt});
    }
  }));
  // Holds the notifier by reference, so the caller's notifier must outlive the connection and its
  // helpers.
  teardown.helpers.push_back(rt::spawn([q, &wake]() -> rt::awaitable<void> {
    const Active active;
    for (;;) {
      co_await wake.wait();
      q->items.send(Item{Item::Kind::Wake, std::nullopt});
    }
  }));
  teardown.helpers.push_back(rt::spawn([q, auth]() -> rt::awaitable<void> {
    const Active active;
    co_await rt::sleep(auth);
    q->items.send(Item{Item::Kind::AuthDeadline, std::nullopt});
  }));

  auto last_frame = clock::mono();
  bool drop_token = false;
  std::string end;
  // Sends the frames in order; the first failure ends the connection.
  auto send_all = [&send](std::vector<std::string> frames) -> rt::awaitable<std::optional<std::string>> {
    for (auto& f : frames) {
      auto op = send(std::move(f));
      if (auto s = co_await std::move(op); !s) co_return s.message();
    }
    co_return std::nullopt;
  };
  auto subscribe = [&](bool first) -> rt::awaitable<std::optional<std::string>> {
    auto pop = feed->subscription(first);
    std::string text = co_await std::move(pop);
    auto op = send(std::move(text));
    if (auto s = co_await std::move(op); !s) co_return s.message();
    // Reported only after a successful send, since the feed may announce the stream as up on the
    // strength of it.
    feed->subscription_sent(first);
    co_return std::nullopt;
  };

  // end is both the result and the stop signal. A break inside the switch leaves only the switch;
  // the loop then stops because end is no longer empty.
  while (end.empty()) {
    auto rop = q->items.receive();
    std::optional<Item> item = co_await std::move(rop);
    if (!item) {
      end = "stream ended";
      break;
    }
    switch (item->kind) {
      case Item::Kind::Tick: {
        // Silence is checked only on a tick, so the timeout can be noticed up to about one tick
        // late.
        if (clock::mono() - last_frame > t.idle) {
          end = "idle timeout: no frames for 90s (half-open socket)";
          break;
        }
        auto op = send(msg(keepalive_msg()));
        if (auto s = co_await std::move(op); !s) end = s.message();
        break;
      }
      case Item::Kind::Wake: {
        if (!feed->subscribed()) break;  // the first subscription reads the newest sets anyway
        auto op = subscribe(false);
        if (auto e = co_await std::move(op)) end = *e;
        break;
      }
      case Item::Kind::AuthDeadline:
        // The deadline fires once and means nothing after authorization. If it was missed, the
        // token is dropped too, so that the next attempt doesn't reuse it.
        if (!feed->authorized()) {
          end = "not authorized within 20s";
          drop_token = true;
        }
        break;
      case Item::Kind::Frame: {
        // Binary frames count as a sign of life as well, although their content is ignored below.
        last_frame = clock::mono();
        const Result<net::WsEvent>& ev = *item->frame;
        if (!ev) {
          end = ev.message();
          break;
        }
        if (ev->kind == net::WsEvent::Kind::Closed) {
          end = "server closed";
          break;
        }
        if (ev->kind == net::WsEvent::Kind::Ended) {
          end = "stream ended";
          break;
        }
        if (ev->message.binary) break;
        Reaction r = feed->on_text(ev->message.data);
        // Replies go out before the feed's wish to end or subscribe is acted on, because the
        // server may need them first.
        auto op = send_all(std::move(r.send));
        if (auto e = co_await std::move(op)) {
          end = *e;
          break;
        }
        if (r.end) {
          end = *r.end;
          drop_token = r.drop_token;
          break;
        }
        if (r.subscribe) {
          auto sub = subscribe(true);
          if (auto e = co_await std::move(sub)) end = *e;
        }
        break;
      }
    }
  }
  if (drop_token) tastytrade::drop_quote_token();
  co_return end;
}

}  // namespace lode::tasty_stream
