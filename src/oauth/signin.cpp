#include "oauth/signin.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "oauth/store.hpp"
#include "platform/shell.hpp"

namespace lode::oauth {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using net::Json;

const net::Endpoint kPrimary{"signin", "https://signin.lodestone.app"};
const net::Endpoint kFallback{"signin.fallback", "https://signin-fallback.lodestone.app"};

struct TimingSlot {
  std::mutex mu;
  testing::Timings t;
};
TimingSlot& timing_slot() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& s = *new TimingSlot();
  return s;
}

std::vector<Result<std::string>> bases() {
  return {net::checked_base(kPrimary.url(), "sign-in"), net::checked_base(kFallback.url(), "sign-in")};
}

// Removes any secret of this sign-in from a text that may reach a log, an error or an event.
std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at))
      text.replace(at, s.size(), "[redacted]");
  }
  return text;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      int h = hexval(v[i + 1]), l = hexval(v[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  if (!text::valid_utf8(out)) return std::string(v);
  return out;
}

std::string debug_quoted(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  std::size_t i = 0;
  while (i < v->size()) {
    char32_t cp = 0;
    std::size_t len = text::decode(*v, i, cp);
    if (len == 0) {
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        else
          out.append(*v, i, len);
    }
    i += len;
  }
  return out + "\")";
}

// POSTs a JSON body to the primary base, then (only after a transport failure) to the
// fallback, and reads the token reply. Redirects are not followed: a code or a refresh
// token goes only to the address asked.
rt::awaitable<Result<TokenResponse>> post_tokens(std::string path, Json body, std::vector<std::string> secrets) {
  std::string last;
  for (auto& base : bases()) {
    if (!base) {
      last = base.message();
      continue;
    }
    net::Request req = net::post(*base + path);
    req.json(body).timeout_secs(20).redirects(false);
    auto op = net::fetch(std::move(req));
    auto res = co_await std::move(op);
    if (!res) {
      last = scrub(res.message(), secrets);
      continue;
    }
    if (!res->success()) {
      auto j = res->json();
      if (j && j->is_object()) {
        auto it = j->find("error");
        if (it != j->end() && it->is_string() && !it->get<std::string>().empty())
          co_return err(scrub(it->get<std::string>(), secrets));
      }
      co_return err(fmt::format("sign-in service returned {}", status_text(res->status)));
    }
    auto reply = token_response_from_json(res->body);
    if (!reply) co_return err(reply.message());
    co_return std::move(reply).value();
  }
  co_return err(fmt::format("can't reach the sign-in service ({})", last));
}

rt::awaitable<Status> store_async(std::string provider, StoredTokens tokens) {
  auto fn = [provider, tokens]() { return store(provider, tokens); };
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<std::optional<StoredTokens>> load_async(std::string provider) {
  auto fn = [provider]() { return load(provider); };
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<Status> exchange_and_store(std::string provider, std::string code, std::string verifier) {
  std::string path = fmt::format("/{}/exchange?env={}", net::percent_encode(provider), env_of(provider));
  Json body = {{"code", code}, {"code_verifier", verifier}};
  auto op = post_tokens(std::move(path), std::move(body), {code, verifier});
  auto reply = co_await std::move(op);
  if (!reply) co_return err(reply.message());
  auto sop = store_async(provider, tokens_from(*reply, std::nullopt));
  auto stored = co_await std::move(sop);
  if (stored) notify_replaced(provider);
  co_return stored;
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

// The flow slot: the most recent flow's task and its stop flag. The flag catches an
// abort that lands before the task first runs.
struct Flow {
  rt::TaskHandle task;
  std::shared_ptr<std::atomic<bool>> stopped;
};
struct FlowSlot {
  std::mutex mu;
  Flow flow;
};
FlowSlot& FLOW_TASK() {
  static auto& s = *new FlowSlot();
  return s;
}

// Waits (bounded) until an aborted flow's task has ended, so its listener has let the
// port go before the next one binds.
rt::awaitable<void> until_finished(rt::TaskHandle task) {
  if (!task) co_return;
  for (int i = 0; i < 500 && !task.finished(); ++i) co_await rt::sleep(rt::Millis(10));
}

void emit_result(Shell* shell, const std::string& provider, const Status& s) {
  if (shell == nullptr) return;
  Json payload;
  if (s) {
    payload["ok"] = true;
    payload["provider"] = provider;
  } else {
    payload["error"] = s.message();
    payload["ok"] = false;
    payload["provider"] = provider;
  }
  shell->emit("oauth-result", payload);
}

rt::awaitable<void> flow_body(Shell* shell, std::string provider, std::uint16_t port, std::string state,
                              std::string verifier, std::shared_ptr<std::atomic<bool>> stopped) {
  auto op = listen_and_exchange(provider, port, std::move(state), std::move(verifier));
  auto timed = rt::timeout(std::move(op), testing::timings().flow_limit);
  auto r = co_await std::move(timed);
  if (stopped && stopped->load()) co_return;  // replaced: the new flow reports
  Status s = r ? *r : Status(err("timed out waiting for the browser sign-in"));
  if (s)
    log::info("oauth", "{} connected", provider);
  else
    log::warn("oauth", "{} connect failed: {}", provider, s.message());
  emit_result(shell, provider, s);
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

std::string status_text(long status) {
  // The bare number without a standard phrase, as the sign-in service's texts write it.
  const char* r = net::reason_phrase(status);
  return r ? fmt::format("{} {}", status, r) : fmt::format("{}", status);
}

std::optional<std::uint16_t> port_of(std::string_view provider) {
  if (provider == "tastytrade") return 8451;
  if (provider == "coinbase") return 8452;
  if (provider == "alpaca") return 8453;
  return std::nullopt;
}

std::string base64url(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((n * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> rand_b64(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    std::size_t want = std::min<std::size_t>(256, n - got);
    ssize_t r = ::getrandom(bytes.data() + got, want, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return base64url(bytes.data(), n);
}

std::string challenge_of(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

Callback parse_callback(std::string_view target) {
  Callback cb;
  auto q = target.find('?');
  if (q == std::string_view::npos) return cb;
  std::string_view query = target.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::optional<std::string>* slot = key == "code"                ? &cb.code
                                       : key == "state"             ? &cb.state
                                       : key == "error"             ? &cb.error
                                       : key == "error_description" ? &cb.error_description
                                                                    : nullptr;
    if (slot) *slot = percent_decode_value(raw);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  if (cb.error_description) std::replace(cb.error_description->begin(), cb.error_description->end(), '+', ' ');
  return cb;
}

std::string callback_line(const Callback& cb, bool state_match) {
  return fmt::format("callback: has_code={} has_state={} state_match={} error={} desc={}", cb.code.has_value(),
                     cb.state.has_value(), state_match, debug_quoted(cb.error), debug_quoted(cb.error_description));
}

namespace {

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
    auto op = exchange_and_store(provider, *cb.code, verifier);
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

rt::awaitable<void> run_flow(Shell* shell, std::string provider, std::uint16_t port, std::string state,
                             std::string verifier) {
  auto op = flow_body(shell, std::move(provider), port, std::move(state), std::move(verifier), nullptr);
  co_await std::move(op);
}

rt::awaitable<Result<std::string>> begin(Shell* shell, std::string provider) {
  auto port = port_of(provider);
  if (!port) co_return err(fmt::format("unknown provider '{}'", provider));
  auto verifier = rand_b64(48);
  if (!verifier) co_return err(verifier.message());
  std::string challenge = challenge_of(*verifier);
  auto state = rand_b64(24);
  if (!state) co_return err(state.message());
  std::string env = env_of(provider);
  std::vector<std::string> secrets{*state, *verifier};

  std::string last = "can't reach the sign-in service";
  std::optional<std::string> url;
  for (auto& base : bases()) {
    if (!base) {
      last = fmt::format("can't reach the sign-in service ({})", base.message());
      continue;
    }
    std::string probe =
        fmt::format("{}/{}/authorize?state={}&code_challenge={}&env={}", *base, provider, *state, challenge, env);
    net::Request req = net::get(probe);
    req.timeout_secs(10).redirects(false);
    auto op = net::fetch(std::move(req));
    auto res = co_await std::move(op);
    if (!res) {
      last = fmt::format("can't reach the sign-in service ({})", scrub(res.message(), secrets));
      continue;
    }
    long st = res->status;
    if (st >= 301 && st <= 308) {
      url = probe;
      break;
    }
    if (st == 400) {
      auto j = res->json();
      if (j && j->is_object()) {
        auto it = j->find("error");
        if (it != j->end() && it->is_string()) co_return err(scrub(it->get<std::string>(), secrets));
      }
      co_return err("bad request");
    }
    if (st == 503)
      co_return err(
          fmt::format("{} ({}) sign-in isn't configured on the server yet -- that environment's OAuth app "
                      "registration (client id + secret) is still pending.",
                      provider, env));
    last = fmt::format("sign-in service returned {}", st);
  }
  if (!url) co_return err(fmt::format("{}; try again shortly", last));

  // Replace any earlier flow: abort it, and let the new one bind only once the old
  // listener has closed.
  auto& slot = FLOW_TASK();
  {
    std::lock_guard lk(slot.mu);
    Flow previous = std::move(slot.flow);
    if (previous.stopped) previous.stopped->store(true);
    if (previous.task) previous.task.abort();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::uint16_t p = *port;
    std::string st = *state, ver = *verifier;
    rt::TaskHandle before = previous.task;
    slot.flow.stopped = stopped;
    slot.flow.task = rt::spawn([shell, provider, p, st, ver, stopped, before]() -> rt::awaitable<void> {
      auto wait = until_finished(before);
      co_await std::move(wait);
      if (stopped->load()) co_return;
      auto body = flow_body(shell, provider, p, st, ver, stopped);
      co_await std::move(body);
    });
  }
  co_return *url;
}

rt::awaitable<Result<std::string>> access_token(std::string provider) {
  auto due = [](const StoredTokens& t) {
    if (t.expires_at == 0) return false;
    std::int64_t now = clock::unix_seconds();
    if (now < 0) now = 0;
    return !(t.expires_at - 60 > now);
  };
  auto first_op = load_async(provider);
  auto found = co_await std::move(first_op);
  if (!found) co_return err(fmt::format("{} is not connected", provider));
  if (!due(*found)) co_return found->access_token;

  // One refresh at a time per provider: a refresh token is good for one use.
  static std::mutex locks_mu;
  static auto& locks = *new std::map<std::string, std::unique_ptr<rt::AsyncMutex>, std::less<>>();
  rt::AsyncMutex* m = nullptr;
  {
    std::lock_guard lk(locks_mu);
    auto& slot = locks[provider];
    if (!slot) slot = std::make_unique<rt::AsyncMutex>();
    m = slot.get();
  }
  auto lock_op = m->lock();
  auto guard = co_await std::move(lock_op);

  auto again_op = load_async(provider);
  auto again = co_await std::move(again_op);
  if (!again) co_return err(fmt::format("{} is not connected", provider));
  // Someone else refreshed while this call waited: use what they stored.
  if (!due(*again) || again->access_token != found->access_token) co_return again->access_token;
  if (!again->refresh_token) co_return err(fmt::format("{} session expired; reconnect in the broker panel", provider));

  std::string path = fmt::format("/{}/refresh?env={}", net::percent_encode(provider), env_of(provider));
  Json body = {{"refresh_token", *again->refresh_token}};
  auto post = post_tokens(std::move(path), std::move(body), {*again->refresh_token, again->access_token});
  auto reply = co_await std::move(post);
  if (!reply) co_return err(reply.message());
  StoredTokens fresh = tokens_from(*reply, again->refresh_token);
  auto store_op = store_async(provider, fresh);
  auto stored = co_await std::move(store_op);
  if (!stored) co_return err(stored.message());
  co_return fresh.access_token;
}

namespace testing {

void set_timings(Timings t) {
  auto& s = timing_slot();
  std::lock_guard lk(s.mu);
  s.t = t;
}

Timings timings() {
  auto& s = timing_slot();
  std::lock_guard lk(s.mu);
  return s.t;
}

void stop_flow() {
  rt::TaskHandle task;
  {
    auto& slot = FLOW_TASK();
    std::lock_guard lk(slot.mu);
    if (slot.flow.stopped) slot.flow.stopped->store(true);
    task = slot.flow.task;
    if (task) task.abort();
    slot.flow = {};
  }
  for (int i = 0; task && i < 500 && !task.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace testing

}  // namespace lode::oauth
