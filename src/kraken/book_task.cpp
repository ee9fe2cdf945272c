// A book task's connection and reconnect loop: the WebSocket opened and written, and the
// attempts run one after another with the shared back-off wait between them.
#include <mutex>
#include <vector>

#include "core/log.hpp"
#include "kraken/live_books.hpp"
#include "kraken/live_books_internal.hpp"
#include "net/backoff.hpp"

namespace lode::kraken {

namespace live_books_internal {

namespace {

using std::chrono::milliseconds;

// The slots below are never destroyed: a worker still running at exit may use them.
std::atomic<double> g_wait_scale{1.0};
std::mutex g_waits_mu;
std::vector<milliseconds>& g_waits = *new std::vector<milliseconds>();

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

}  // namespace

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

void clear_waits() {
  std::lock_guard lk(g_waits_mu);
  g_waits.clear();
}

}  // namespace live_books_internal

namespace testing {

using namespace live_books_internal;

void set_wait_scale(double scale) { g_wait_scale = scale; }

std::vector<milliseconds> waits() {
  std::lock_guard lk(g_waits_mu);
  return g_waits;
}

}  // namespace testing

}  // namespace lode::kraken
