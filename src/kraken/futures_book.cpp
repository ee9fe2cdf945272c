// The charted perpetual's book stream on Kraken Futures, kept alive by pings, and the
// matching spot book it is drawn against, kept in the spot book slot. Either connection
// that goes quiet past its limit is dropped and made again.
#include "core/log.hpp"
#include "kraken/book_log.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/live_books.hpp"
#include "kraken/live_books_internal.hpp"

namespace lode::kraken {

namespace live_books_internal {

namespace {

using std::chrono::milliseconds;

// Kraken Futures drops a client that sends no ping for 60 s, however busy the feed is.
std::atomic<long long> g_futures_ping_ms{30'000};

Json num_or_zero(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? *it : Json(0);
}

// Pings the Futures feed every g_futures_ping_ms until the connection's run ends or a
// ping fails (the receive then sees the link's end).
struct KeepAlive {
  std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
  explicit KeepAlive(std::shared_ptr<net::WebSocket> ws) {
    rt::spawn([ws = std::move(ws), over = over]() -> rt::awaitable<void> {
      auto next = std::chrono::steady_clock::now() + milliseconds(g_futures_ping_ms.load());
      while (!over->load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= next) {
          auto ping = ws->send_ping();
          if (!co_await std::move(ping)) co_return;
          next = now + milliseconds(g_futures_ping_ms.load());
          continue;
        }
        co_await rt::sleep(std::min(std::chrono::duration_cast<milliseconds>(next - now), milliseconds(50)));
      }
    });
  }
  ~KeepAlive() { over->store(true); }
};

rt::awaitable<Status> run_book(std::string product, LogState& log_state, Stop& stop) {
  auto conn = co_await open_ws(endpoints::futures_ws(), "/ws/v1");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, futures_book_subscription(product)); !s) co_return s;
  KeepAlive keep_alive(ws);
  // The venue answers every ping with a pong: two ping periods without a frame (and never
  // less than the spot feed's limit) is a dead connection, however quiet the book.
  net::SilenceWatch silence(ws, std::max(2 * milliseconds(g_futures_ping_ms.load()), kSpotSilence));
  log::info("kraken", "book stream open ({})", product);
  emit("kraken-book-status", Json("up"));

  Book book;
  bool have_snapshot = false;
  BookOutputs out{book_log_path(product), std::nullopt, std::nullopt};
  for (;;) {
    auto got = co_await ws->receive_event();
    if (stop.stopped()) co_return Status{};
    if (silence.fired() && (!got || got->kind != net::WsEvent::Kind::Message)) co_return err(silence.message());
    if (!got) co_return got.error();
    if (got->kind != net::WsEvent::Kind::Message) co_return Status{};
    if (got->message.binary) continue;
    Json doc = Json::parse(got->message.data, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    auto feed = doc.find("feed");
    if (feed == doc.end() || !feed->is_string()) continue;
    const auto& kind = feed->get_ref<const std::string&>();
    if (kind == "book_snapshot") {
      book.clear();
      have_snapshot = true;
      for (const auto& [key, side] : {std::pair{"bids", "buy"}, std::pair{"asks", "sell"}}) {
        auto arr = doc.find(key);
        if (arr == doc.end() || !arr->is_array()) continue;
        for (const auto& l : *arr) {
          if (!l.is_object()) continue;
          double price = num_or_zero(l, "price").get<double>();
          if (price > 0) book.apply(side, price, num_or_zero(l, "qty").get<double>());
        }
      }
    } else if (kind == "book") {
      // Changes before the connection's first snapshot would build a book of fragments.
      if (!have_snapshot) continue;
      auto side_it = doc.find("side");
      std::string side = side_it != doc.end() && side_it->is_string() ? side_it->get<std::string>() : "";
      double price = num_or_zero(doc, "price").get<double>();
      if ((side == "buy" || side == "sell") && price > 0)
        book.apply(side, price, num_or_zero(doc, "qty").get<double>());
    } else {
      continue;
    }
    put_out(out, book, product, true, densify_snapshot, log_state);
  }
}

rt::awaitable<Status> run_spot_book(std::string pair, Stop& stop) {
  auto conn = co_await open_ws(endpoints::spot_ws(), "/v2");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, spot_book_subscription(pair)); !s) co_return s;
  log::info("kraken", "spot book stream open ({})", pair);
  net::SilenceWatch silence(ws, kSpotSilence);
  bool check = true;
  for (;;) {
    auto got = co_await ws->receive_event();
    if (stop.stopped()) co_return Status{};
    if (silence.fired() && (!got || got->kind != net::WsEvent::Kind::Message)) co_return err(silence.message());
    if (!got) co_return got.error();
    if (got->kind != net::WsEvent::Kind::Message) co_return Status{};
    if (got->message.binary) continue;
    V2Frame f = parse_v2_frame(got->message.data);
    if (!f.json_ok || f.channel != "book" || !f.has_data) continue;
    Status bad;
    {
      auto& slot = spot_book();
      std::lock_guard lk(slot.mu);
      // A feed stopped meanwhile leaves the slot to its successor.
      if (stop.stopped()) co_return Status{};
      if (f.type == "snapshot") slot.book.emplace();
      if (slot.book) {
        for (const auto& entry : f.data) {
          bad = apply_checked(*slot.book, entry, check, pair);
          if (!bad) break;
        }
      }
    }
    if (!bad) {
      ws->close_detached();
      co_return bad;
    }
  }
}

}  // namespace

void clear_spot_book() {
  auto& slot = spot_book();
  std::lock_guard lk(slot.mu);
  slot.book.reset();
}

rt::awaitable<void> futures_book_task(std::string product, std::shared_ptr<Stop> stop) {
  hand_start_prune(product);
  LogState log_state{clock::mono()};
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_book(product, log_state, *stop); };
  std::function<void()> ended = [] { emit("kraken-book-status", Json("down")); };
  std::string what = "book stream";
  co_await keep_running(what, product, stop, attempt, ended);
}

rt::awaitable<void> spot_feed_task(std::string pair, std::shared_ptr<Stop> stop) {
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_spot_book(pair, *stop); };
  std::function<void()> ended = clear_spot_book;
  std::string what = "spot book stream";
  co_await keep_running(what, pair, stop, attempt, ended);
}

}  // namespace live_books_internal

void testing::set_futures_ping_every(std::chrono::milliseconds every) {
  live_books_internal::g_futures_ping_ms = every.count();
}

}  // namespace lode::kraken
