#include "kraken/live_books.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "kraken/book.hpp"
#include "kraken/book_log.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/kraken.hpp"
#include "net/backoff.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace lode::kraken {

namespace {

using Mono = clock::Mono;
using std::chrono::milliseconds;

constexpr std::size_t kMaxSessions = 8;
constexpr milliseconds kEventEvery{100};
constexpr milliseconds kRecordEvery{5000};
constexpr std::chrono::hours kPruneEvery{1};
const char* const kFlagships[] = {"BTC/USD", "ETH/USD"};

// ---- stopping a book task ------------------------------------------------------------------

// A book task is stopped by a flag it checks after every wait, and by closing its
// WebSocket so that a pending receive ends, rather than by cancelling the coroutine: a
// cancellation that meets a receive finishing on the socket's strand at the same moment
// would touch the finished operation's freed handler.
struct Stop {
  std::atomic<bool> flag{false};
  std::mutex mu;
  std::shared_ptr<net::WebSocket> ws;

  bool stopped() const { return flag.load(); }
  void stop() {
    flag = true;
    std::shared_ptr<net::WebSocket> open;
    {
      std::lock_guard lk(mu);
      open = std::exchange(ws, nullptr);
    }
    if (open) open->close_detached();
  }
  // The connection a stop has to close; false when the stop came first.
  bool hold(std::shared_ptr<net::WebSocket> w) {
    {
      std::lock_guard lk(mu);
      if (!flag) {
        ws = std::move(w);
        return true;
      }
    }
    w->close_detached();
    return false;
  }
  void release() {
    std::lock_guard lk(mu);
    ws.reset();
  }
};

// A running book task: stopping it takes effect at its next wait; it sends nothing after.
struct Task {
  rt::TaskHandle handle;
  std::shared_ptr<Stop> stop;
  void abort() const {
    if (stop) stop->stop();
  }
  bool finished() const { return handle.finished(); }
};

// Forgets the connection when a run ends, however it ends.
struct Held {
  Stop& stop;
  ~Held() { stop.release(); }
};

template <class F>
Task start_task(F body) {
  auto stop = std::make_shared<Stop>();
  auto fn = [body = std::move(body), stop]() { return body(stop); };
  return Task{rt::spawn(std::move(fn)), stop};
}

// ---- process-wide slots ------------------------------------------------------------------

struct Session {
  Task task;
  Mono touched;
  bool pinned = false;
};

// The slots below are never destroyed: a worker still running at exit may use them.
std::mutex g_sessions_mu;  // SESSIONS
std::optional<std::map<std::string, Session>>& g_sessions =
    *new std::optional<std::map<std::string, Session>>();  // made by the first ensure_session
std::mutex g_charted_mu;                                   // CHARTED
std::optional<std::string>& g_charted = *new std::optional<std::string>();
std::mutex g_book_task_mu;  // BOOK_TASK
Task& g_book_task = *new Task();
std::mutex g_spot_task_mu;  // SPOT_TASK
Task& g_spot_task = *new Task();

std::atomic<double> g_wait_scale{1.0};
// Kraken Futures drops a client that sends no ping for 60 s, however busy the feed is.
std::atomic<long long> g_futures_ping_ms{30'000};
std::mutex g_waits_mu;
std::vector<milliseconds>& g_waits = *new std::vector<milliseconds>();

void emit(const char* event, const Json& payload) {
  try {
    shell().emit(event, payload);
  } catch (...) {
    // A window that cannot take an event does not stop a book.
  }
}

void set_charted(const std::string& pair) {
  std::lock_guard lk(g_charted_mu);
  g_charted = pair;
}

void clear_spot_book() {
  auto& slot = spot_book();
  std::lock_guard lk(slot.mu);
  slot.book.reset();
}

// The wait before the next attempt, by the shared back-off rule, then slept.
rt::awaitable<void> wait_after(net::Backoff& backoff, Mono started, const Stop& stop) {
  auto lasted = std::chrono::duration_cast<milliseconds>(clock::mono() - started);
  milliseconds wait = backoff.next(lasted);
  {
    std::lock_guard lk(g_waits_mu);
    g_waits.push_back(wait);
  }
  auto scaled = milliseconds(static_cast<long long>(static_cast<double>(wait.count()) * g_wait_scale.load()));
  auto until = std::chrono::steady_clock::now() + scaled;
  while (!stop.stopped()) {
    auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= milliseconds(0)) break;
    co_await rt::sleep(std::min(left, milliseconds(50)));
  }
}

// Runs one stream's attempts until stopped: each end is logged as closed or failed, `ended`
// tells the interface, then the shared back-off wait.
rt::awaitable<void> keep_running(std::string what, std::string name, std::shared_ptr<Stop> stop,
                                 std::function<rt::awaitable<Status>()> attempt, std::function<void()> ended) {
  net::Backoff backoff;
  for (;;) {
    Mono started = clock::mono();
    auto op = attempt();
    Status s = co_await std::move(op);
    if (stop->stopped()) co_return;
    if (s)
      log::info("kraken", "{} closed ({})", what, name);
    else
      log::warn("kraken", "{} error ({}): {}", what, name, s.message());
    ended();
    co_await wait_after(backoff, started, *stop);
    if (stop->stopped()) co_return;
  }
}

rt::awaitable<Result<std::shared_ptr<net::WebSocket>>> open_ws(const std::string& base, const std::string& path) {
  auto url = ws_url(base, path);
  if (!url) co_return url.error();
  auto op = net::WebSocket::connect(*url);
  co_return co_await std::move(op);
}

rt::awaitable<Status> send(net::WebSocket& ws, std::string text) {
  auto op = ws.send_text(std::move(text));
  co_return co_await std::move(op);
}

// Book-log work runs on the blocking pool, never on a runtime worker.
rt::awaitable<void> append_off_thread(std::filesystem::path path, BookSnapshot snap) {
  auto fn = [path = std::move(path), snap = std::move(snap)] { (void)append_book_log(path, snap); };
  co_await rt::blocking(std::move(fn));
}

rt::awaitable<void> prune_off_thread(const std::string& name) {
  auto path = book_log_path(name);
  if (!path) co_return;
  auto fn = [p = *path] { prune_book_log(p); };
  co_await rt::blocking(std::move(fn));
}

// A writer prunes its log when it starts and then hourly, so a session that stays up for
// days still keeps 36 hours.
rt::awaitable<void> record(const std::filesystem::path& path, const BookSnapshot& snap, Mono now, Mono& last_prune) {
  if (now - last_prune >= kPruneEvery) {
    last_prune = now;
    auto fn = [p = path] { prune_book_log(p); };
    co_await rt::blocking(std::move(fn));
  }
  co_await append_off_thread(path, snap);
}

// Applies one version 2 book element the way Kraken keeps the book: cut to the subscribed
// depth, then the element's checksum verified (unless prices are finer than a tick).
// A book's throttled outputs: a snapshot recorded every kRecordEvery and, while `events`
// holds, a "kraken-book" event every kEventEvery; `finish` completes the snapshot first.
struct BookOutputs {
  std::optional<std::filesystem::path> path;
  std::optional<Mono> last_event, last_record;
};

// True when a stop came while the snapshot was written.
rt::awaitable<bool> put_out(BookOutputs& out, const Book& book, const std::string& name, bool events,
                            void (*finish)(BookSnapshot&, const Book&), Mono& last_prune, const Stop& stop) {
  Mono now = clock::mono();
  bool record_due = !out.last_record || now - *out.last_record >= kRecordEvery;
  bool event_due = events && (!out.last_event || now - *out.last_event >= kEventEvery);
  if (!record_due && !event_due) co_return false;
  auto snap = snapshot(book, name);
  if (!snap) co_return false;
  finish(*snap, book);
  if (record_due) {
    out.last_record = now;
    if (out.path) co_await record(*out.path, *snap, now, last_prune);
    if (stop.stopped()) co_return true;
  }
  if (event_due) {
    out.last_event = now;
    emit("kraken-book", to_json(*snap));
  }
  co_return false;
}

Status apply_checked(Book& book, const V2Entry& entry, bool& check, const std::string& pair) {
  apply_v2_levels(book, entry);
  truncate_book(book);
  if (check) {
    for (const auto* side : {&entry.bids, &entry.asks})
      for (const auto& l : *side)
        if (check && l.has_price && finer_than_tick(l.price_text)) {
          check = false;
          log::info("kraken", "book checksum not verified ({}): prices finer than 0.00001", pair);
        }
  }
  if (check && entry.checksum && book_checksum(book) != *entry.checksum) return err("book checksum mismatch");
  return {};
}

// ---- spot session ------------------------------------------------------------------------

rt::awaitable<Status> run_spot_primary(std::string pair, Mono& last_prune, Stop& stop) {
  auto conn = co_await open_ws(endpoints::spot_ws(), "/v2");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, spot_book_subscription(pair)); !s) co_return s;
  if (auto s = co_await send(*ws, spot_trade_subscription(pair)); !s) co_return s;
  log::info("kraken", "spot session open ({})", pair);
  if (is_charted(pair)) emit("kraken-book-status", Json("up"));

  Book book;
  bool have_snapshot = false;
  bool check = true;
  BookOutputs out{book_log_path(pair), std::nullopt, std::nullopt};
  for (;;) {
    auto got = co_await ws->receive_event();
    if (stop.stopped()) co_return Status{};
    if (!got) co_return got.error();
    if (got->kind != net::WsEvent::Kind::Message) co_return Status{};
    if (got->message.binary) continue;
    const std::string& text = got->message.data;
    V2Frame f = parse_v2_frame(text);
    if (!f.json_ok || !f.channel) continue;
    if (*f.channel == "trade") {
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
      if (auto s = apply_checked(book, entry, check, pair); !s) {
        ws->close_detached();
        co_return s;
      }
    }
    auto put = put_out(out, book, pair, is_charted(pair), spot_heat, last_prune, stop);
    if (co_await std::move(put)) co_return Status{};
  }
}

rt::awaitable<void> session_task(std::string pair, std::shared_ptr<Stop> stop) {
  co_await prune_off_thread(pair);
  Mono last_prune = clock::mono();
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_spot_primary(pair, last_prune, *stop); };
  std::function<void()> ended = [&] {
    if (is_charted(pair)) emit("kraken-book-status", Json("down"));
  };
  std::string what = "spot session";
  co_await keep_running(what, pair, stop, attempt, ended);
}

std::optional<std::filesystem::path> sticky_path() {
  auto dir = folders::app_data();
  if (dir.empty()) return std::nullopt;
  (void)folders::ensure(dir);
  return dir / "recorded-pairs.json";
}

void save_sticky() {
  Json pairs = Json::array();
  {
    std::lock_guard lk(g_sessions_mu);
    if (g_sessions)
      for (const auto& [pair, s] : *g_sessions)
        if (!s.pinned) pairs.push_back(pair);
  }
  auto path = sticky_path();
  if (!path) return;
  (void)write_whole(*path, pairs.dump());
}

// ---- perpetual book stream and its spot feed -----------------------------------------------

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

rt::awaitable<Status> run_book(std::string product, Mono& last_prune, Stop& stop) {
  auto conn = co_await open_ws(endpoints::futures_ws(), "/ws/v1");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, futures_book_subscription(product)); !s) co_return s;
  KeepAlive keep_alive(ws);
  log::info("kraken", "book stream open ({})", product);
  emit("kraken-book-status", Json("up"));

  Book book;
  bool have_snapshot = false;
  BookOutputs out{book_log_path(product), std::nullopt, std::nullopt};
  for (;;) {
    auto got = co_await ws->receive_event();
    if (stop.stopped()) co_return Status{};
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
    auto put = put_out(out, book, product, true, densify_snapshot, last_prune, stop);
    if (co_await std::move(put)) co_return Status{};
  }
}

rt::awaitable<void> book_task(std::string product, std::shared_ptr<Stop> stop) {
  co_await prune_off_thread(product);
  Mono last_prune = clock::mono();
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_book(product, last_prune, *stop); };
  std::function<void()> ended = [] { emit("kraken-book-status", Json("down")); };
  std::string what = "book stream";
  co_await keep_running(what, product, stop, attempt, ended);
}

rt::awaitable<Status> run_spot_book(std::string pair, Stop& stop) {
  auto conn = co_await open_ws(endpoints::spot_ws(), "/v2");
  if (!conn) co_return conn.error();
  auto ws = *conn;
  if (!stop.hold(ws)) co_return Status{};
  Held held{stop};
  if (auto s = co_await send(*ws, spot_book_subscription(pair)); !s) co_return s;
  log::info("kraken", "spot book stream open ({})", pair);
  bool check = true;
  for (;;) {
    auto got = co_await ws->receive_event();
    if (stop.stopped()) co_return Status{};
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

rt::awaitable<void> spot_feed_task(std::string pair, std::shared_ptr<Stop> stop) {
  std::function<rt::awaitable<Status>()> attempt = [&] { return run_spot_book(pair, *stop); };
  std::function<void()> ended = clear_spot_book;
  std::string what = "spot book stream";
  co_await keep_running(what, pair, stop, attempt, ended);
}

void replace_task(std::mutex& mu, Task& slot, Task next) {
  std::lock_guard lk(mu);
  slot.abort();
  slot = std::move(next);
}

}  // namespace

// ---- public -----------------------------------------------------------------------------

Result<std::string> ws_url(const std::string& base, const std::string& path) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (b.starts_with("wss://")) return b + path;
  if (b.starts_with("ws://")) {
    auto host = net::url_host("http://" + b.substr(5));
    if (host && net::is_loopback_host(*host)) return b + path;
  }
  return err("the Kraken WebSocket address must use wss");
}

namespace {

// A spot v2 "subscribe" for one pair on `channel`, with `extra` parameters.
std::string spot_subscription(const char* channel, const std::string& pair, Json extra) {
  Json params = Json::object();
  params["channel"] = channel;
  for (auto& [k, v] : extra.items()) params[k] = v;
  params["symbol"] = Json::array({pair});
  Json m = Json::object();
  m["method"] = "subscribe";
  m["params"] = std::move(params);
  return m.dump();
}

}  // namespace

std::string spot_book_subscription(const std::string& pair) {
  return spot_subscription("book", pair, Json{{"depth", 1000}});
}

std::string spot_trade_subscription(const std::string& pair) {
  return spot_subscription("trade", pair, Json::object());
}

std::string futures_book_subscription(const std::string& product) {
  Json m = Json::object();
  m["event"] = "subscribe";
  m["feed"] = "book";
  m["product_ids"] = Json::array({product});
  return m.dump();
}

std::optional<std::string> spot_pair_of(const std::string& product) {
  if (product.size() < 7 || !product.starts_with("PF_") || !product.ends_with("USD")) return std::nullopt;
  std::string base = product.substr(3, product.size() - 6);
  if (base == "XBT") base = "BTC";
  return base + "/USD";
}

bool is_charted(const std::string& pair) {
  std::lock_guard lk(g_charted_mu);
  return g_charted && *g_charted == pair;
}

void ensure_session(const std::string& pair, bool pinned) {
  {
    std::lock_guard lk(g_sessions_mu);
    if (!g_sessions) g_sessions.emplace();
    auto& sessions = *g_sessions;
    if (auto it = sessions.find(pair); it != sessions.end()) {
      it->second.touched = clock::mono();
      if (pinned) it->second.pinned = true;
      return;
    }
    auto body = [pair](std::shared_ptr<Stop> stop) { return session_task(pair, std::move(stop)); };
    sessions.emplace(pair, Session{start_task(std::move(body)), clock::mono(), pinned});
    while (sessions.size() > kMaxSessions) {
      auto victim = sessions.end();
      for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->second.pinned || is_charted(it->first)) continue;
        if (victim == sessions.end() || it->second.touched < victim->second.touched) victim = it;
      }
      if (victim == sessions.end()) break;
      std::string gone = victim->first;
      victim->second.task.abort();
      sessions.erase(victim);
      log::info("kraken", "spot session evicted ({}) -- {} live", gone, sessions.size());
    }
    log::info("kraken", "spot session up ({}) -- {} live", pair, sessions.size());
  }
  save_sticky();
}

void start_recorders() {
  std::vector<std::string> kept;
  if (auto path = sticky_path()) {
    std::string text;
    if (read_text(*path, text)) {
      Json doc = Json::parse(text, nullptr, false);
      bool all_text = doc.is_array();
      if (all_text)
        for (const auto& e : doc) all_text = all_text && e.is_string();
      if (all_text)
        for (const auto& e : doc) {
          const auto& p = e.get_ref<const std::string&>();
          if (p.find('/') != std::string::npos && p != "BTC/USD" && p != "ETH/USD") kept.push_back(p);
        }
    }
  }
  if (kept.empty()) {
    log::info("kraken",
              "background book recorders idle: no crypto pair charted on this install (flagships start with the first "
              "one)");
    return;
  }
  for (const char* f : kFlagships) ensure_session(f, true);
  for (const auto& p : kept) ensure_session(p, false);
  std::size_t count = 0;
  {
    std::lock_guard lk(g_sessions_mu);
    count = g_sessions ? g_sessions->size() : 0;
  }
  log::info("kraken", "background book recorders up: {} pairs (flagships [\"{}\", \"{}\"])", count, kFlagships[0],
            kFlagships[1]);
}

void book_start(const std::string& product) {
  if (product.find('/') != std::string::npos) {
    set_charted(product);
    clear_spot_book();
    ensure_session(product, false);
    emit("kraken-book-status", Json("up"));
    replace_task(g_book_task_mu, g_book_task, {});
    replace_task(g_spot_task_mu, g_spot_task, {});
    return;
  }
  clear_spot_book();
  Task spot;
  if (auto pair = spot_pair_of(product)) {
    auto body = [pair = *pair](std::shared_ptr<Stop> stop) { return spot_feed_task(pair, std::move(stop)); };
    spot = start_task(std::move(body));
  }
  replace_task(g_spot_task_mu, g_spot_task, std::move(spot));
  auto body = [product](std::shared_ptr<Stop> stop) { return book_task(product, std::move(stop)); };
  replace_task(g_book_task_mu, g_book_task, start_task(std::move(body)));
}

void book_stop() {
  replace_task(g_book_task_mu, g_book_task, {});
  replace_task(g_spot_task_mu, g_spot_task, {});
  clear_spot_book();
}

namespace testing {

void set_wait_scale(double scale) { g_wait_scale = scale; }

void set_futures_ping_every(milliseconds every) { g_futures_ping_ms = every.count(); }

std::vector<milliseconds> waits() {
  std::lock_guard lk(g_waits_mu);
  return g_waits;
}

void reset_books() {
  std::vector<Task> ended;
  {
    std::lock_guard lk(g_book_task_mu);
    ended.push_back(g_book_task);
  }
  {
    std::lock_guard lk(g_spot_task_mu);
    ended.push_back(g_spot_task);
  }
  book_stop();
  {
    std::lock_guard lk(g_sessions_mu);
    if (g_sessions)
      for (auto& [pair, s] : *g_sessions) {
        s.task.abort();
        ended.push_back(s.task);
      }
    g_sessions.reset();
  }
  // Aborted tasks stop at their next suspension point; wait for that, so that none sends
  // into the next test's shell.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& t : ended)
    while (!t.finished() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard lk(g_charted_mu);
    g_charted.reset();
  }
  std::lock_guard lk(g_waits_mu);
  g_waits.clear();
}

std::vector<std::string> session_pairs() {
  std::vector<std::string> out;
  std::lock_guard lk(g_sessions_mu);
  if (g_sessions)
    for (const auto& [pair, s] : *g_sessions) out.push_back(pair);
  return out;
}

}  // namespace testing

}  // namespace lode::kraken
