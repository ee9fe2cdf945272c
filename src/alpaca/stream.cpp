/*
 * Keeps one live trade stream for a stock and passes its trades to the interface as events.
 * start_stream spawns supervise, which calls run_stream again after each loss, with a growing wait
 * between attempts. run_stream connects, sends the keys and the subscription, and feeds each trade
 * through read_trade and TradeThrottle before emitting it. The task handle sits in one
 * mutex-guarded slot shared by start, stop and the running check; the task itself ends only by
 * being aborted.
 */
#include "alpaca/stream.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "alpaca/endpoints.hpp"
#include "core/dates.hpp"
#include "core/log.hpp"
#include "net/backoff.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"

namespace lode::alpaca {

namespace {

constexpr const char* kTarget = "alpaca";
// Divides the reconnect waits; 1 is real time, and larger values let tests run through them
// faster.
std::atomic<unsigned> g_scale{1};

// Rounds down for times before the epoch too, where plain division would round towards zero: -1
// gives minute -1, and -61 gives -2.
std::int64_t minute_of(std::int64_t secs) { return secs >= 0 ? secs / 60 : (secs - 59) / 60; }

TradeTick tick_of(const Trade& t) { return {t.symbol, t.price, t.size, t.time, t.price, t.price}; }

}  // namespace

Json to_json(const TradeTick& t) {
  Json j = Json::object();
  j["symbol"] = t.symbol;
  j["price"] = t.price;
  j["size"] = t.size;
  j["time"] = t.time;
  j["high"] = t.high;
  j["low"] = t.low;
  return j;
}

// Returns no, one or two ticks. Say a trade has just been sent, then 12 (size 50) and 9 (size 30)
// arrive within kGap: both are carried as price 9, size 80. A trade at 11 (size 20) after the gap,
// in the same minute, goes out as price 11, size 100, high 12, low 9. Two ticks come out when a
// new minute flushes the carry and the gap has passed as well.
std::vector<TradeTick> TradeThrottle::on_trade(const Trade& t, clock::Mono now) {
  std::vector<TradeTick> out;
  // Carried trades never span a minute: a trade of a later minute sends them first, as a
  // tick of their own (its price and time are the last carried trade's).
  if (carry_ && minute_of(t.time) != minute_of(carry_->time)) out.push_back(*std::exchange(carry_, std::nullopt));
  if (!last_sent_ || now - *last_sent_ >= kGap) {
    TradeTick tick = tick_of(t);
    if (carry_) {
      tick.size += carry_->size;
      tick.high = std::max(tick.high, carry_->high);
      tick.low = std::min(tick.low, carry_->low);
      carry_.reset();
    }
    last_sent_ = now;
    out.push_back(std::move(tick));
    return out;
  }
  if (!carry_) {
    carry_ = tick_of(t);
  } else {
    carry_->symbol = t.symbol;
    carry_->price = t.price;
    carry_->time = t.time;
    carry_->size += t.size;
    carry_->high = std::max(carry_->high, t.price);
    carry_->low = std::min(carry_->low, t.price);
  }
  return out;
}

std::optional<Trade> read_trade(const Json& e) {
  Trade t;
  auto p = e.find("p");
  t.price = p != e.end() && p->is_number() ? p->get<double>() : 0;
  auto s = e.find("S");
  if (s == e.end()) return std::nullopt;
  if (s->is_string()) t.symbol = s->get<std::string>();
  // A missing price became 0 above and is refused here, whereas a missing size stays 0 and the
  // trade is still used.
  if (!(t.price > 0) || t.symbol.empty()) return std::nullopt;
  auto tm = e.find("t");
  if (tm == e.end() || !tm->is_string()) return std::nullopt;
  auto secs = dates::rfc3339_secs(tm->get<std::string>());
  if (!secs) return std::nullopt;
  t.time = *secs;
  auto sz = e.find("s");
  t.size = sz != e.end() && sz->is_number() ? sz->get<double>() : 0;
  return t;
}

std::string auth_message(const Pair& pair) {
  Json j = Json::object();
  j["action"] = "auth";
  j["key"] = pair.key;
  j["secret"] = pair.secret;
  return j.dump();
}

std::string subscribe_message(const std::string& ticker) {
  Json j = Json::object();
  j["action"] = "subscribe";
  j["trades"] = Json::array({ticker});
  return j.dump();
}

// Runs one connection to its end. An ok status means the socket delivered something other than a
// message, such as a close; every other way out is an error.
rt::awaitable<lode::Status> run_stream(Shell& shell, Pair pair, std::string ticker) {
  const std::string url = endpoints::stream() + "/v2/iex";
  // The keys travel in the first frame: only over wss, or plain ws to this machine.
  if (!net::secure_or_loopback(url)) co_return err(fmt::format("refusing to send keys over {}", url));
  auto ws = co_await net::WebSocket::connect(url);
  if (!ws) co_return ws.error();
  // Neither send waits for Alpaca's answer. A refusal arrives later as an error frame and ends the
  // loop below.
  if (lode::Status s = co_await (*ws)->send_text(auth_message(pair)); !s) co_return s;
  if (lode::Status s = co_await (*ws)->send_text(subscribe_message(ticker)); !s) co_return s;
  log::info(kTarget, "trade stream open ({})", ticker);
  shell.emit(kStreamEvent, Json("up"));
  // Made anew for each connection, so no carried trades cross a reconnect.
  TradeThrottle throttle;
  for (;;) {
    auto ev = co_await (*ws)->receive_event();
    if (!ev) co_return ev.error();
    if (ev->kind != net::WsEvent::Kind::Message) co_return lode::Status{};
    if (ev->message.binary) continue;
    // With exceptions off, bad JSON gives a discarded value, which is not an array and is skipped
    // by the next test.
    Json frame = Json::parse(ev->message.data, nullptr, false);
    if (!frame.is_array()) continue;
    for (const Json& e : frame) {
      if (!e.is_object()) continue;
      auto kind = e.find("T");
      if (kind == e.end() || !kind->is_string()) continue;
      const std::string& k = kind->get_ref<const std::string&>();
      if (k == "error") {
        auto code = e.find("code");
        auto msg = e.find("msg");
        co_return err(fmt::format("alpaca error frame code={} msg={}",
                                  code != e.end() && code->is_number_integer() ? code->get<std::int64_t>() : 0,
                                  msg != e.end() && msg->is_string() ? msg->get<std::string>() : std::string()));
      }
      if (k != "t") continue;
      auto trade = read_trade(e);
      if (!trade) continue;
      for (const auto& tick : throttle.on_trade(*trade, clock::mono())) shell.emit(kTradeEvent, to_json(tick));
    }
  }
}

namespace {

rt::awaitable<void> supervise(Shell* shell, Pair pair, std::string ticker) {
  net::Backoff backoff(net::Backoff::kStandardStart);
  for (;;) {
    const auto began = clock::mono();
    lode::Status s = co_await run_stream(*shell, pair, ticker);
    if (!s) log::warn(kTarget, "trade stream down: {}", s.message());
    shell->emit(kStreamEvent, Json("down"));
    const unsigned scale = std::max(1u, g_scale.load());
    // The scale is applied both ways so that the backoff sees real-time figures: at 100, a run of
    // 50 ms counts as 5 s, and a wait of 2 s becomes 20 ms.
    const auto lasted = std::chrono::duration_cast<net::Millis>(clock::mono() - began) * scale;
    co_await rt::sleep(backoff.next(lasted) / scale);
  }
}

struct StreamSlot {
  std::mutex mu;
  rt::TaskHandle handle;
};
StreamSlot& STREAM() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& s = *new StreamSlot();
  return s;
}

}  // namespace

void stop_stream() {
  rt::TaskHandle h;
  {
    auto& slot = STREAM();
    std::lock_guard lk(slot.mu);
    // The handle leaves the slot under the lock and is aborted after it is released, so abort()
    // never runs here with the mutex held.
    h = std::exchange(slot.handle, rt::TaskHandle{});
  }
  h.abort();
}

bool stream_running() {
  auto& slot = STREAM();
  std::lock_guard lk(slot.mu);
  return slot.handle && !slot.handle.finished();
}

void start_stream(Shell& shell, const std::string& symbol) {
  const auto colon = symbol.find(':');
  // Only symbols such as "stock:XYZ" pass, giving the ticker "XYZ". Anything else returns before
  // stop_stream, so a running stream is left alone.
  if (colon == std::string::npos || symbol.compare(0, colon, "stock") != 0) return;
  std::string ticker = symbol.substr(colon + 1);
  stop_stream();
  const Store store = load();
  const std::optional<Pair>& pair = store.paper_mode ? store.paper : store.live;
  if (!pair) return;
  // The task keeps a bare pointer to the shell, which must therefore outlive it.
  rt::TaskHandle h = rt::spawn(supervise(&shell, *pair, std::move(ticker)));
  auto& slot = STREAM();
  std::lock_guard lk(slot.mu);
  // Another start may have filled the slot since stop_stream released the lock; its task is
  // aborted so that only one stays.
  if (slot.handle) slot.handle.abort();
  slot.handle = h;
}

namespace testing {
void set_backoff_scale(unsigned scale) { g_scale = std::max(1u, scale); }
}  // namespace testing

}  // namespace lode::alpaca
