/*
 * Relays each accepted connection to the target port through two copy loops, one for each
 * direction, that share a set of flags. The control methods never touch a socket: they set flags
 * or the delay, and the coroutines act on them at their next check. The list of connections is
 * guarded by the server's mutex, while flags and counters are atomic.
 */
#include "fakes/tcp_proxy.hpp"

#include <array>
#include <atomic>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fakes/server_util.hpp"

namespace fakes {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors come back as values in a tuple, so a closed socket ends a loop without an exception.
constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);
// Shared by the connection's coroutine and the proxy's list, so the flags can still be set after
// the connection has ended.
struct Path {
  std::atomic<bool> dead{false};  // stalled: what arrives is swallowed
  std::atomic<bool> held{false};  // held: nothing more is read, so a writer's bytes pile up
  // Points at the proxy's one total, which all connections add to.
  std::atomic<std::size_t>* held_bytes = nullptr;
};
using Dead = std::shared_ptr<Path>;

// Waits on a timer that doesn't expire, until it is cancelled. The suspended caller keeps its
// sockets alive, so the peers see no close.
asio::awaitable<void> forever(tcp::socket& s) {
  asio::steady_timer never(s.get_executor(), asio::steady_timer::time_point::max());
  co_await never.async_wait(tuple_await);
}

// Copies one direction until either side ends.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, Dead dead) {
  std::array<char, 16384> buf{};
  for (;;) {
    if (dead->held.load()) co_await forever(from);
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), tuple_await);
    if (ec) co_return;
    // hold() may come while a read is already waiting. The bytes that read returns are counted and
    // not forwarded, and reading stops here.
    if (dead->held.load()) {
      *dead->held_bytes += n;
      co_await forever(from);
    }
    // A stalled path goes on reading and discards the data, so the sender notices no
    // back-pressure; that is the difference from hold().
    if (dead->dead.load()) continue;
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.data(), n), tuple_await);
    if (wec) co_return;
  }
}

}  // namespace

// The list only grows: its size is the number of connections accepted, ended ones included.
struct TcpProxy::State : detail::ServerBase {
  std::uint16_t target = 0;
  std::vector<Dead> conns;
  std::atomic<std::size_t> held_bytes{0};
  std::atomic<long long> delay_ms{0};  // for connections accepted from now on
};

TcpProxy::TcpProxy(std::uint16_t target_port) : st_(std::make_unique<State>()) {
  st_->target = target_port;
  st_->start([st = st_.get()](tcp::socket client) -> asio::awaitable<void> {
    // Registered before the delay and the upstream connect, so stall(), hold() and the waiters see
    // a connection as soon as it is accepted.
    auto dead = std::make_shared<Path>();
    dead->held_bytes = &st->held_bytes;
    {
      std::lock_guard lk(st->mu);
      st->conns.push_back(dead);
    }
    st->cv.notify_all();
    if (const auto d = st->delay_ms.load(); d > 0) {
      asio::steady_timer later(client.get_executor(), std::chrono::milliseconds(d));
      co_await later.async_wait(tuple_await);
    }
    tcp::socket upstream(client.get_executor());
    auto [ec] = co_await upstream.async_connect({asio::ip::make_address("127.0.0.1"), st->target}, tuple_await);
    if (ec) co_return;
    using namespace asio::experimental::awaitable_operators;
    // The first direction to end cancels the other.
    co_await (pump(client, upstream, dead) || pump(upstream, client, dead));
    if (!dead->dead.load()) co_return;  // an end on a live path is passed on by closing both
    // A dead path tells neither side anything: both sockets stay open until the proxy goes.
    co_await forever(client);
  });
}

// The coroutines use a raw pointer to the state, so they must be stopped before it is freed.
TcpProxy::~TcpProxy() { st_->stop(); }

std::uint16_t TcpProxy::port() const { return st_->port; }

std::string TcpProxy::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(st_->port);
}

void TcpProxy::stall() {
  std::lock_guard lk(st_->mu);
  for (auto& d : st_->conns) d->dead.store(true);
}

void TcpProxy::hold() {
  std::lock_guard lk(st_->mu);
  for (auto& d : st_->conns) d->held.store(true);
}

void TcpProxy::delay_new(Millis d) { st_->delay_ms.store(d.count()); }

std::size_t TcpProxy::held_bytes() const { return st_->held_bytes.load(); }

std::size_t TcpProxy::connections() const {
  std::lock_guard lk(st_->mu);
  return st_->conns.size();
}

// Returns false if the timeout passes with fewer than n accepted.
bool TcpProxy::wait_for_connections(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->conns.size() >= n; });
}

}  // namespace fakes
