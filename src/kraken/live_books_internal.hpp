#pragma once
// What the live books' own files share (kraken/live_books.hpp is the module's face): how
// a book task is started and stopped, its connection and reconnect loop (book_task.cpp),
// a book's throttled outputs (book_outputs.cpp), and the stream tasks of the spot session
// (spot_session.cpp) and of the charted perpetual (futures_book.cpp).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "kraken/book.hpp"
#include "net/websocket.hpp"

namespace lode::kraken::live_books_internal {

using Mono = clock::Mono;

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

// ---- a connection that goes quiet ---------------------------------------------------------

// The spot feed sends a heartbeat every second while nothing else moves: ten seconds
// without a frame is a dead connection. (The Futures feed's limit follows its pings.)
inline constexpr std::chrono::milliseconds kSpotSilence{10'000};

// ---- a task's connection and reconnect loop (book_task.cpp) ----------------------------

// Runs one stream's attempts until stopped: each end is logged as closed or failed, `ended`
// tells the interface, then the shared back-off wait.
rt::awaitable<void> keep_running(std::string what, std::string name, std::shared_ptr<Stop> stop,
                                 std::function<rt::awaitable<Status>()> attempt, std::function<void()> ended);
rt::awaitable<Result<std::shared_ptr<net::WebSocket>>> open_ws(const std::string& base, const std::string& path);
rt::awaitable<Status> send(net::WebSocket& ws, std::string text);
// Forgets the waits testing::waits() reports.
void clear_waits();

// ---- a book's outputs (book_outputs.cpp) ----------------------------------------------

// An event to every window; a window that cannot take it does not stop a book.
void emit(const char* event, const Json& payload);

// What a book task keeps of its log across its connections.
struct LogState {
  Mono last_prune;
  std::size_t dropped = 0;  // records dropped since the log's writer last took one
};
// Hands the prune a writer starts with to the book logs' writer, without waiting.
void hand_start_prune(const std::string& name);

// A book's throttled outputs: a snapshot recorded every 5 s and, while `events` holds, a
// "kraken-book" event every 100 ms; `finish` completes the snapshot first.
struct BookOutputs {
  std::optional<std::filesystem::path> path;
  std::optional<Mono> last_event, last_record;
};

// Never waits: the record is handed to the book logs' writer, or dropped when it is behind.
void put_out(BookOutputs& out, const Book& book, const std::string& name, bool events,
             void (*finish)(BookSnapshot&, const Book&), LogState& state);

// Applies one version 2 book element the way Kraken keeps the book: cut to the subscribed
// depth, then the element's checksum verified (unless a price is finer than the book's
// widest scale).
Status apply_checked(Book& book, const V2Entry& entry, bool& check, const std::string& pair);

// ---- the stream tasks --------------------------------------------------------------------

// A recording spot session of one pair (spot_session.cpp).
rt::awaitable<void> spot_session_task(std::string pair, std::shared_ptr<Stop> stop);
// The charted perpetual's book stream, and the spot book beside it (futures_book.cpp).
rt::awaitable<void> futures_book_task(std::string product, std::shared_ptr<Stop> stop);
rt::awaitable<void> spot_feed_task(std::string pair, std::shared_ptr<Stop> stop);
void clear_spot_book();

}  // namespace lode::kraken::live_books_internal
