/*
 * Runs a scripted WebSocket server in which each accepted socket becomes a session that reads the
 * upgrade request, records it, then refuses or accepts it. An accepted session runs a reader and a
 * writer side by side until one of them ends. The reader records frames and queues the script's
 * answers in the connection's outbox; the writer drains that outbox in order. Script, logs and the
 * connection set are shared with test threads under the State mutex, while outboxes belong to the
 * server thread, so push and push_to post their work there.
 */
#include "fakes/ws_server.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fakes/server_util.hpp"

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// Errors come back as a value in the tuple instead of being thrown, so the coroutines below test
// ec and end with co_return.
constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);

// One client connection; touched only on the server thread.
struct Conn {
  Conn(asio::any_io_executor ex, int n) : wake(ex), pause(ex), id(n) {}
  std::deque<WsFrame> outbox;
  asio::steady_timer wake;   // cancelled to wake the writer
  asio::steady_timer pause;  // a frame's delay
  int id;
  void send(WsFrame f) {
    outbox.push_back(std::move(f));
    // If the writer is not waiting, the cancel does nothing and no frame is lost: the writer looks
    // at the outbox again before it next waits.
    wake.cancel();
  }
};

}  // namespace

struct WsServer::State : detail::ServerBase {
  std::vector<WsFrame> greeting;
  std::function<std::vector<WsFrame>(const WsFrame&)> on_msg;
  std::function<std::vector<WsFrame>(int, const WsFrame&)> on_conn_msg;
  int next_conn = 0;
  // 0 accepts handshakes; another value is the HTTP status sent back.
  int refuse = 0;
  std::vector<Req> handshakes;
  std::vector<WsFrame> received;
  std::map<int, std::size_t> pings;  // ping control frames received, by connection
  std::set<std::shared_ptr<Conn>> conns;

  void record(WsFrame f) {
    {
      std::lock_guard lk(mu);
      received.push_back(std::move(f));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv.notify_all();
  }
};

namespace {

// Sends one frame at a time, as Beast allows a single pending write per stream. It returns on
// cancellation, on a write error, or after Drop, Cut or Close, and frames still queued then are
// not sent.
template <class Ws>
asio::awaitable<void> writer(Ws& ws, std::shared_ptr<Conn> conn) {
  for (;;) {
    while (conn->outbox.empty()) {
      // The timer never expires by itself. The wait ends either through send() or because the
      // reader has finished and this coroutine is cancelled; the cancellation state tells the two
      // apart.
      conn->wake.expires_at(asio::steady_timer::time_point::max());
      co_await conn->wake.async_wait(tuple_await);
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return;
    }
    WsFrame f = std::move(conn->outbox.front());
    conn->outbox.pop_front();
    if (f.delay.count() > 0) {
      // Delays add up along the queue: two frames of 50 ms each leave at about 50 and 100 ms.
      conn->pause.expires_after(f.delay);
      co_await conn->pause.async_wait(tuple_await);
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) co_return;
    }
    if (f.kind == WsFrame::Kind::Drop) {
      boost::system::error_code ec;
      // Closing the TCP socket directly skips the WebSocket closing handshake and, on wss, the TLS
      // shutdown too.
      beast::get_lowest_layer(ws).close(ec);
      co_return;
    }
    if (f.kind == WsFrame::Kind::Cut) {
      // A server's frame is unmasked: FIN and binary, the length, then half the payload.
      const std::size_t len = std::min<std::size_t>(f.data.size(), 0xffff);
      std::string raw(1, static_cast<char>(0x82));
      // Lengths up to 125 fit in one byte; 126 announces a 16-bit big-endian length. A payload of
      // 300 bytes gives 126, 1, 44, and then 150 bytes of data.
      if (len < 126) {
        raw.push_back(static_cast<char>(len));
      } else {
        raw.push_back(static_cast<char>(126));
        raw.push_back(static_cast<char>(len >> 8));
        raw.push_back(static_cast<char>(len & 0xff));
      }
      raw += f.data.substr(0, len / 2);
      // Written below the WebSocket stream, which would otherwise wrap these bytes in a frame of
      // its own. On wss they still pass through TLS.
      co_await asio::async_write(ws.next_layer(), asio::buffer(raw), tuple_await);
      boost::system::error_code ec;
      beast::get_lowest_layer(ws).close(ec);
      co_return;
    }
    if (f.kind == WsFrame::Kind::Ping) {
      // The protocol limits a control frame's payload to 125 bytes.
      auto [ec] = co_await ws.async_ping(websocket::ping_data(f.data.substr(0, 125)), tuple_await);
      if (ec) co_return;
      continue;
    }
    if (f.is_close()) {
      websocket::close_reason cr;
      cr.code = f.code;
      co_await ws.async_close(cr, tuple_await);
      co_return;
    }
    // The text or binary setting stays on the stream, so it is set anew for each message.
    ws.binary(f.is_binary());
    auto [ec, n] = co_await ws.async_write(asio::buffer(f.data), tuple_await);
    if (ec) co_return;
  }
}

template <class Ws>
asio::awaitable<void> reader(Ws& ws, WsServer::State* st, std::shared_ptr<Conn> conn) {
  // Beast calls this from inside a read and answers pings itself. A close is not handled here, as
  // it ends the read below with error::closed.
  ws.control_callback([st, id = conn->id](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) {
      WsFrame f{WsFrame::Kind::Pong, std::string(payload), 0};
      f.conn = id;
      st->record(std::move(f));
    } else if (kind == websocket::frame_type::ping) {
      std::lock_guard lk(st->mu);
      ++st->pings[id];
    }
  });
  for (;;) {
    beast::flat_buffer b;
    auto [ec, n] = co_await ws.async_read(b, tuple_await);
    if (ec == websocket::error::closed) {
      auto c = WsFrame::close(static_cast<std::uint16_t>(ws.reason().code));
      c.conn = conn->id;
      st->record(std::move(c));
      co_return;
    }
    // A connection that breaks without a close frame ends here and leaves no record.
    if (ec) co_return;
    WsFrame f{ws.got_binary() ? WsFrame::Kind::Binary : WsFrame::Kind::Text, beast::buffers_to_string(b.data()), 0};
    f.conn = conn->id;
    std::function<std::vector<WsFrame>(const WsFrame&)> fn;
    std::function<std::vector<WsFrame>(int, const WsFrame&)> conn_fn;
    {
      // The handlers are copied under the lock and called without it, so a handler may itself use
      // server methods that take the mutex.
      std::lock_guard lk(st->mu);
      fn = st->on_msg;
      conn_fn = st->on_conn_msg;
    }
    // Recorded before any answer is queued: a client that has its answer can rely on the frame
    // being in received().
    st->record(f);
    // A per-connection handler replaces the general one; the two are not combined.
    if (conn_fn)
      for (auto& r : conn_fn(conn->id, f)) conn->send(std::move(r));
    else if (fn)
      for (auto& r : fn(f)) conn->send(std::move(r));
  }
}

template <class Ws>
asio::awaitable<void> session(WsServer::State* st, Ws& ws) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  // The request is read by hand rather than by async_accept, so that it can be recorded and
  // refused.
  auto [ec, n] = co_await http::async_read(ws.next_layer(), buf, req, tuple_await);
  if (ec) co_return;
  Req r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  // Without a '?' q is npos and the path is the whole target; "/stream?a=1" splits into "/stream"
  // and "a=1".
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  int refuse;
  std::vector<WsFrame> greeting;
  {
    std::lock_guard lk(st->mu);
    st->handshakes.push_back(r);
    refuse = st->refuse;
    greeting = st->greeting;
  }
  st->cv.notify_all();
  if (refuse != 0 || !websocket::is_upgrade(req)) {
    // A plain HTTP request gets 400 when no refusal status is set.
    http::response<http::string_body> res{static_cast<http::status>(refuse ? refuse : 400), req.version()};
    res.body() = "refused";
    res.prepare_payload();
    co_await http::async_write(ws.next_layer(), res, tuple_await);
    co_return;
  }
  auto [aec] = co_await ws.async_accept(req, tuple_await);
  if (aec) co_return;

  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lk(st->mu);
    // Refused handshakes use up no number, so an index in handshakes() can differ from the
    // connection's id.
    conn = std::make_shared<Conn>(ex, st->next_conn++);
    st->conns.insert(conn);
  }
  st->cv.notify_all();
  // Nothing suspends between registering the connection and this loop, so a push posted meanwhile
  // lands behind the greeting.
  for (auto& f : greeting) conn->outbox.push_back(std::move(f));
  using namespace asio::experimental::awaitable_operators;
  // The first to finish cancels the other, and both have ended before this resumes, so ws outlives
  // its users.
  co_await (reader(ws, st, conn) || writer(ws, conn));
  {
    std::lock_guard lk(st->mu);
    st->conns.erase(conn);
  }
  st->cv.notify_all();
}

}  // namespace

WsServer::WsServer() : st_(std::make_unique<State>()) {
  st_->start([st = st_.get()](tcp::socket s) -> asio::awaitable<void> {
    websocket::stream<tcp::socket> ws(std::move(s));
    co_await session(st, ws);
  });
}

WsServer::WsServer(TlsCert cert) : st_(std::make_unique<State>()) {
  st_->use_tls(cert);
  st_->start([st = st_.get()](tcp::socket s) -> asio::awaitable<void> {
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(s), *st->tls);
    auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, tuple_await);
    if (ec) {
      // Counted apart: a failed TLS handshake never reaches session() and adds nothing to
      // handshakes().
      ++st->tls_failed;
      co_return;
    }
    co_await session(st, ws);
  });
}

// The coroutines hold raw State pointers, so the server is stopped before State is released.
WsServer::~WsServer() { st_->stop(); }

void WsServer::greet(std::vector<WsFrame> frames) {
  std::lock_guard lk(st_->mu);
  st_->greeting = std::move(frames);
}
void WsServer::on_message(std::function<std::vector<WsFrame>(const WsFrame&)> fn) {
  std::lock_guard lk(st_->mu);
  st_->on_msg = std::move(fn);
}
void WsServer::on_conn_message(std::function<std::vector<WsFrame>(int, const WsFrame&)> fn) {
  std::lock_guard lk(st_->mu);
  st_->on_conn_msg = std::move(fn);
}
// Has no effect on answers while an on_conn_message handler is set.
void WsServer::echo() {
  on_message([](const WsFrame& f) { return std::vector<WsFrame>{f}; });
}
void WsServer::refuse_handshakes(int status) {
  std::lock_guard lk(st_->mu);
  st_->refuse = status;
}
void WsServer::push(WsFrame frame) {
  // Returns before the frame is sent; the connections that get it are those open when the posted
  // task runs.
  asio::post(*st_->ioc, [st = st_.get(), frame = std::move(frame)] {
    std::set<std::shared_ptr<Conn>> conns;
    {
      std::lock_guard lk(st->mu);
      conns = st->conns;
    }
    for (const auto& c : conns) c->send(frame);
  });
}

void WsServer::push_to(int conn, WsFrame frame) {
  asio::post(*st_->ioc, [st = st_.get(), conn, frame = std::move(frame)] {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lk(st->mu);
      for (const auto& x : st->conns)
        if (x->id == conn) c = x;
    }
    if (c) c->send(frame);
  });
}

bool WsServer::is_open(int conn) const {
  std::lock_guard lk(st_->mu);
  for (const auto& x : st_->conns)
    if (x->id == conn) return true;
  return false;
}

std::uint16_t WsServer::port() const { return st_->port; }
std::string WsServer::url(std::string_view path) const {
  return std::string(st_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(st_->port) + std::string(path);
}
std::vector<Req> WsServer::handshakes() const {
  std::lock_guard lk(st_->mu);
  return st_->handshakes;
}
std::vector<WsFrame> WsServer::received() const {
  std::lock_guard lk(st_->mu);
  return st_->received;
}
std::size_t WsServer::pings(int conn) const {
  std::lock_guard lk(st_->mu);
  auto it = st_->pings.find(conn);
  return it == st_->pings.end() ? 0 : it->second;
}

std::size_t WsServer::open_connections() const {
  std::lock_guard lk(st_->mu);
  return st_->conns.size();
}
bool WsServer::wait_for_frames(std::size_t n, Millis timeout) const {
  // The count covers all frames since the server started, not since this call; false means the
  // timeout passed first.
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->received.size() >= n; });
}
bool WsServer::wait_for_handshakes(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->handshakes.size() >= n; });
}
bool WsServer::wait_for_open(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  // Counts connections open at this moment, so the number can fall again later.
  return st_->cv.wait_for(lk, timeout, [&] { return st_->conns.size() >= n; });
}
int WsServer::tls_failures() const { return st_->tls_failed.load(); }

}  // namespace fakes
