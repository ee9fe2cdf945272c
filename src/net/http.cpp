#include "net/http.hpp"
#include "net/http_control.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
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
//
// No request holds a thread while it waits. Every awaited transfer lives in one libcurl
// multi handle driven by a single thread of its own, which sleeps in poll() on all their
// sockets at once: a thousand requests to servers that never answer cost a thousand idle
// sockets, and the next request still goes out at once, its time-out counting from the
// moment it was asked. A blocking call drives a multi handle of its own on the caller's
// thread the same way.

namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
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

// One request on its way: what was asked, its libcurl handle and what came back so far.
// It stays at one address from its creation on: libcurl keeps pointers into it.
struct Transfer {
  using Done = std::function<void(Result<Response>, const Wire&)>;

  Request req;
  std::optional<ChunkFn> on_chunk;
  // Flags that call the transfer off from another thread: the awaiter's cancellation and
  // a blocking caller's own.
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<const std::atomic<bool>> stop;
  Done done;  // called once, on the thread that drives the transfer

  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::string url;    // as sent, query included
  std::string where;  // for log records: without the query
  std::string host;   // for the no-data text
  std::string_view verb;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::chrono::seconds stall{kDefaultStallLimit};
  std::chrono::steady_clock::time_point t0;

  std::uint64_t cap = kDefaultBodyCap;
  Response resp;
  std::uint64_t received = 0;
  bool started_body = false;
  bool streaming = false;
  std::optional<std::string> fail;  // our own reason for stopping the transfer
  Wire wire;
  // When a byte last moved either way, for the stall limit.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t seen_down = 0, seen_up = 0;

  void active() { last_activity = std::chrono::steady_clock::now(); }
  bool cancelled() const { return (cancel && cancel->load()) || (stop && stop->load()); }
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
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t->streaming = t->on_chunk && status >= 200 && status < 300;
    // Error bodies of a stream are read whole, so they get the ordinary cap.
    if (t->on_chunk && !t->streaming) t->cap = std::min<std::uint64_t>(t->cap, kDefaultBodyCap);
    curl_off_t cl = -1;
    if (curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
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

// Checks the request and builds its handle; nothing has left the machine yet.
Result<std::unique_ptr<Transfer>> prepare(Request req, std::optional<ChunkFn> on_chunk) {
  init();
  auto parsed = boost::urls::parse_uri(req.url);
  if (!parsed) return err("invalid URL");
  const std::string scheme(parsed->scheme());
  if (scheme != "http" && scheme != "https") return err("unsupported URL scheme '" + scheme + "'");

  auto t = std::make_unique<Transfer>();
  t->url = req.url;
  if (!req.query.empty()) {
    t->url += (parsed->has_query() ? (t->url.back() == '?' || t->url.back() == '&' ? "" : "&") : "?");
    t->url += encode_params(req.query);
  }
  t->where = log_address(*parsed);
  t->host = std::string(parsed->encoded_host());
  t->verb = method_name(req.method);
  const bool loopback = is_loopback(parsed->host());

  auto add = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(t->headers.get(), line.c_str());
    if (l) {
      (void)t->headers.release();
      t->headers.reset(l);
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

  t->easy.reset(curl_easy_init());
  if (!t->easy) return err("could not create an HTTP handle");
  CURL* e = t->easy.get();
  t->req = std::move(req);
  t->on_chunk = std::move(on_chunk);
  const Request& r = t->req;
  t->cap = r.max_body.value_or(t->on_chunk ? UINT64_MAX : kDefaultBodyCap);
  // Checked by the driver rather than with libcurl's low-speed limit so that the wait for
  // a connection and for the first answer byte count too, and the text names the host.
  const auto limit =
      r.stall_limit == kDefaultStallLimit ? std::chrono::seconds(g_default_stall_secs.load()) : r.stall_limit;
  t->stall = std::max(limit, std::chrono::seconds(1));

  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(e, CURLOPT_TIMEOUT, r.timeout ? static_cast<long>(r.timeout->count()) : 0L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.max_redirects);
  // Every request on a connection of its own, as when each had its own handle: libcurl
  // sends a request again by itself when a reused connection turns out dead, and an order
  // must never go out twice.
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  // A host name still resolving when its request ends is left to its resolver thread
  // instead of being waited for, which would hold every other transfer up.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  // Compressed transfer for whole reads; a stream keeps the announced length meaningful.
  if (!t->on_chunk) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (!r.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r.user_agent.c_str());
  // A local service is never reached through a proxy named in the environment.
  if (loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (Status s = apply_curl_roots(e, r.roots); !s) return s.error();

  switch (r.method) {
    case Method::Get: curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case Method::Post: curl_easy_setopt(e, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, std::string(t->verb).c_str()); break;
  }
  if (r.method != Method::Get && (r.method != Method::Delete || !r.body.empty())) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  return t;
}

// The outcome of a transfer that left its multi handle: `rc` is libcurl's result for it,
// `multi_fail` the multi handle's own failure, if any.
Result<Response> conclude(Transfer& t, CURLcode rc, const std::optional<std::string>& multi_fail) {
  CURL* e = t.easy.get();
  long request_bytes = 0;
  if (curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK) t.wire.sent = request_bytes > 0;

  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.t0).count();
  std::optional<std::string> failure;
  if (t.fail)
    failure = t.fail;
  else if (t.cancelled())
    failure = "request cancelled";
  else if (multi_fail)
    failure = multi_fail;
  else if (rc != CURLE_OK)
    failure = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
  if (failure && !t.fail && !multi_fail && !t.cancelled()) t.wire.kind = fail_kind(rc);
  if (failure) {
    log::debug("net", "http: {} {} failed after {}ms ({})", t.verb, t.where, ms, *failure);
    return err(*failure);
  }

  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.resp.status);
  if (char* eff = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.resp.url = eff;
  if (!t.resp.content_length) {
    curl_off_t cl = -1;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
      t.resp.content_length = static_cast<std::uint64_t>(cl);
  }
  log::debug("net", "http: {} {} -> {} ({} bytes, {}ms)", t.verb, t.where, t.resp.status, t.received, ms);
  return std::move(t.resp);
}

// A libcurl multi handle and the transfers in it, used from one thread at a time (only
// wake() may be called from any thread).
class Multi {
 public:
  Multi() : m_(curl_multi_init()) {
    // One request per connection (see prepare): nothing shares a connection either.
    if (m_) curl_multi_setopt(m_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  ~Multi() {
    for (auto& [easy, t] : live_) curl_multi_remove_handle(m_, easy);
    live_.clear();
    if (m_) curl_multi_cleanup(m_);
  }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  bool ok() const { return m_ != nullptr; }
  bool empty() const { return live_.empty(); }
  void wake() { curl_multi_wakeup(m_); }

  void add(std::unique_ptr<Transfer> t) {
    log::debug("net", "http: {} {} headers [{}]", t->verb, t->where, describe_headers(t->req));
    t->t0 = std::chrono::steady_clock::now();
    t->active();
    CURL* e = t->easy.get();
    if (CURLMcode mc = curl_multi_add_handle(m_, e); mc != CURLM_OK) {
      std::string why = curl_multi_strerror(mc);
      auto done = std::move(t->done);
      auto r = conclude(*t, CURLE_OK, why);
      done(std::move(r), t->wire);
      return;
    }
    live_.emplace(e, std::move(t));
  }

  // Moves every transfer on and ends those that finished, were called off or went quiet
  // for too long; answers how long to wait for the next event at most.
  std::chrono::milliseconds step() {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m_, &running); mc != CURLM_OK) {
      const std::string why = curl_multi_strerror(mc);
      while (!live_.empty()) finish(live_.begin()->first, CURLE_OK, why);
      return std::chrono::milliseconds(1000);
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(m_, &left))
      if (m->msg == CURLMSG_DONE && live_.contains(m->easy_handle)) finish(m->easy_handle, m->data.result);

    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::milliseconds(1000);  // a flag set from outside is seen within a second
    std::vector<CURL*> ended;
    for (auto& [easy, t] : live_) {
      if (t->cancelled()) {
        ended.push_back(easy);
        continue;
      }
      const auto quiet = now - t->last_activity;
      if (quiet >= t->stall) {
        t->fail = fmt::format("no data from {} for {} s", t->host, t->stall.count());
        t->wire.kind = FailKind::Timeout;
        ended.push_back(easy);
        continue;
      }
      next = std::min(
          next, std::chrono::duration_cast<std::chrono::milliseconds>(t->stall - quiet) + std::chrono::milliseconds(1));
    }
    for (CURL* e : ended) finish(e, CURLE_OK);
    return std::max(next, std::chrono::milliseconds(1));
  }

  // Sleeps until a socket is ready, libcurl has a time-out to serve, wake() is called or
  // `most` has passed.
  void wait(std::chrono::milliseconds most) {
    curl_multi_poll(m_, nullptr, 0, static_cast<int>(std::min<long long>(most.count(), 60'000)), nullptr);
  }

 private:
  void finish(CURL* easy, CURLcode rc, const std::optional<std::string>& multi_fail = std::nullopt) {
    auto it = live_.find(easy);
    if (it == live_.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    live_.erase(it);
    curl_multi_remove_handle(m_, easy);
    auto done = std::move(t->done);
    auto r = conclude(*t, rc, multi_fail);
    done(std::move(r), t->wire);
  }

  CURLM* m_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> live_;
};

// The thread that drives every awaited transfer. Created on first use and never stopped:
// a transfer still running at exit must not hold the process up.
class Driver {
 public:
  static Driver& get() {
    static Driver* d = new Driver;
    return *d;
  }

  // Hands a transfer over; it starts within the driver's next turn.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lk(mu_);
      incoming_.push_back(std::move(t));
    }
    multi_.wake();
  }
  // Makes the driver look at every transfer now (one was called off).
  void wake() { multi_.wake(); }

 private:
  Driver() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lk(mu_);
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) multi_.add(std::move(t));
      auto wait = multi_.step();
      multi_.wait(multi_.empty() ? std::chrono::milliseconds(60'000) : wait);
    }
  }

  Multi multi_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
};

// A blocking transfer: a multi handle of its own, driven on the calling thread.
Result<Response> run_here(Request req, std::optional<ChunkFn> on_chunk,
                          std::shared_ptr<const std::atomic<bool>> stop = nullptr) {
  auto prepared = prepare(std::move(req), std::move(on_chunk));
  if (!prepared) return prepared.error();
  Multi multi;
  if (!multi.ok()) return err("could not create an HTTP handle");
  std::optional<Result<Response>> out;
  (*prepared)->stop = std::move(stop);
  (*prepared)->done = [&out](Result<Response> r, const Wire&) { out = std::move(r); };
  multi.add(std::move(*prepared));
  while (!out) {
    auto wait = multi.step();
    if (!out) multi.wait(wait);
  }
  return std::move(*out);
}

// Hands the transfer to the driver and completes on the awaiting coroutine's executor; a
// cancellation request reaching the await calls the transfer off.
template <class Token>
auto async_run(Request req, std::optional<ChunkFn> on_chunk, Token&& token, std::shared_ptr<Wire> wire = nullptr) {
  using Sig = void(boost::system::error_code, Result<Response>);
  return asio::async_initiate<Token, Sig>(
      [wire](auto handler, Request req, std::optional<ChunkFn> on_chunk) {
        using Handler = decltype(handler);
        auto ex = asio::get_associated_executor(handler, rt::executor());
        auto prepared = prepare(std::move(req), std::move(on_chunk));
        if (!prepared) {
          asio::post(ex, [handler = std::move(handler), r = Result<Response>(prepared.error())]() mutable {
            std::move(handler)(boost::system::error_code{}, std::move(r));
          });
          return;
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.assign([cancel](asio::cancellation_type) {
            cancel->store(true);
            Driver::get().wake();
          });
        // std::function wants a copyable callable: the handler is shared, and called once.
        auto h = std::make_shared<Handler>(std::move(handler));
        auto work = std::make_shared<asio::executor_work_guard<decltype(ex)>>(ex);
        (*prepared)->cancel = cancel;
        (*prepared)->done = [h, work, cancel, wire](Result<Response> r, const Wire& w) {
          if (wire) *wire = w;
          auto ec = cancel->load() ? asio::error::operation_aborted : boost::system::error_code{};
          asio::dispatch(work->get_executor(),
                         [h, ec, r = std::move(r)]() mutable { std::move (*h)(ec, std::move(r)); });
          work->reset();
        };
        Driver::get().submit(std::move(*prepared));
      },
      token, std::move(req), std::move(on_chunk));
}

}  // namespace

Result<Response> perform(const Request& req) { return run_here(req, std::nullopt); }
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk) { return run_here(req, std::move(on_chunk)); }
Result<Response> perform(const Request& req, std::shared_ptr<const std::atomic<bool>> stop) {
  return run_here(req, std::nullopt, std::move(stop));
}
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk, std::shared_ptr<const std::atomic<bool>> stop) {
  return run_here(req, std::move(on_chunk), std::move(stop));
}

rt::awaitable<Result<Response>> fetch(Request req) {
  co_return co_await async_run(std::move(req), std::nullopt, asio::use_awaitable);
}

rt::awaitable<Attempt> fetch_attempt(Request req) {
  auto wire = std::make_shared<Wire>();
  auto r = co_await async_run(std::move(req), std::nullopt, asio::use_awaitable, wire);
  co_return Attempt{std::move(r), wire->sent, wire->kind};
}

rt::awaitable<Result<Response>> fetch_stream(Request req, ChunkFn on_chunk) {
  co_return co_await async_run(std::move(req), std::optional<ChunkFn>(std::move(on_chunk)), asio::use_awaitable);
}

}  // namespace lode::net
