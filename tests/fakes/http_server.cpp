/*
 * Answers HTTP/1.1 requests from registered handlers and records them for the test to inspect.
 * Both constructors hand the server base a coroutine that passes a plain or TLS socket to serve,
 * which loops over one connection: read a request, record it, pick a handler, write the answer.
 * Routes, the fallback and the record live in State, shared between the test's calls and the
 * server under its mutex, and its condition variable wakes wait_for_requests. The connections hold
 * a raw State pointer, so the destructor stops the server before State is freed.
 */
#include "fakes/http_server.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "fakes/server_util.hpp"

namespace fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

// The "/?" prefix turns a bare query or form body into a request target the URL parser accepts.
// Text that doesn't parse gives an empty list, the same result as empty input.
Pairs decode_params(std::string_view encoded) {
  Pairs out;
  if (encoded.empty()) return out;
  std::string target = "/?" + std::string(encoded);
  auto u = boost::urls::parse_origin_form(target);
  if (!u) return out;
  for (auto p : u->params()) out.emplace_back(p.key, p.value);
  return out;
}

// An absent header and one sent with an empty value both give ""; has_header tells them apart.
std::string Req::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (detail::iequals(k, name)) return v;
  return {};
}
bool Req::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return detail::iequals(h.first, name); });
}
std::optional<std::string> Req::param(std::string_view key) const {
  for (auto& [k, v] : params())
    if (k == key) return v;
  return std::nullopt;
}
Json Req::json() const { return Json::parse(body); }

Resp Resp::text(std::string body, int status) {
  Resp r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}
Resp Resp::json(const Json& body, int status) {
  Resp r;
  r.status = status;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}
Resp Resp::redirect(std::string location, int status) {
  Resp r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
// Handled in serve after the delay, so close() with after() holds the connection open for that
// time and then drops it.
Resp Resp::close() {
  Resp r;
  r.drop = true;
  return r;
}
Resp Resp::stream(std::vector<std::string> chunks, Millis gap, bool chunked) {
  Resp r;
  r.chunks = std::move(chunks);
  r.chunk_delay = gap;
  r.chunked = chunked;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}
Resp& Resp::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Resp& Resp::after(Millis d) {
  delay = d;
  return *this;
}

// The base's mutex guards these three members, since tests read and change them while connections
// are being served.
struct HttpServer::State : detail::ServerBase {
  std::map<std::pair<std::string, std::string>, Handler> routes;
  Handler fallback = [](const Req&) { return Resp::text("not found", 404); };
  std::vector<Req> requests;
};

namespace {

// Framing follows the chunks, not the chunked flag alone: a stream with no chunks gets a
// Content-Length of its body size, because serve sends no closing chunk for it.
std::string head_of(const Resp& r, std::uint64_t length) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " +
                  std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
  for (const auto& [k, v] : r.headers) h += k + ": " + v + "\r\n";
  if (!r.chunks.empty() && r.chunked)
    h += "Transfer-Encoding: chunked\r\n";
  else
    h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += "\r\n";
  return h;
}

template <class Stream>
asio::awaitable<void> serve(HttpServer::State* st, Stream& stream) {
  constexpr auto tuple_await = asio::as_tuple(asio::use_awaitable);
  // Kept outside the loop because a read can take in bytes of the next request on the same
  // connection; a new buffer per request would lose them.
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Raises the parser's default limit so that tests can post large bodies.
    parser.body_limit(256u * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, tuple_await);
    if (ec) co_return;
    const auto& m = parser.get();
    Req req;
    req.method = std::string(m.method_string());
    req.target = std::string(m.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : m) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = m.body();
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call on() or requests() without deadlock.
    Handler h;
    {
      std::lock_guard lk(st->mu);
      st->requests.push_back(req);
      auto it = st->routes.find({req.method, req.path});
      h = it != st->routes.end() ? it->second : st->fallback;
    }
    // Waiters wake once the request is recorded, which may be before its handler has run or its
    // answer is written.
    st->cv.notify_all();
    Resp resp = h(req);
    if (resp.delay.count() > 0) {
      // A timer suspends this coroutine without blocking the thread that runs it.
      asio::steady_timer t(co_await asio::this_coro::executor, resp.delay);
      co_await t.async_wait(tuple_await);
    }
    if (resp.drop) co_return;  // the caller closes the socket
    std::uint64_t length = resp.body.size();
    if (!resp.chunks.empty()) {
      length = 0;
      for (const auto& c : resp.chunks) length += c.size();
      // The announced length replaces the sum in Content-Length. With chunks of 40 bytes in all,
      // chunked off and announce 100, the header says 100 and the connection ends after 40.
      if (resp.announce) length = *resp.announce;
    }
    std::string out = head_of(resp, length);
    if (resp.chunks.empty()) out += resp.body;
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), tuple_await);
    if (wec) co_return;
    for (const auto& c : resp.chunks) {
      if (resp.chunk_delay.count() > 0) {
        asio::steady_timer t(co_await asio::this_coro::executor, resp.chunk_delay);
        co_await t.async_wait(tuple_await);
      }
      // The size line makes an empty chunk read as the end of the body, so chunks in a chunked
      // stream should hold at least one byte.
      std::string framed = resp.chunked ? detail::hex(c.size()) + "\r\n" + c + "\r\n" : c;
      auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(framed), tuple_await);
      if (cec) co_return;
    }
    if (!resp.chunks.empty() && resp.chunked) {
      auto [eec, en] = co_await asio::async_write(stream, asio::buffer(std::string("0\r\n\r\n")), tuple_await);
      if (eec) co_return;
    }
    // A body announced longer than what was sent is cut: the connection ends there.
    if (!resp.chunked && resp.announce) {
      std::uint64_t sent = 0;
      for (const auto& c : resp.chunks) sent += c.size();
      if (*resp.announce > sent) co_return;
    }
    // Otherwise loop for the client's next request on this connection.
    if (!m.keep_alive()) co_return;
  }
}

}  // namespace

HttpServer::HttpServer() : st_(std::make_unique<State>()) {
  st_->start([st = st_.get()](tcp::socket s) -> asio::awaitable<void> {
    co_await serve(st, s);
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  });
}

HttpServer::HttpServer(TlsCert cert) : st_(std::make_unique<State>()) {
  // The TLS context must exist before start, as the coroutine dereferences it for its first
  // connection.
  st_->use_tls(cert);
  st_->start([st = st_.get()](tcp::socket s) -> asio::awaitable<void> {
    asio::ssl::stream<tcp::socket> tls(std::move(s), *st->tls);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // A client that refuses the certificate is counted here and never reaches serve, so it
      // leaves no recorded request.
      ++st->tls_failed;
      co_return;
    }
    co_await serve(st, tls);
    boost::system::error_code ignored;
    tls.lowest_layer().close(ignored);
  });
}

HttpServer::~HttpServer() { st_->stop(); }

// Registering the same method and path again replaces the handler; a request that already copied
// the old one finishes with it.
void HttpServer::on(std::string method, std::string path, Handler h) {
  std::lock_guard lk(st_->mu);
  st_->routes[{std::move(method), std::move(path)}] = std::move(h);
}
void HttpServer::fallback(Handler h) {
  std::lock_guard lk(st_->mu);
  st_->fallback = std::move(h);
}
std::uint16_t HttpServer::port() const { return st_->port; }
std::string HttpServer::url() const {
  return std::string(st_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(st_->port);
}
std::string HttpServer::url(std::string_view path) const { return url() + std::string(path); }

std::vector<Req> HttpServer::requests() const {
  std::lock_guard lk(st_->mu);
  return st_->requests;
}
std::size_t HttpServer::request_count() const {
  std::lock_guard lk(st_->mu);
  return st_->requests.size();
}
Req HttpServer::last() const {
  std::lock_guard lk(st_->mu);
  return st_->requests.empty() ? Req{} : st_->requests.back();
}
// The predicate is checked under the lock before waiting, so requests that came earlier count too.
bool HttpServer::wait_for_requests(std::size_t n, Millis timeout) const {
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->requests.size() >= n; });
}
int HttpServer::tls_failures() const { return st_->tls_failed.load(); }

}  // namespace fakes
