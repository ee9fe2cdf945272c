// The loopback listener that takes the browser's return: connections served side by
// side on one strand, the request head read under a time-out, the return with the right
// state (or a provider's refusal) ending the listening, the code exchanged, and the
// browser answered with the outcome.
#include <array>
#include <list>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "oauth/signin.hpp"
#include "oauth/signin_internal.hpp"

namespace lode::oauth {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Reads a request head: up to the blank line or 4,096 bytes, for at most the read
// time-out, over as many segments as it comes in.
rt::awaitable<std::string> read_head(tcp::socket& sock) {
  constexpr std::size_t kMax = 4096;
  std::string buf;
  std::array<char, kMax> tmp{};
  auto deadline = std::chrono::steady_clock::now() + testing::timings().read_timeout;
  while (buf.size() < kMax && buf.find("\r\n\r\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<rt::Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto read = sock.async_read_some(asio::buffer(tmp.data(), kMax - buf.size()), asio::as_tuple(asio::use_awaitable));
    auto timed = rt::timeout(std::move(read), left);
    auto r = co_await std::move(timed);
    if (!r) break;
    auto [ec, n] = *r;
    buf.append(tmp.data(), n);
    if (ec) break;
  }
  co_return buf;
}

rt::awaitable<void> answer(tcp::socket& sock, std::string reply) {
  auto op = asio::async_write(sock, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(op);
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

// The request target: the second word of the request line.
std::optional<std::string> target_of(const std::string& request) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  int word = 0;
  while (i < request.size()) {
    while (i < request.size() && is_ws(request[i])) ++i;
    std::size_t start = i;
    while (i < request.size() && !is_ws(request[i])) ++i;
    if (i == start) break;
    if (++word == 2) return request.substr(start, i - start);
  }
  return std::nullopt;
}

using Socket = std::shared_ptr<tcp::socket>;

// The return that ends the listening, with its connection, answered once the outcome is known.
struct Return {
  Callback cb;
  bool state_match = false;
  Socket sock;
};

// Connections waiting to send their request, served side by side so that an idle one
// never holds up the browser's return. Everything here is touched on the listener's strand.
struct Listening {
  explicit Listening(asio::strand<asio::any_io_executor> s) : strand(s), acc(s) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acc;
  std::list<Socket> open;
  std::optional<Return> decided;
  bool over = false;

  void close_all() {
    boost::system::error_code ec;
    for (auto& s : open) s->close(ec);
    open.clear();
  }
};

// More idle connections than this: the oldest is dropped to make room.
constexpr std::size_t kMaxWaiting = 32;

bool ends_the_flow(const Callback& cb, bool state_match) {
  if (state_match) return true;
  // A provider's refusal (Deny) comes back without a state; it can only end the flow.
  // A code still needs the right state, and a wrong state belongs to another sign-in.
  return cb.error && !cb.code && !cb.state;
}

rt::awaitable<void> serve_one(std::shared_ptr<Listening> l, Socket sock, std::string state) {
  auto head_op = read_head(*sock);
  std::string head = co_await std::move(head_op);
  auto forget = [&] {
    l->open.remove(sock);
    boost::system::error_code ec;
    sock->close(ec);
  };
  if (l->over || l->decided || head.empty()) {  // ended meanwhile, or an idle pre-connect
    forget();
    co_return;
  }
  std::optional<std::string> target = target_of(text::lossy(head));
  if (!target || target->rfind("/cb", 0) != 0) {
    auto op = answer(*sock, std::string(kNotFoundReply));
    co_await std::move(op);
    forget();
    co_return;
  }
  Callback cb = parse_callback(*target);
  bool match = cb.state && same_text(*cb.state, state);
  log::info("oauth", "{}", callback_line(cb, match));
  if (l->over || l->decided || !ends_the_flow(cb, match)) {
    // Another page or an old tab: this sign-in goes on waiting for its own return.
    auto op = answer(*sock, page_reply(kFailurePage));
    co_await std::move(op);
    forget();
    co_return;
  }
  l->open.remove(sock);
  l->decided = Return{std::move(cb), match, sock};
  boost::system::error_code ec;
  l->acc.cancel(ec);  // the accept loop ends; nothing more is accepted
}

// What the serving ended with: the return, or why accepting failed.
struct Served {
  std::optional<Return> ret;
  std::string error;
};

// Accepts until a return ends the listening; every connection is served on its own.
rt::awaitable<Served> accept_until_return(std::shared_ptr<Listening> l, std::string state) {
  struct Done {
    Listening& l;
    ~Done() {
      l.over = true;
      l.close_all();
    }
  } done{*l};
  for (;;) {
    auto accept = l->acc.async_accept(asio::as_tuple(asio::use_awaitable));
    auto [aec, s] = co_await std::move(accept);
    if (l->decided) co_return Served{std::move(l->decided), {}};
    if (aec) {
      auto cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(aec);
      co_return Served{std::nullopt, aec.message()};
    }
    auto sock = std::make_shared<tcp::socket>(std::move(s));
    if (l->open.size() >= kMaxWaiting) {
      boost::system::error_code ec;
      l->open.front()->close(ec);  // its reader ends and lets it go
      l->open.pop_front();
    }
    l->open.push_back(sock);
    asio::co_spawn(l->strand, serve_one(l, sock, state), asio::detached);
  }
}

}  // namespace

const std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string_view kSuccessPage =
    "<html><body style=\"font-family:system-ui;background:#0b0e11;color:#e6edf3;display:grid;place-items:center;"
    "height:100vh\"><div><h2>lodestone connected</h2><p>You can close this tab and return to the app.</p></div>"
    "</body></html>";
const std::string_view kFailurePage =
    "<html><body style=\"font-family:system-ui;background:#0b0e11;color:#e6edf3;display:grid;place-items:center;"
    "height:100vh\"><div><h2>Sign-in failed</h2><p>The response was missing or mismatched. Return to the app and "
    "retry.</p></div></body></html>";

std::string page_reply(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

rt::awaitable<Status> listen_and_exchange(std::string provider, std::uint16_t port, std::string state,
                                          std::string verifier) {
  auto ex = co_await asio::this_coro::executor;
  auto l = std::make_shared<Listening>(asio::make_strand(ex));
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  l->acc.open(ep.protocol(), ec);
  if (!ec) l->acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l->acc.bind(ep, ec);
  if (!ec) l->acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    co_return err(fmt::format("couldn't open the local sign-in port {} ({}); close whatever is using it and retry",
                              port, ec.message()));
  // Once the serving has ended nothing else touches the listener, so it closes here.
  struct CloseListener {
    Listening& l;
    ~CloseListener() {
      boost::system::error_code ec;
      l.acc.close(ec);
    }
  } closing{*l};
  auto serving = accept_until_return(l, state);
  Served got = co_await rt::run_on(l->strand, std::move(serving));
  if (!got.ret) co_return err(got.error);
  Return ret = std::move(*got.ret);
  const Callback& cb = ret.cb;
  Status result;
  if (cb.code && ret.state_match) {
    auto op = signin_internal::exchange_and_store(provider, *cb.code, verifier);
    result = co_await std::move(op);
  } else if (cb.error) {
    result = cb.error_description && !cb.error_description->empty()
                 ? err(fmt::format("sign-in failed: {} - {}", *cb.error, *cb.error_description))
                 : err(fmt::format("sign-in failed: {}", *cb.error));
  } else {
    result = err("state mismatch or missing code in the sign-in response");
  }
  auto op = answer(*ret.sock, page_reply(result ? kSuccessPage : kFailurePage));
  co_await std::move(op);
  co_return result;
}

}  // namespace lode::oauth
