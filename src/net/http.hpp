#pragma once
// The one HTTP client of the program, on libcurl. Each request builds its own handle;
// results are values: a transport failure is an error carrying libcurl's description,
// while any HTTP status is a response the caller checks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/tls.hpp"

namespace lode::net {

using Json = nlohmann::ordered_json;

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_name(Method m);

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // the value never reaches a log line or an error text
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything except the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view s);
// "k1=v1&k2=v2", both sides percent-encoded; also the form body encoding.
std::string encode_params(const Params& params);

// The line a request waits in for a connection, chosen by what it does, never by its
// method. Reads (charts, history, news, AI questions, whatever their method) queue per
// server, so that one silent server holds up no other. The order lane carries orders,
// cancels, modifies, closes and every request one of them needs on its way (the position
// read before a close, a token refresh) and nothing else: it never waits behind reads.
enum class Lane { Read, Order };

inline constexpr std::uint64_t kDefaultBodyCap = 64ull * 1024 * 1024;
inline constexpr std::chrono::seconds kDefaultStallLimit{60};

struct Request {
  Method method = Method::Get;
  std::string url;
  Params query;  // appended to the url, percent-encoded
  std::vector<Header> headers;
  std::string body;
  std::string content_type;  // sent as Content-Type when not empty
  // Whole seconds for the transfer as a whole, at least one; a request without is refused.
  // A read's counts from the moment it was asked, its wait for a connection included. An
  // order's (see Lane) counts from the moment it is sent, whole, and it waits at most as
  // long again for a connection; one that found none ends unsent, never reaching the wire.
  std::optional<std::chrono::seconds> timeout = std::chrono::seconds(15);
  // Every transfer fails once no byte has moved for this long ("no data from HOST for N
  // s"), or once its answer has begun and then brings less than a byte a second over as
  // long ("the answer from HOST stalled: B bytes in N s"). At least one second.
  std::chrono::seconds stall_limit = kDefaultStallLimit;
  Lane lane = Lane::Read;
  // Redirects. libcurl never follows one by itself:
  // - follow_redirects false: a redirect is the response, Location and all, for the caller.
  // - otherwise a public read (a GET that carries no sensitive header and no remembered
  //   key in its address) follows up to max_redirects redirects on its own scheme, host and
  //   port; a request that can change anything (any other method) or that carries a key
  //   never follows one: the redirect ends it with an error naming the status, and so does
  //   a public read sent elsewhere. Nothing ever carries a credential to another host.
  // - redirects_anywhere: a public download whose files live on another host (a model
  //   hub's or a release page's storage) may follow to any https address.
  bool follow_redirects = true;
  bool redirects_anywhere = false;
  long max_redirects = 10;
  // Largest body accepted; nullopt: kDefaultBodyCap for whole reads, no cap for streams.
  std::optional<std::uint64_t> max_body;
  std::string user_agent;  // empty: no User-Agent header
  Roots roots = Roots::Compiled;

  // Builders, each returning *this for chaining.
  Request& param(std::string key, std::string value);
  Request& header(std::string name, std::string value);
  Request& sensitive_header(std::string name, std::string value);
  Request& bearer(std::string_view token);                                // Authorization: Bearer, sensitive
  Request& basic_auth(std::string_view user, std::string_view password);  // sensitive
  Request& json(const Json& body);
  Request& form(const Params& fields);
  Request& text(std::string body, std::string content_type = "text/plain; charset=utf-8");
  Request& timeout_secs(long seconds);
  Request& for_order();  // lane = Lane::Order
  Request& stall_secs(long seconds);
  Request& redirects(bool follow);
  Request& redirects_to_any_host();  // sets redirects_anywhere
  Request& body_cap(std::uint64_t bytes);
  Request& no_body_cap();
  Request& agent(std::string ua);
  Request& trust(Roots r);
};

Request get(std::string url);
Request post(std::string url);
Request put(std::string url);
Request patch(std::string url);
Request del(std::string url);

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
  std::string body;                                          // empty for a streamed 2xx body (it went to the callback)
  std::string url;                                           // the final address after redirects
  std::optional<std::uint64_t> content_length;               // as announced

  bool success() const { return status >= 200 && status < 300; }
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  const std::string& text() const { return body; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  }
  Result<Json> json() const;
};

struct Progress {
  std::optional<std::uint64_t> total;  // the announced Content-Length, if any
  std::uint64_t received = 0;          // body bytes so far, this chunk included
};
// Gets each chunk of a 2xx body as it arrives; an error stops the transfer and becomes
// the request's error. Bodies of other statuses are read whole into Response::body.
using ChunkFn = std::function<Status(std::string_view chunk, const Progress& progress)>;

// Blocking calls: the transfer runs on the calling thread.
Result<Response> perform(const Request& req);
Result<Response> perform_stream(const Request& req, ChunkFn on_chunk);

// Awaitable calls: the transfer holds no thread while it waits. Every one in the process
// shares one HTTP thread that sleeps on all their sockets at once, so any number of
// requests to servers that never answer delay no other request; each time-out counts as
// its lane says (see Request::timeout). Aborting the awaiting task stops the transfer
// promptly and the await ends with asio's operation_aborted like any other cancelled
// wait. The chunk callback runs on that HTTP thread: it must not block.
rt::awaitable<Result<Response>> fetch(Request req);
rt::awaitable<Result<Response>> fetch_stream(Request req, ChunkFn on_chunk);

// A fetch that also tells whether the request reached the wire: a failure with
// reached_wire set (a time-out or a lost connection after sending, a redirect that was not
// followed: the server had the request and answered it, after a 303 having acted on it)
// may have been acted on by the server, one without it (refused, no such host, bad
// address, no free connection within its wait) was not.
// The kind of a transport failure, so that a caller can word each without reading
// libcurl's text: the time-out (the request's own or a stall), a refused connection, a
// host that did not resolve, a redirect not followed, anything else.
enum class FailKind { Other, Timeout, Refused, Unresolved, Redirected };
struct Attempt {
  Result<Response> result;
  bool reached_wire = false;
  FailKind kind = FailKind::Other;  // meaningful only when `result` failed
};
rt::awaitable<Attempt> fetch_attempt(Request req);

// How a status other than 2xx is described: "HTTP status client error (404 Not Found)".
std::string status_error(long status);
// A status with its standard reason phrase: "503 Service Unavailable"; a number without
// one reads "599 <unknown status code>".
std::string status_line(long status);
// The standard reason phrase of a status, or nullptr for a number without one.
const char* reason_phrase(long status);

// Whether two host names are the same: compared without case, as DNS does. Every rule that
// judges a host (this machine or not, a key's allowed hosts) compares through this.
bool same_host(std::string_view a, std::string_view b);
// Whether `host` (as a URL names it) is this machine: localhost in any letter case,
// 127.0.0.0/8 as a dotted quad, or ::1.
bool is_loopback_host(std::string_view host);
// The host part of an absolute URL.
Result<std::string> url_host(std::string_view url);
// True for https and wss, and for plain http or ws only to a loopback host: the test a caller makes
// before a key or a signature leaves the program.
bool secure_or_loopback(std::string_view url);
// A base address as a client holding a token or a key may use it, trailing slashes dropped:
// https anywhere, plain http only to this machine and never with a login. `what` names the
// address in the refusal ("the {what} address must use https").
Result<std::string> checked_base(std::string url, std::string_view what);

}  // namespace lode::net
