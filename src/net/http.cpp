#include "net/http.hpp"
#include "net/http_control.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/url/parse.hpp>

#include "core/log.hpp"
#include "core/secrets.hpp"

namespace lode::net {

namespace asio = boost::asio;

// ---- encoding ------------------------------------------------------------------

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    default: return "GET";
  }
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string encode_params(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(k);
    out.push_back('=');
    out += percent_encode(v);
  }
  return out;
}

// ---- request builders -----------------------------------------------------------

namespace {
// What a request left at kDefaultStallLimit gets: that, unless a test set another.
std::atomic<long> g_default_stall_secs{kDefaultStallLimit.count()};
}  // namespace

namespace testing {
void set_default_stall_limit(std::optional<std::chrono::seconds> limit) {
  g_default_stall_secs = limit ? limit->count() : kDefaultStallLimit.count();
}
}  // namespace testing

Request& answers_when_done(Request& r) {
  if (r.timeout) r.stall_limit = std::max(r.stall_limit, *r.timeout + std::chrono::seconds(1));
  return r;
}

Request& Request::param(std::string key, std::string value) {
  query.emplace_back(std::move(key), std::move(value));
  return *this;
}
Request& Request::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value), false});
  return *this;
}
Request& Request::sensitive_header(std::string name, std::string value) {
  // A service may echo its request headers in an error: the value is masked wherever
  // outside text is shown or logged.
  std::string_view secret = value;
  for (std::string_view scheme : {"Basic ", "Bearer "})
    if (secret.starts_with(scheme)) secret.remove_prefix(scheme.size());  // the scheme word stays readable
  secrets::remember(secret);
  headers.push_back({std::move(name), std::move(value), true});
  return *this;
}
Request& Request::bearer(std::string_view token) {
  return sensitive_header("Authorization", "Bearer " + std::string(token));
}
Request& Request::basic_auth(std::string_view user, std::string_view password) {
  // A key sent as the user name (with an empty password) is a secret too; a plain user
  // name is not.
  secrets::remember(password.empty() ? user : password);
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string b64(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  b64.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_cleanse(plain.data(), plain.size());
  return sensitive_header("Authorization", "Basic " + b64);
}
Request& Request::json(const Json& j) { return text(j.dump(), "application/json"); }
Request& Request::form(const Params& fields) {
  return text(encode_params(fields), "application/x-www-form-urlencoded");
}
Request& Request::text(std::string b, std::string ct) {
  body = std::move(b);
  content_type = std::move(ct);
  return *this;
}
Request& Request::timeout_secs(long seconds) {
  timeout = std::chrono::seconds(seconds);
  return *this;
}
Request& Request::no_timeout() {
  timeout.reset();
  return *this;
}
Request& Request::stall_secs(long seconds) {
  stall_limit = std::chrono::seconds(seconds);
  return *this;
}
Request& Request::redirects(bool follow) {
  follow_redirects = follow;
  return *this;
}
Request& Request::body_cap(std::uint64_t bytes) {
  max_body = bytes;
  return *this;
}
Request& Request::no_body_cap() {
  max_body = UINT64_MAX;
  return *this;
}
Request& Request::agent(std::string ua) {
  user_agent = std::move(ua);
  return *this;
}
Request& Request::trust(Roots r) {
  roots = r;
  return *this;
}

namespace {
Request make(Method m, std::string url) {
  Request r;
  r.method = m;
  r.url = std::move(url);
  return r;
}
}  // namespace

Request get(std::string url) { return make(Method::Get, std::move(url)); }
Request post(std::string url) { return make(Method::Post, std::move(url)); }
Request put(std::string url) { return make(Method::Put, std::move(url)); }
Request patch(std::string url) { return make(Method::Patch, std::move(url)); }
Request del(std::string url) { return make(Method::Delete, std::move(url)); }

// ---- response ------------------------------------------------------------------

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

Result<Json> Response::json() const {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return err(std::string("invalid JSON response: ") + e.what());
  }
}

// ---- the transfer ----------------------------------------------------------------

namespace {

// Lets another thread stop a running transfer at once: the flag is read by the
// transfer's callbacks and the wake-up breaks its poll.
struct Cancel {
  std::atomic<bool> requested{false};
  std::mutex mu;
  CURLM* multi = nullptr;
  void request() {
    requested = true;
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

struct Transfer {
  const Request* req = nullptr;
  const ChunkFn* on_chunk = nullptr;
  Cancel* cancel = nullptr;
  CURL* easy = nullptr;
  std::uint64_t cap = kDefaultBodyCap;
  Response resp;
  std::uint64_t received = 0;
  bool started_body = false;
  bool streaming = false;
  std::optional<std::string> fail;  // our own reason for stopping the transfer
  // When a byte last moved either way, for the stall limit.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t seen_down = 0, seen_up = 0;

  void active() { last_activity = std::chrono::steady_clock::now(); }

  // A flag of the caller's that calls the transfer off from another thread.
  const std::atomic<bool>* stop = nullptr;

  bool cancelled() const { return (cancel && cancel->requested.load()) || (stop && stop->load()); }
};

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string cap_text(std::uint64_t cap) {
  return "response body exceeds the limit of " + std::to_string(cap) + " bytes";
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->active();
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): keep only the last.
    t->resp.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->cancelled()) return 0;
  t->active();
  if (!t->started_body) {
    t->started_body = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->streaming = t->on_chunk && status >= 200 && status < 300;
    // Error bodies of a stream are read whole, so they get the ordinary cap.
    if (t->on_chunk && !t->streaming) t->cap = std::min<std::uint64_t>(t->cap, kDefaultBodyCap);
    curl_off_t cl = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
      t->resp.content_length = static_cast<std::uint64_t>(cl);
    if (t->resp.content_length && *t->resp.content_length > t->cap) {
      t->fail = cap_text(t->cap);
      return 0;
    }
  }
  if (len > t->cap - t->received) {
    t->fail = cap_text(t->cap);
    return 0;
  }
  t->received += len;
  if (t->streaming) {
    Status s = (*t->on_chunk)(std::string_view(data, len), Progress{t->resp.content_length, t->received});
    if (!s) {
      t->fail = s.message().empty() ? std::string("download stopped") : s.message();
      return 0;
    }
  } else {
    t->resp.body.append(data, len);
  }
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // A request body going out counts as life too, not only bytes coming in.
  if (dlnow != t->seen_down || ulnow != t->seen_up) {
    t->seen_down = dlnow;
    t->seen_up = ulnow;
    t->active();
  }
  return t->cancelled() ? 1 : 0;
}

bool valid_header_text(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }
// A value with any control character (tab included) is refused: a line break would forge
// a header, and the others have no business in a key or a token either.
bool valid_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool is_loopback(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

// scheme://host[:port]/path: the address without its query, for log records.
std::string log_address(const boost::urls::url_view& u) {
  std::string s(u.scheme());
  s += "://";
  s += u.encoded_host_and_port();
  s += u.encoded_path();
  return s;
}

std::string describe_headers(const Request& r) {
  std::string out;
  for (const auto& h : r.headers) {
    if (!out.empty()) out += ", ";
    out += h.name;
    out += ": ";
    out += h.sensitive ? "(sensitive, " + std::to_string(h.value.size()) + " chars)" : h.value;
  }
  return out;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What a transfer left behind beside its result: whether the request reached the wire,
// and of what kind its failure was.
struct Wire {
  bool sent = false;
  FailKind kind = FailKind::Other;
};

// libcurl's codes, sorted into the kinds a caller tells apart.
FailKind fail_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return FailKind::Timeout;
    case CURLE_COULDNT_CONNECT: return FailKind::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FailKind::Unresolved;
    default: return FailKind::Other;
  }
}

// `wire`, when given, tells afterwards whether any byte of the request left this machine
// (a failure after that may have been acted on by the server) and the failure's kind.
Result<Response> run(const Request& req, const ChunkFn* on_chunk, Cancel* cancel, Wire* wire = nullptr,
                     const std::atomic<bool>* stop = nullptr) {
  bool* sent = wire ? &wire->sent : nullptr;
  if (sent) *sent = false;
  init();
  auto parsed = boost::urls::parse_uri(req.url);
  if (!parsed) return err("invalid URL");
  const std::string scheme(parsed->scheme());
  if (scheme != "http" && scheme != "https") return err("unsupported URL scheme '" + scheme + "'");

  std::string url = req.url;
  if (!req.query.empty()) {
    url += (parsed->has_query() ? (url.back() == '?' || url.back() == '&' ? "" : "&") : "?");
    url += encode_params(req.query);
  }
  const std::string where = log_address(*parsed);
  const std::string_view verb = method_name(req.method);

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(list.get(), line.c_str());
    if (l) {
      (void)list.release();
      list.reset(l);
    }
    return l != nullptr;
  };
  bool has_type = false;
  for (const auto& h : req.headers) {
    if (h.name.empty() || !valid_header_text(h.name) || h.name.find(':') != std::string::npos ||
        !valid_header_value(h.value))
      return err("invalid header '" + (valid_header_text(h.name) ? h.name : std::string("?")) + "'");
    if (iequals(h.name, "Content-Type")) has_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return err("out of memory");
  }
  if (!req.content_type.empty() && !has_type) add("Content-Type: " + req.content_type);
  add("Expect:");  // no 100-continue round trip before a body

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return err("could not create an HTTP handle");
  CURL* e = easy.get();

  Transfer t;
  t.req = &req;
  t.on_chunk = on_chunk;
  t.cancel = cancel;
  t.stop = stop;
  t.easy = e;
  t.cap = req.max_body.value_or(on_chunk ? UINT64_MAX : kDefaultBodyCap);

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, req.timeout ? static_cast<long>(req.timeout->count()) : 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, req.max_redirects);
  // Compressed transfer for whole reads; a stream keeps the announced length meaningful.
  if (!on_chunk) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (!req.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, req.user_agent.c_str());
  // A local service is never reached through a proxy named in the environment.
  if (is_loopback(parsed->host())) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (Status s = apply_curl_roots(e, req.roots); !s) return s.error();

  switch (req.method) {
    case Method::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case Method::Post: curl_easy_setopt(e, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(verb).c_str()); break;
  }
  if (req.method != Method::Get && (req.method != Method::Delete || !req.body.empty())) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }

  log::debug("net", "http: {} {} headers [{}]", verb, where, describe_headers(req));
  const auto t0 = std::chrono::steady_clock::now();

  curl_multi_add_handle(multi.get(), e);
  if (cancel) {
    std::lock_guard lk(cancel->mu);
    cancel->multi = multi.get();
  }
  CURLcode rc = CURLE_OK;
  std::optional<std::string> multi_fail;
  // Checked here rather than with libcurl's low-speed limit so that the wait for a
  // connection and for the first answer byte count too, and the text names the host.
  const auto limit =
      req.stall_limit == kDefaultStallLimit ? std::chrono::seconds(g_default_stall_secs.load()) : req.stall_limit;
  const auto stall = std::max(limit, std::chrono::seconds(1));
  t.active();
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
      multi_fail = curl_multi_strerror(mc);
      break;
    }
    if (!running) break;
    if (t.cancelled()) break;
    const auto quiet = std::chrono::steady_clock::now() - t.last_activity;
    if (quiet >= stall) {
      t.fail = fmt::format("no data from {} for {} s", std::string(parsed->encoded_host()), stall.count());
      if (wire) wire->kind = FailKind::Timeout;
      break;
    }
    const auto wait_ms = std::clamp<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(stall - quiet).count() + 1, 1, 1000);
    if (CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr); mc != CURLM_OK) {
      multi_fail = curl_multi_strerror(mc);
      break;
    }
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == e) rc = m->data.result;
  if (cancel) {
    std::lock_guard lk(cancel->mu);
    cancel->multi = nullptr;
  }
  curl_multi_remove_handle(multi.get(), e);
  if (sent) {
    long request_bytes = 0;
    if (curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK) *sent = request_bytes > 0;
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  std::optional<std::string> failure;
  if (t.fail)
    failure = t.fail;
  else if (t.cancelled())
    failure = "request cancelled";
  else if (multi_fail)
    failure = multi_fail;
  else if (rc != CURLE_OK)
    failure = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (failure && wire && !t.fail && !multi_fail && !t.cancelled()) wire->kind = fail_kind(rc);
  if (failure) {
    log::debug("net", "http: {} {} failed after {}ms ({})", verb, where, ms, *failure);
    return err(*failure);
  }

  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.resp.status);
  if (char* eff = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.resp.url = eff;
  if (!t.resp.content_length) {
    curl_off_t cl = -1;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
      t.resp.content_length = static_cast<std::uint64_t>(cl);
  }
  log::debug("net", "http: {} {} -> {} ({} bytes, {}ms)", verb, where, t.resp.status, t.received, ms);
  return std::move(t.resp);
}

// Starts the transfer on the blocking pool and completes on the awaiting coroutine's
// executor; a cancellation request reaching the await stops the transfer.
template <class Token>
auto async_run(asio::thread_pool& pool, Request req, std::optional<ChunkFn> on_chunk, Token&& token,
               std::shared_ptr<Wire> sent = nullptr) {
  using Sig = void(boost::system::error_code, Result<Response>);
  return asio::async_initiate<Token, Sig>(
      [&pool, sent](auto handler, Request req, std::optional<ChunkFn> on_chunk) {
        auto cancel = std::make_shared<Cancel>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([cancel](asio::cancellation_type) { cancel->request(); });
        auto ex = asio::get_associated_executor(handler, rt::executor());
        auto work = asio::make_work_guard(ex);
        asio::post(pool, [handler = std::move(handler), work = std::move(work), cancel, sent, req = std::move(req),
                          on_chunk = std::move(on_chunk)]() mutable {
          Result<Response> r = run(req, on_chunk ? &*on_chunk : nullptr, cancel.get(), sent.get());
          auto ec = cancel->requested ? asio::error::operation_aborted : boost::system::error_code{};
          auto ex = work.get_executor();
          asio::dispatch(ex, [handler = std::move(handler), ec, r = std::move(r)]() mutable {
            std::move(handler)(ec, std::move(r));
          });
          work.reset();
        });
      },
      token, std::move(req), std::move(on_chunk));
}

}  // namespace

Result<Response> perform(const Request& req) { return run(req, nullptr, nullptr); }
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk) { return run(req, &on_chunk, nullptr); }
Result<Response> perform(const Request& req, std::shared_ptr<const std::atomic<bool>> stop) {
  return run(req, nullptr, nullptr, nullptr, stop.get());
}
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk, std::shared_ptr<const std::atomic<bool>> stop) {
  return run(req, &on_chunk, nullptr, nullptr, stop.get());
}

rt::awaitable<Result<Response>> fetch(Request req) {
  co_return co_await async_run(rt::blocking_pool(), std::move(req), std::nullopt, asio::use_awaitable);
}

rt::awaitable<Result<Response>> fetch(Request req, asio::thread_pool& pool) {
  co_return co_await async_run(pool, std::move(req), std::nullopt, asio::use_awaitable);
}

rt::awaitable<Attempt> fetch_attempt(Request req) {
  auto wire = std::make_shared<Wire>();
  auto r = co_await async_run(rt::blocking_pool(), std::move(req), std::nullopt, asio::use_awaitable, wire);
  co_return Attempt{std::move(r), wire->sent, wire->kind};
}

rt::awaitable<Result<Response>> fetch_stream(Request req, ChunkFn on_chunk) {
  co_return co_await async_run(rt::blocking_pool(), std::move(req), std::optional<ChunkFn>(std::move(on_chunk)),
                               asio::use_awaitable);
}

}  // namespace lode::net
