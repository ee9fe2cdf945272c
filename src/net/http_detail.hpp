#pragma once
// Inside the HTTP client: one transfer, how it is built from a request and how its answer
// is read (http_transfer.cpp), for the drivers that move transfers on (http_driver.cpp).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <sys/socket.h>

#include "net/http.hpp"

namespace lode::net::detail {

bool iequals(std::string_view a, std::string_view b);
// Whether an address is on this machine or its local network: loopback, private, shared or
// link-local, in IPv4 or IPv6. local_host judges a URL's host as written (a literal address
// in any form libcurl reads, or a localhost name); local_address one being connected to.
bool local_host(std::string_view host);
// The part of that which is this machine: a localhost name or a loopback address, in any
// letter case and any form libcurl reads ("LocalHost", "127.1", "[::ffff:127.0.0.1]").
bool this_machine(std::string_view host);
bool local_address(const sockaddr* sa);
// The no-data limit of requests that keep kDefaultStallLimit.
std::chrono::seconds default_stall_limit();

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
  std::string url;     // as sent, query included
  std::string where;   // for log records: without the query
  std::string host;    // for the no-data text
  std::string origin;  // scheme://host:port of the first address, the only one a redirect may lead to
  // A public read may follow a redirect on its origin; anything else ends on one.
  bool public_read = false;
  long hops = 0;  // redirects followed
  // A download that may follow to any host: whether its first address was on this machine or
  // its local network, and whether the present hop must keep out of those addresses (only
  // a download that started in them may be sent on into them).
  bool first_local = false;
  std::string off_local;  // set: this hop must not connect to such an address; its error text
  bool proxied = false;   // a proxy connects on its behalf: only the named host can be judged
  bool keyed = false;     // it carries a key (a sensitive header, a key in its address)
  bool direct = false;    // the present hop bypasses any proxy of the environment
  // On the order lane (see Lane).
  bool order = false;
  std::string_view verb;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::chrono::seconds stall{kDefaultStallLimit};
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();  // when it was asked
  std::chrono::steady_clock::time_point sent_at = t0;                           // when it went out
  // An order's: when its request was on the wire, its connection made (libcurl's
  // pre-transfer time); its time to answer counts from here.
  std::optional<std::chrono::steady_clock::time_point> on_wire;

  std::uint64_t cap = kDefaultBodyCap;
  std::uint64_t first_cap = kDefaultBodyCap;  // before an error body of a stream lowered it
  Response resp;
  std::uint64_t received = 0;
  std::size_t header_bytes = 0;  // of the present hop's answer
  bool started_body = false;
  bool streaming = false;
  std::optional<std::string> fail;  // our own reason for stopping the transfer
  Wire wire;
  // When a byte last moved either way, for the stall limit.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t seen_down = 0, seen_up = 0;
  // The body's current stretch of one stall limit: when it began and `received` then.
  std::chrono::steady_clock::time_point stretch_start;
  std::uint64_t stretch_mark = 0;

  void active() { last_activity = std::chrono::steady_clock::now(); }
  // Where its time to answer counts from: an order's from its request on the wire, a read's
  // from its asking.
  std::chrono::steady_clock::time_point answer_from() const { return order ? on_wire.value_or(sent_at) : t0; }
  bool cancelled() const { return (cancel && cancel->load()) || (stop && stop->load()); }
};

// Checks the request and builds its handle; nothing has left the machine yet.
Result<std::unique_ptr<Transfer>> prepare(Request req, std::optional<ChunkFn> on_chunk);

// The plain text of a transfer that ran out of time, naming its server and how far it got
// (`answered`: a response had begun).
std::string timed_out_text(const Transfer& t, bool answered);

// "Name: value, Other: (sensitive, 12 chars)" for log records.
std::string describe_headers(const Request& r);

// What to do with a finished transfer that may have been answered with a redirect: keep
// the answer, go on to `t.url` (set, with the transfer made ready to go again) or end the
// request (t.fail set).
enum class Hop { Done, Follow, Refused };
Hop next_hop(Transfer& t);

// The outcome of a transfer that left its multi handle: `rc` is libcurl's result for it,
// `multi_fail` the multi handle's own failure, if any.
Result<Response> conclude(Transfer& t, CURLcode rc, const std::optional<std::string>& multi_fail);

}  // namespace lode::net::detail
