// A recording spot session: one pair's spot book and trades on the v2 feed, recorded to
// its book log and, while the pair is charted, sent to the interface.
#include "core/log.hpp"
#include "kraken/book_log.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/live_books.hpp"
#include "kraken/live_books_internal.hpp"

namespace lode::kraken::live_books_internal {

namespace {

// Runs one connection. The book, its snapshot flag and `check` are local, so a new connection
// starts empty and waits for its own snapshot; `log_state` belongs to the task and carries over. A
// stop or an ordinary close returns a default Status, a failure its error.
rt::awaitable<Status> run_spot_primary(std::string pair, LogState& log_state, Stop& stop) {
  auto conn = co_await open_ws(endpoints::spot_ws(), "/v2");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  // When hold returns false it has already closed the socket.
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, spot_book_subscription(pair)); !s) co_return s;
  if (auto s = co_await send(*ws, spot_trade_subscription(pair)); !s) co_return s;
  log::info("kraken", "spot session open ({})", pair);
  if (is_charted(pair)) emit("kraken-book-status", Json("up"));
  net::SilenceWatch silence(ws, kSpotSilence);

  Book book;
  bool have_snapshot = false;
  bool check = true;
  BookOutputs out{book_log_path(pair), std::nullopt, std::nullopt};
  for (;;) {
    auto got = co_await ws->receive_event();
    // Tested first because a stop closes the socket, which would otherwise read as a lost
    // connection. A message that did arrive is still handled below even when the silence watch has
    // fired.
    if (stop.stopped()) co_return Status{};
    if (silence.fired() && (!got || got->kind != net::WsEvent::Kind::Message)) co_return err(silence.message());
    if (!got) co_return got.error();
    if (got->kind != net::WsEvent::Kind::Message) co_return Status{};
    if (got->message.binary) continue;
    const std::string& text = got->message.data;
    V2Frame f = parse_v2_frame(text);
    if (!f.json_ok || !f.channel) continue;
    if (*f.channel == "trade") {
      // Trades go to the interface alone, so those of an uncharted pair are dropped before the
      // second parse.
      if (!is_charted(pair)) continue;
      if (f.type != "update" || !f.has_data) continue;
      Json doc = Json::parse(text, nullptr, false);
      auto trades = trades_from(doc.value("data", Json()), pair);
      if (trades.empty()) continue;
      Json list = Json::array();
      for (const auto& t : trades) list.push_back(to_json(t));
      emit("kraken-trade", list);
      continue;
    }
    if (*f.channel != "book" || !f.has_data) continue;
    if (f.type == "snapshot") {
      book.clear();
      have_snapshot = true;
    }
    if (!have_snapshot) continue;
    for (const auto& entry : f.data) {
      // The book no longer matches Kraken's; ending the connection lets the next attempt start
      // from a fresh snapshot.
      if (auto s = apply_checked(book, entry, check, pair); !s) {
        ws->close_detached();
        co_return s;
      }
    }
    // is_charted is asked again for each frame, so a chart change takes effect without a
    // reconnect.
    put_out(out, book, pair, is_charted(pair), spot_heat, log_state);
  }
}

}  // namespace

rt::awaitable<void> spot_session_task(std::string pair, std::shared_ptr<Stop> stop) {
  hand_start_prune(pair);
  // Lives in this coroutine's frame, which outlasts the attempts that refer to it.
  LogState log_state{clock::mono()};
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_spot_primary(pair, log_state, *stop); };
  std::function<void()> ended = [&] {
    if (is_charted(pair)) emit("kraken-book-status", Json("down"));
  };
  std::string what = "spot session";
  co_await keep_running(what, pair, stop, attempt, ended);
}

}  // namespace lode::kraken::live_books_internal
