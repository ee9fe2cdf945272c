#include "net/websocket.hpp"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/log.hpp"

namespace lode::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);

using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Target {
  bool tls = false;
  std::string host;  // name or address, for resolving and the certificate check
  std::string port;
  std::string host_header;  // as written in the URL, with the port when one is given
  std::string path;         // path and query
  std::string shown;        // scheme://host[:port]/path for log records: no query
};

Result<Target> parse_target(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return err("invalid URL");
  Target t;
  std::string scheme(u->scheme());
  if (scheme == "wss")
    t.tls = true;
  else if (scheme != "ws")
    return err("unsupported URL scheme '" + scheme + "'");
  t.host = u->host_address();
  if (t.host.empty()) return err("invalid URL");
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.host_header = u->encoded_host_and_port();
  t.path = u->encoded_target();
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  t.shown = scheme + "://" + std::string(u->encoded_host_and_port()) + std::string(u->encoded_path());
  return t;
}

std::string describe_headers(const WsOptions& o) {
  std::string out;
  for (const auto& h : o.headers) {
    if (!out.empty()) out += ", ";
    out += h.name + ": " + (h.sensitive ? "(sensitive, " + std::to_string(h.value.size()) + " chars)" : h.value);
  }
  return out;
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  explicit Impl(Strand s) : strand(std::move(s)) {}

  Strand strand;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  rt::AsyncMutex write_mu;
  rt::AsyncMutex read_mu;
  beast::flat_buffer buffer;  // touched only by the one receiver
  std::atomic<bool> open{false};
  std::atomic<std::uint16_t> peer_code{0};
  std::atomic<bool> peer_closed{false};    // the peer's close frame was read
  std::atomic<bool> closing{false};        // a detached close owns the link's end
  std::atomic<clock::Mono::rep> heard{0};  // last frame from the peer, monotonic ticks
  std::atomic<std::uint64_t> frames{0};    // frames from the peer, any kind
  std::string shown;
  Millis close_limit{10000};  // for the closing handshake
  // Emitted when the link ends, for the read and the close under way (touched on the strand).
  asio::cancellation_signal read_end, close_end;

  void stamp() {
    heard = clock::mono().time_since_epoch().count();
    ++frames;
  }

  template <class F>
  auto with(F&& f) {
    if (auto* p = std::get_if<0>(&ws)) return f(**p);
    return f(*std::get<1>(ws));
  }

  // Ends the link and every operation waiting on it; runs on the strand. The library leaves
  // the socket open when a write fails, and a close crossing the peer's frames can leave its
  // read and close waiting on each other with nothing pending on the socket, so closing the
  // socket alone does not end them: they are cancelled too.
  void fail() {
    open = false;
    with([](auto& ws) {
      boost::system::error_code ec;
      beast::get_lowest_layer(ws).socket().close(ec);
      return 0;
    });
    read_end.emit(asio::cancellation_type::terminal);
    close_end.emit(asio::cancellation_type::terminal);
  }

  // Runs on the strand for every control frame the peer sends.
  void heard_control(websocket::frame_type kind) {
    stamp();
    if (kind != websocket::frame_type::close) return;
    // The library answers the close and fails a write waiting behind it as cancelled, and
    // that write's handler can run before the read's: mark the close now, while reading it.
    peer_code = with([](auto& ws) { return static_cast<std::uint16_t>(ws.reason().code); });
    peer_closed = true;
  }

  std::string describe(const boost::system::error_code& ec) {
    if (ec == websocket::error::closed || (peer_closed && ec == asio::error::operation_aborted)) {
      return fmt::format("websocket closed by peer (code {})", peer_code.load());
    }
    return ec.message();
  }
};

namespace {

template <class Ws>
rt::awaitable<Status> handshake(Ws& ws, const Target& t, const WsOptions& opts, Clock::time_point deadline) {
  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_never();
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  if (left.count() <= 0) co_return err(fmt::format("websocket connect to {}:{} timed out", t.host, t.port));
  websocket::stream_base::timeout to{};
  to.handshake_timeout = left;
  to.idle_timeout = opts.idle_timeout
                        ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(*opts.idle_timeout)
                        : websocket::stream_base::none();
  to.keep_alive_pings = opts.idle_timeout.has_value();
  ws.set_option(to);
  ws.set_option(
      websocket::stream_base::decorator([headers = opts.headers, ua = opts.user_agent](websocket::request_type& req) {
        if (!ua.empty()) req.set(beast::http::field::user_agent, ua);
        for (const auto& h : headers) req.set(h.name, h.value);
      }));
  ws.read_message_max(opts.max_message);
  websocket::response_type resp;
  auto [ec] = co_await ws.async_handshake(resp, t.host_header, t.path, tuple_await);
  if (ec == beast::error::timeout) co_return err(fmt::format("websocket connect to {}:{} timed out", t.host, t.port));
  if (ec) {
    if (resp.result_int() != 0 && resp.result_int() != 101)
      co_return err(fmt::format("websocket handshake refused (HTTP {})", resp.result_int()));
    co_return err(fmt::format("websocket handshake failed: {}", ec.message()));
  }
  // From here on the same bound applies to the closing handshake.
  to.handshake_timeout = opts.connect_timeout;
  ws.set_option(to);
  co_return Status{};
}

rt::awaitable<Status> connect_on_strand(std::shared_ptr<WebSocket::Impl> im, Target t, WsOptions opts) {
  const auto deadline = Clock::now() + opts.connect_timeout;
  const auto timed_out = [&] { return err(fmt::format("websocket connect to {}:{} timed out", t.host, t.port)); };
  tcp::resolver resolver(im->strand);
  auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, tuple_await);
  if (rec) co_return err(fmt::format("cannot resolve {}: {}", t.host, rec.message()));
  if (Clock::now() >= deadline) co_return timed_out();

  if (!t.tls) {
    auto ws = std::make_unique<PlainWs>(im->strand);
    beast::get_lowest_layer(*ws).expires_at(deadline);
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, tuple_await);
    if (cec == beast::error::timeout) co_return timed_out();
    if (cec) co_return err(fmt::format("connect to {}:{} failed: {}", t.host, t.port, cec.message()));
    if (Status s = co_await handshake(*ws, t, opts, deadline); !s) co_return s;
    ws->control_callback([p = im.get()](websocket::frame_type kind, beast::string_view) { p->heard_control(kind); });
    im->ws = std::move(ws);
  } else {
    auto ws = std::make_unique<TlsWs>(im->strand, client_context(opts.roots));
    beast::get_lowest_layer(*ws).expires_at(deadline);
    auto [cec, ep] = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, tuple_await);
    if (cec == beast::error::timeout) co_return timed_out();
    if (cec) co_return err(fmt::format("connect to {}:{} failed: {}", t.host, t.port, cec.message()));
    if (Status s = bind_host(ws->next_layer().native_handle(), t.host); !s) co_return s;
    auto [hec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, tuple_await);
    if (hec == beast::error::timeout) co_return timed_out();
    if (hec) co_return err(fmt::format("TLS handshake with {} failed: {}", t.host, hec.message()));
    if (Status s = co_await handshake(*ws, t, opts, deadline); !s) co_return s;
    ws->control_callback([p = im.get()](websocket::frame_type kind, beast::string_view) { p->heard_control(kind); });
    im->ws = std::move(ws);
  }
  im->heard = clock::mono().time_since_epoch().count();
  im->open = true;
  co_return Status{};
}

template <class Ws>
rt::awaitable<Status> write_frame(Ws& ws, const std::string& data, bool binary, WebSocket::Impl& im) {
  ws.binary(binary);
  auto [ec, n] = co_await ws.async_write(asio::buffer(data), tuple_await);
  if (ec) {
    im.fail();
    co_return err(im.describe(ec));
  }
  co_return Status{};
}

template <class Ws>
rt::awaitable<Status> ping_frame(Ws& ws, const std::string& data, WebSocket::Impl& im) {
  auto [ec] = co_await ws.async_ping(websocket::ping_data(data.data(), data.size()), tuple_await);
  if (ec) {
    im.fail();
    co_return err(im.describe(ec));
  }
  co_return Status{};
}

// Passes the caller's cancellation on to the signal a library operation is bound to, which
// the link's end emits too.
struct ForwardCancel {
  asio::cancellation_slot from;
  ForwardCancel(asio::cancellation_slot s, asio::cancellation_signal& to) : from(s) {
    if (from.is_connected()) from.assign([&to](asio::cancellation_type t) { to.emit(t); });
  }
  ~ForwardCancel() {
    if (from.is_connected()) from.clear();
  }
  ForwardCancel(const ForwardCancel&) = delete;
  ForwardCancel& operator=(const ForwardCancel&) = delete;
};

template <class Ws>
rt::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_message(Ws& ws, WebSocket::Impl& im) {
  im.buffer.clear();
  auto cs = co_await asio::this_coro::cancellation_state;
  const ForwardCancel forward(cs.slot(), im.read_end);
  co_return co_await ws.async_read(im.buffer, asio::bind_cancellation_slot(im.read_end.slot(), tuple_await));
}

template <class Ws>
rt::awaitable<std::optional<Result<WsMessage>>> read_frame(Ws& ws, WebSocket::Impl& im) {
  auto [ec, n] = co_await read_message(ws, im);
  if (!ec) im.stamp();
  if (ec) {
    if (ec == websocket::error::closed) im.peer_code = static_cast<std::uint16_t>(ws.reason().code);
    im.open = false;
    co_return Result<WsMessage>(err(im.describe(ec)));
  }
  WsMessage m;
  m.binary = ws.got_binary();
  m.data = beast::buffers_to_string(im.buffer.data());
  im.buffer.clear();
  co_return Result<WsMessage>(std::move(m));
}

template <class Ws>
rt::awaitable<std::optional<Result<WsEvent>>> read_event(Ws& ws, WebSocket::Impl& im) {
  auto [ec, n] = co_await read_message(ws, im);
  if (!ec) im.stamp();
  if (ec) {
    im.open = false;
    if (ec == websocket::error::closed) {
      im.peer_code = static_cast<std::uint16_t>(ws.reason().code);
      co_return Result<WsEvent>(WsEvent{WsEvent::Kind::Closed, {}});
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated)
      co_return Result<WsEvent>(WsEvent{WsEvent::Kind::Ended, {}});
    co_return Result<WsEvent>(err(im.describe(ec)));
  }
  WsEvent e;
  e.message.binary = ws.got_binary();
  e.message.data = beast::buffers_to_string(im.buffer.data());
  im.buffer.clear();
  co_return Result<WsEvent>(std::move(e));
}

template <class Ws>
rt::awaitable<Status> close_link(Ws& ws, std::uint16_t code, const std::string& reason, WebSocket::Impl& im) {
  if (!ws.is_open()) co_return Status{};
  websocket::close_reason cr;
  cr.code = code;
  cr.reason = reason;
  auto cs = co_await asio::this_coro::cancellation_state;
  const ForwardCancel forward(cs.slot(), im.close_end);
  auto [ec] = co_await ws.async_close(cr, asio::bind_cancellation_slot(im.close_end.slot(), tuple_await));
  im.open = false;
  if (ec && ec != websocket::error::closed && ec != asio::error::operation_aborted) co_return err(ec.message());
  co_return Status{};
}

// Ends the link when the closing handshake, and whatever it waits behind, outlasts the
// link's limit; the library's own bound does not cover a close waiting behind a stuck write.
struct CloseLimit {
  asio::steady_timer timer;
  explicit CloseLimit(const std::shared_ptr<WebSocket::Impl>& im) : timer(im->strand, im->close_limit) {
    timer.async_wait([im](boost::system::error_code ec) {
      if (!ec) im->fail();
    });
  }
};

// Runs a write on the link's strand. The library cannot cancel a write under way, and one
// cut short would leave half a frame on the wire: an abort of the writing task ends the link
// instead, which ends the write (and any read waiting beside it) with an error.
template <class T>
rt::awaitable<T> write_on_strand(std::shared_ptr<WebSocket::Impl> im, rt::awaitable<T> op) {
  auto state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<WebSocket::Impl>(im)](asio::cancellation_type type) {
      if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
      if (auto im = weak.lock()) asio::post(im->strand, [im] { im->fail(); });
    });
  }
  struct Unhook {
    asio::cancellation_slot slot;
    ~Unhook() {
      if (slot.is_connected()) slot.clear();
    }
  } unhook{slot};
  // No slot of its own: the hand-off back to this frame is never cancelled, the link is.
  co_return co_await asio::co_spawn(im->strand, std::move(op),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// An aborted task ends at the await, like any cancelled asio wait, instead of running on
// with an error value.
rt::awaitable<void> end_if_aborted() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
  if (!impl_ || impl_->closing) return;
  // Nobody can use the link any more: drop the connection without a closing handshake.
  drop();
}

void WebSocket::drop() {
  if (!impl_ || !impl_->open) return;
  auto im = impl_;
  asio::post(im->strand, [im] { im->fail(); });
}

rt::awaitable<Result<std::shared_ptr<WebSocket>>> WebSocket::connect(std::string url, WsOptions opts) {
  auto target = parse_target(url);
  if (!target) co_return target.error();
  auto ex = co_await asio::this_coro::executor;
  auto im = std::make_shared<Impl>(asio::make_strand(ex));
  im->close_limit = opts.connect_timeout;
  im->shown = target->shown;
  log::debug("net", "ws: connecting to {} headers [{}]", target->shown, describe_headers(opts));
  auto connecting = connect_on_strand(im, *target, std::move(opts));
  Status s = co_await rt::run_on(im->strand, std::move(connecting));
  co_await end_if_aborted();
  if (!s) {
    log::debug("net", "ws: {} failed ({})", target->shown, s.message());
    co_return s.error();
  }
  log::debug("net", "ws: connected to {}", target->shown);
  co_return std::shared_ptr<WebSocket>(new WebSocket(std::move(im)));
}

rt::awaitable<Status> WebSocket::send_text(std::string text) {
  auto im = impl_;
  auto guard = co_await im->write_mu.lock();
  auto op = [](std::shared_ptr<Impl> im, std::string data) -> rt::awaitable<Status> {
    co_return co_await im->with([&](auto& ws) { return write_frame(ws, data, false, *im); });
  }(im, std::move(text));
  Status st = co_await write_on_strand(im, std::move(op));
  co_await end_if_aborted();
  co_return st;
}

rt::awaitable<Status> WebSocket::send_binary(std::string bytes) {
  auto im = impl_;
  auto guard = co_await im->write_mu.lock();
  auto op = [](std::shared_ptr<Impl> im, std::string data) -> rt::awaitable<Status> {
    co_return co_await im->with([&](auto& ws) { return write_frame(ws, data, true, *im); });
  }(im, std::move(bytes));
  Status st = co_await write_on_strand(im, std::move(op));
  co_await end_if_aborted();
  co_return st;
}

rt::awaitable<Status> WebSocket::send_ping(std::string payload) {
  auto im = impl_;
  auto guard = co_await im->write_mu.lock();
  if (payload.size() > 125) payload.resize(125);
  auto op = [](std::shared_ptr<Impl> im, std::string data) -> rt::awaitable<Status> {
    co_return co_await im->with([&](auto& ws) { return ping_frame(ws, data, *im); });
  }(im, std::move(payload));
  Status st = co_await write_on_strand(im, std::move(op));
  co_await end_if_aborted();
  co_return st;
}

rt::awaitable<Result<WsMessage>> WebSocket::receive() {
  auto im = impl_;
  auto guard = co_await im->read_mu.lock();
  auto op = [](std::shared_ptr<Impl> im) -> rt::awaitable<std::optional<Result<WsMessage>>> {
    co_return co_await im->with([&](auto& ws) { return read_frame(ws, *im); });
  }(im);
  auto r = co_await rt::run_on(im->strand, std::move(op));
  co_await end_if_aborted();
  if (!r) co_return err("websocket read failed");
  co_return std::move(*r);
}

rt::awaitable<Status> WebSocket::close(std::uint16_t code, std::string reason) {
  auto im = impl_;
  auto guard = co_await im->write_mu.lock();
  auto op = [](std::shared_ptr<Impl> im, std::uint16_t code, std::string reason) -> rt::awaitable<Status> {
    const CloseLimit limit(im);
    co_return co_await im->with([&](auto& ws) { return close_link(ws, code, reason, *im); });
  }(im, code, std::move(reason));
  Status st = co_await rt::run_on(im->strand, std::move(op));
  co_await end_if_aborted();
  co_return st;
}

rt::awaitable<Result<WsEvent>> WebSocket::receive_event() {
  auto im = impl_;
  auto guard = co_await im->read_mu.lock();
  auto op = [](std::shared_ptr<Impl> im) -> rt::awaitable<std::optional<Result<WsEvent>>> {
    co_return co_await im->with([&](auto& ws) { return read_event(ws, *im); });
  }(im);
  auto r = co_await rt::run_on(im->strand, std::move(op));
  co_await end_if_aborted();
  if (!r) co_return err("websocket read failed");
  co_return std::move(*r);
}

void WebSocket::close_detached() {
  auto im = impl_;
  if (!im || !im->open || im->closing.exchange(true)) return;
  asio::co_spawn(
      im->strand,
      [](std::shared_ptr<Impl> im) -> rt::awaitable<void> {
        const CloseLimit limit(im);
        auto guard = co_await im->write_mu.lock();
        const std::string no_reason;
        co_await im->with([&](auto& ws) { return close_link(ws, 0, no_reason, *im); });
        // Whatever the peer did, the link ends here.
        im->fail();
      }(im),
      asio::detached);
}

bool WebSocket::is_open() const { return impl_ && impl_->open; }
clock::Mono WebSocket::last_heard() const {
  return clock::Mono(clock::Mono::duration(impl_ ? impl_->heard.load() : 0));
}
std::uint64_t WebSocket::frames_heard() const { return impl_ ? impl_->frames.load() : 0; }

struct SilenceWatch::State {
  std::atomic<bool> over{false};
  std::atomic<bool> fired{false};
  Millis limit{0};
};

SilenceWatch::SilenceWatch(const std::shared_ptr<WebSocket>& ws, Millis limit) : st_(std::make_shared<State>()) {
  st_->limit = limit;
  // Looked at often enough to notice soon after the limit, never busily.
  const Millis every = std::clamp(limit / 8, Millis(10), Millis(1000));
  rt::spawn([weak = std::weak_ptr<WebSocket>(ws), st = st_, every]() -> rt::awaitable<void> {
    std::optional<std::uint64_t> seen;
    while (!st->over.load()) {
      co_await rt::sleep(every);
      if (st->over.load()) co_return;
      auto ws = weak.lock();
      if (!ws || !ws->is_open()) co_return;
      const auto frames = ws->frames_heard();
      // Silence counts only while no frame at all came since the last look, so a clock
      // that jumped ahead is not mistaken for a quiet peer.
      const bool quiet = seen && *seen == frames && clock::mono() - ws->last_heard() > st->limit;
      seen = frames;
      if (!quiet) continue;
      st->fired = true;
      ws->drop();
      co_return;
    }
  });
}

SilenceWatch::~SilenceWatch() { st_->over = true; }

bool SilenceWatch::fired() const { return st_->fired.load(); }

std::string SilenceWatch::message() const {
  const double secs = static_cast<double>(st_->limit.count()) / 1000.0;
  return fmt::format("idle timeout: no frames for {:g}s (half-open socket)", secs);
}
std::uint16_t WebSocket::close_code() const { return impl_ ? impl_->peer_code.load() : 0; }
bool WebSocket::closed_by_peer() const { return impl_ && impl_->peer_closed.load(); }

rt::awaitable<Result<tcp::socket>> tcp_connect(std::string host, std::uint16_t port, Millis timeout) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + timeout;
  const auto timed_out = [&] { return err(fmt::format("connect to {}:{} timed out", host, port)); };
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), tuple_await);
  co_await end_if_aborted();
  if (rec) co_return err(fmt::format("cannot resolve {}: {}", host, rec.message()));
  if (Clock::now() >= deadline) co_return timed_out();
  beast::tcp_stream stream(ex);
  stream.expires_at(deadline);
  auto [cec, ep] = co_await stream.async_connect(endpoints, tuple_await);
  co_await end_if_aborted();
  if (cec == beast::error::timeout) co_return timed_out();
  if (cec) co_return err(fmt::format("connect to {}:{} failed: {}", host, port, cec.message()));
  stream.expires_never();
  co_return stream.release_socket();
}

}  // namespace lode::net
