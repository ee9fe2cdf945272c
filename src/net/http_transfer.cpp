// One transfer: its libcurl handle built from a request, its answer read back, and the
// decision on a redirect.
#include "net/http_detail.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <boost/url/parse.hpp>

#include "core/log.hpp"
#include "core/secrets.hpp"
#include "net/tls.hpp"

namespace lode::net::detail {

namespace {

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

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The longest address libcurl takes.
constexpr std::size_t kMaxUrlBytes = 8'000'000;
// The most header bytes one answer may bring (libcurl stops at 300 KiB).
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

std::string cap_text(std::uint64_t cap) {
  return "response body exceeds the limit of " + std::to_string(cap) + " bytes";
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->active();
  // Refused here, below libcurl's own limit, so that the text names the server.
  t->header_bytes += size * n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->fail =
        fmt::format("{} sent more than {} KiB of headers; the answer was not read", t->host, kMaxHeaderBytes / 1024);
    return 0;
  }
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
    t->stretch_start = std::chrono::steady_clock::now();
    t->stretch_mark = t->received;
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

// Every connection of a download that may follow to any host: the first one tells whether
// the download started on this machine or its local network; a later hop that must keep out
// of those addresses is refused before it connects, whatever name led there.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && !t->proxied) {
    const bool local = local_address(&a->addr);
    if (t->hops == 0 && local) t->first_local = true;
    if (t->hops > 0 && local && !t->off_local.empty()) {
      t->fail = t->off_local;
      t->wire.kind = FailKind::Redirected;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Whether a proxy named in the environment would carry an https download: then the proxy's
// address is the one connected to, and only the named host can be judged.
bool https_proxy_set() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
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

// Whether a request carries a key: a sensitive header, or a remembered key in its address.
bool keyed(const Request& r, std::string_view url) {
  return std::any_of(r.headers.begin(), r.headers.end(), [](const Header& h) { return h.sensitive; }) ||
         secrets::mask(url) != url;
}

// A proxy named in the environment never carries a request to this machine (whatever the
// spelling of its host: a question to a local model server, a local gateway's signed call),
// nor a key over plain http, where the proxy would read it. Decided per hop.
bool no_proxy_for(std::string_view scheme, std::string_view host, bool has_key) {
  return this_machine(host) || (has_key && scheme == "http");
}

void set_proxy_rule(Transfer& t, std::string_view scheme, std::string_view host) {
  const bool direct = no_proxy_for(scheme, host, t.keyed);
  // NULL leaves libcurl to the environment's proxy and no_proxy settings.
  curl_easy_setopt(t.easy.get(), CURLOPT_NOPROXY, direct ? "*" : nullptr);
  t.direct = direct;
}

// Whether the process has no file to spare: libcurl words a socket or a pipe it could not
// make as a failure to connect or to resolve, which would send the user looking at the
// network.
bool out_of_files() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

// scheme://host:port, the port spelled out, the host in lower case: two addresses with the
// same origin reach the same server.
std::string origin_of(const boost::urls::url_view& u) {
  std::string scheme(u.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string host(u.encoded_host());
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string port(u.port());
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return scheme + "://" + host + ":" + port;
}

// A request that only reads what anyone may read: a GET with no key in a header or in its
// address. Everything else (an order, a cancel, a sign-in, a signed or keyed read) takes a
// redirect as its answer.
bool is_public_read(const Request& r, std::string_view url) {
  if (r.method != Method::Get) return false;
  if (std::any_of(r.headers.begin(), r.headers.end(), [](const Header& h) { return h.sensitive; })) return false;
  return secrets::mask(url) == url;
}

// scheme://host[:port]/path: the address without its query, for log records.
std::string log_address(const boost::urls::url_view& u) {
  std::string s(u.scheme());
  s += "://";
  s += u.encoded_host_and_port();
  s += u.encoded_path();
  return s;
}

// A connection that ended or broke under the transfer, in words that name the server
// rather than libcurl's ("Empty reply from server", "Recv failure: Connection reset by
// peer"); nothing for any other failure.
std::optional<std::string> lost_text(const Transfer& t, CURLcode rc) {
  long code = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  const bool answering = code != 0;
  switch (rc) {
    case CURLE_GOT_NOTHING: return fmt::format("{} closed the connection without answering", t.host);
    case CURLE_PARTIAL_FILE: return fmt::format("{} closed the connection part way through its answer", t.host);
    case CURLE_RECV_ERROR:
      return answering ? fmt::format("the connection to {} was lost part way through its answer", t.host)
                       : fmt::format("the connection to {} was lost before an answer came", t.host);
    case CURLE_SEND_ERROR: return fmt::format("the connection to {} was lost while the request was being sent", t.host);
    default: return std::nullopt;
  }
}

}  // namespace

std::string timed_out_text(const Transfer& t, bool answered) {
  // libcurl counts only what was left when the transfer went out ("Connection timed out
  // after 5 milliseconds" for a read let out of its queue late): say the whole of it.
  const auto whole = t.req.timeout ? t.req.timeout->count() : 0;
  std::string what = !t.wire.sent ? fmt::format("connecting to {}", t.host)
                     : answered   ? fmt::format("reading the answer from {}", t.host)
                                  : fmt::format("waiting for an answer from {}", t.host);
  const auto queued = std::chrono::duration_cast<std::chrono::seconds>(t.sent_at - t.t0).count();
  if (!t.order && queued >= 1)
    return fmt::format("timed out after {} s {}, {} s of it spent waiting for a free connection", whole, what, queued);
  // An order had its whole time on the wire, after its connection was made: when making it
  // took a while, the trader is told both, since together they are what was waited.
  if (t.order && t.wire.sent && t.on_wire) {
    const double connecting = std::chrono::duration<double>(*t.on_wire - t.sent_at).count();
    if (connecting >= 1.0)
      return fmt::format("timed out {}: connecting took {:.1f} s; {} in {} s", what, connecting,
                         answered ? "the answer did not finish" : "no answer", whole);
  }
  return fmt::format("timed out after {} s {}", whole, what);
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
  t->origin = origin_of(*parsed);
  t->public_read = is_public_read(req, t->url);
  t->keyed = keyed(req, t->url);
  t->order = req.lane == Lane::Order;
  t->verb = method_name(req.method);
  // Nothing waits without end: a server that never finishes must not hold its place.
  if (!req.timeout) return err(fmt::format("no time limit set for the request to {}", t->host));
  if (req.timeout->count() < 1) return err(fmt::format("invalid time limit for the request to {}", t->host));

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

  // libcurl takes no longer address and would say only "No URL set".
  if (t->url.size() > kMaxUrlBytes)
    return err(fmt::format("the address of a request to {} is too long ({} bytes, at most {})", t->host, t->url.size(),
                           kMaxUrlBytes));

  t->easy.reset(curl_easy_init());
  if (!t->easy) return err("could not create an HTTP handle");
  CURL* e = t->easy.get();
  t->req = std::move(req);
  t->on_chunk = std::move(on_chunk);
  const Request& r = t->req;
  t->cap = t->first_cap = r.max_body.value_or(t->on_chunk ? UINT64_MAX : kDefaultBodyCap);
  // Checked by the driver rather than with libcurl's low-speed limit so that the wait for
  // a connection and for the first answer byte count too, and the text names the host.
  const auto limit = r.stall_limit == kDefaultStallLimit ? default_stall_limit() : r.stall_limit;
  t->stall = std::max(limit, std::chrono::seconds(1));

  if (curl_easy_setopt(e, CURLOPT_URL, t->url.c_str()) != CURLE_OK)
    return err(fmt::format("the address of a request to {} could not be used", t->host));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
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
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(r.timeout->count()));
  // libcurl would send a POST on after a 307 by itself, and the keys of custom headers to
  // any host: the driver decides on every redirect instead (see next_hop).
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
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
  set_proxy_rule(*t, scheme, parsed->encoded_host());
  if (r.redirects_anywhere && r.follow_redirects) {
    t->first_local = local_host(parsed->encoded_host());
    t->proxied = !t->direct && https_proxy_set();
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  }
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

Hop next_hop(Transfer& t) {
  if (!t.req.follow_redirects || t.fail || t.cancelled()) return Hop::Done;
  CURL* e = t.easy.get();
  long status = 0;
  char* target = nullptr;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status < 300 || status > 399) return Hop::Done;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return Hop::Done;
  auto to = boost::urls::parse_uri(target);
  const bool allowed = to && (origin_of(*to) == t.origin || (t.req.redirects_anywhere && to->scheme() == "https"));
  if (!t.public_read || !allowed) {
    // The target address is not named: it may carry what the server put there for others.
    t.fail = fmt::format("{} answered {}, a redirect; the request was not sent on", t.host, status_line(status));
    t.wire.kind = FailKind::Redirected;
    return Hop::Refused;
  }
  // A download that started out on the internet is not sent on to this machine or its
  // local network: a release host's redirect must not reach a local service.
  if (t.req.redirects_anywhere && !t.first_local) {
    auto host = url_host(target);
    t.off_local = fmt::format(
        "{} answered {}, a redirect to this machine or its local network; the download was "
        "not sent on",
        t.host, status_line(status));
    if (!host || local_host(*host)) {
      t.fail = t.off_local;
      t.wire.kind = FailKind::Redirected;
      return Hop::Refused;
    }
  }
  if (t.hops >= t.req.max_redirects) {
    t.fail = fmt::format("{} gave more than {} redirects; the request was not sent on", t.host, t.req.max_redirects);
    t.wire.kind = FailKind::Redirected;
    return Hop::Refused;
  }
  // The request's time-out covers every hop.
  {
    const auto left = *t.req.timeout - (std::chrono::steady_clock::now() - t.answer_from());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (ms <= 0) {
      t.wire.sent = true;  // the redirect was its answer
      t.fail = timed_out_text(t, /*answered=*/true);
      t.wire.kind = FailKind::Timeout;
      return Hop::Refused;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  }
  ++t.hops;
  t.url = target;
  t.where = log_address(*to);
  // Texts from here on name the server that answers now.
  t.host = std::string(to->encoded_host());
  set_proxy_rule(t, to->scheme(), to->encoded_host());
  if (t.req.redirects_anywhere) t.proxied = !t.direct && https_proxy_set();
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  t.resp = Response{};
  t.received = 0;
  t.started_body = false;
  t.streaming = false;
  t.cap = t.first_cap;
  t.errbuf[0] = 0;
  t.seen_down = t.seen_up = 0;
  t.header_bytes = 0;
  t.active();
  return Hop::Follow;
}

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
  else if (rc != CURLE_OK && out_of_files())
    failure = fmt::format("too many open files: no connection to {} could be opened", t.host);
  else if (rc == CURLE_OUT_OF_MEMORY && !t.started_body)
    // libcurl's word for a header line past its limit, which is the server's doing.
    failure = fmt::format("{} sent a header line longer than 100 KiB; the answer was not read", t.host);
  else if (rc == CURLE_OPERATION_TIMEDOUT) {
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    failure = timed_out_text(t, code != 0);
  } else if (auto plain = lost_text(t, rc))
    failure = std::move(plain);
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

}  // namespace lode::net::detail
