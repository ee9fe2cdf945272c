/*
 * Answers what a setting is at the moment of the call: a value stored in memory, else an
 * environment variable, else a default or, for the chat URL, a search for a listening loopback
 * port. The setters that take a URL test it against a hand-written model of a browser's parser, so
 * a refused one leaves the old value standing. Two leaked singletons hold the shared state, the
 * settings and the search's cache, each behind its own locks. Lookups copy values out under a
 * lock, and the port search probes with no lock held, so a slow connect cannot stall a setter.
 */
#include "config/config.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace lode::config {

namespace {

constexpr std::string_view kDefaultModel = "hermes3";
constexpr std::string_view kDefaultKronos = "http://localhost:8766";
constexpr std::string_view kDefaultBacktest = "http://localhost:8768";
// The local model server's own port: the answer when discovery finds nothing.
constexpr std::uint16_t kLocalServerPort = 8767;
constexpr auto kProbeTimeout = std::chrono::milliseconds(150);

// ---- UTF-8 -----------------------------------------------------------------------------

// ---- URL acceptance ----------------------------------------------------------------------
// Only http and https URLs are ever accepted, so only the special-scheme path of a
// browser's URL parser matters: scheme, authority with a non-empty valid host and an
// optional numeric port. Path, query and fragment never make such a parse fail.

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for a character ascii_hex accepts. OR-ing 0x20 folds upper case to lower, so 'B'
// becomes 'b' and gives 1 + 10 = 11.
int hex_val(char c) { return ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// `b` must already be lower case, since only `a` is folded.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | (ascii_alpha(a[i]) ? 0x20 : 0)) != b[i]) return false;
  return true;
}

// One IPv4 part; absent when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
  // An empty part, as in "1..2", is no number, which makes valid_ipv4 refuse the host.
  if (p.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the base: "0x1F" is 31, "017" is 15, and a lone "0" stays decimal. A bare
  // "0x" leaves no digits and counts as 0.
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    radix = 8;
    p.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : p) {
    int d;
    if (radix == 16 && ascii_hex(c))
      d = hex_val(c);
    else if (radix == 10 && ascii_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    // With `v` capped below 2^40, one more step of times 16 plus 15 still fits in 64 bits, so a
    // long run of digits cannot wrap round to a small, valid-looking value.
    v = v * radix + d;
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // saturate: already too large
  }
  return v;
}

// Keeps empty pieces and returns at least one, even for empty text, so callers may use back()
// unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// The last label alone, after dropping one trailing dot, decides whether a host must be read as
// IPv4. "foo.1" therefore goes to valid_ipv4 and fails there, while "1.foo" is an ordinary name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Must precede the bound computed below: 5 - nums.size() is unsigned and would wrap with six
  // parts or more.
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return false;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return false;
  // The last part covers all the bytes the earlier ones leave, so it must be below 256^(5 - n).
  // "127.1" has two parts, which allows the last up to 256^3 - 1 = 16777215; with four parts the
  // bound is 256.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - nums.size(); ++i) limit *= 256;
  return nums.back() < limit;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    return boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2)).has_value();
  }
  // Percent-decode; the result must be UTF-8.
  std::string d;
  // A "%" without two hex digits after it is copied as it stands and then refused by the character
  // check below.
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size() && ascii_hex(host[i + 1]) && ascii_hex(host[i + 2])) {
      d.push_back(static_cast<char>(hex_val(host[i + 1]) * 16 + hex_val(host[i + 2])));
      i += 2;
    } else {
      d.push_back(host[i]);
    }
  }
  if (!text::valid_utf8(d)) return false;
  // Runs on the decoded bytes, so an escaped delimiter is refused like a plain one: "a%2Fb" has
  // become "a/b" by now.
  for (unsigned char c : d) {
    if (c <= 0x20 || c == 0x7F) return false;
    if (std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  if (ends_in_number(d)) return valid_ipv4(d);
  return true;
}

}  // namespace

std::optional<std::string> usable_key(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string t = text::trim(*raw);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !text::valid_utf8(v)) return std::nullopt;
  // Copied because the text getenv points to belongs to the environment, and a later change there
  // may invalidate it.
  return std::string(v);
}

bool acceptable_url(std::string_view url) {
  if (url.empty() || !text::valid_utf8(url)) return false;
  // A browser first strips leading and trailing controls and spaces, then drops every
  // tab and line break.
  std::size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  // The views taken below (scheme, authority, host, port) point into `s`, so it must not change
  // once this loop is done.
  std::string s;
  for (std::size_t i = b; i < e; ++i)
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') s.push_back(url[i]);

  // Scheme: an ASCII letter, then letters, digits, "+", "-" or "." up to the colon.
  if (s.empty() || !ascii_alpha(s[0])) return false;
  std::size_t colon = 0;
  for (std::size_t i = 1;; ++i) {
    if (i == s.size()) return false;
    char c = s[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (!(ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  std::string_view scheme(s.data(), colon);
  // An address typed without a scheme ends here as well: "localhost:8766" reads as the scheme
  // "localhost".
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return false;

  // Special schemes take any run of slashes or backslashes before the authority.
  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // The last "@" ends the user part, so "a@b@host" names "host". It has to go before the port
  // split, because "user:pw@host" has a colon of its own.
  auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

  // Split host and port at a colon outside brackets.
  std::size_t split = std::string_view::npos;
  bool in_brackets = false;
  // Brackets shield the colons of an IPv6 address: "[::1]:80" splits at the colon after "]".
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[')
      in_brackets = true;
    else if (host_port[i] == ']')
      in_brackets = false;
    else if (host_port[i] == ':' && !in_brackets) {
      split = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, split);
  if (!valid_host(host)) return false;
  if (split != std::string_view::npos) {
    std::string_view port = host_port.substr(split + 1);
    std::uint32_t v = 0;
    for (char c : port) {
      if (!ascii_digit(c)) return false;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so `v` stays at or below 65535 * 10 + 9 and cannot overflow,
      // however long the port text is.
      if (v > 65535) return false;
    }
  }
  return true;
}

// ---- the record ------------------------------------------------------------------------

ConfigCell& CONFIG() {
  // Leaked on purpose: lookups may run on detached threads during exit.
  static ConfigCell* cell = new ConfigCell;
  return *cell;
}

namespace {

// Record field, else the environment variable (read under the same lock).
std::optional<std::string> field_or_env(std::optional<std::string> Config::*field, const char* var) {
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  if (c.cfg.*field) return c.cfg.*field;
  return env_text(var);
}

// The trimmed text is both registered and returned, so the string being masked is exactly the one
// handed out.
std::optional<std::string> key_lookup(std::optional<std::string> Config::*field, const char* var) {
  auto key = usable_key(field_or_env(field, var));
  // Every key a client is given is masked wherever outside text is shown or logged.
  if (key) secrets::remember(*key);
  return key;
}

// ---- discovery -----------------------------------------------------------------------

struct Outcome {
  std::chrono::steady_clock::time_point at;
  // Absent when the pass found no listener. That result is cached like a hit, so repeated lookups
  // without a server do not probe each time.
  std::optional<std::uint16_t> port;
};

// The two mutexes are not held together, and neither is held during a probe.
struct Discovery {
  std::mutex mu;  // guards `last` only
  std::optional<Outcome> last;

  std::mutex ports_mu;
  // The order is the priority: the first port that accepts a connection wins, even if later ones
  // are listening too.
  std::vector<std::uint16_t> ports{8767, 11434, 1234, 8080};

  // Counts passes that probed, not lookups answered from the cache. Relaxed order is enough, as no
  // other data depends on it.
  std::atomic<std::uint64_t> passes{0};
};

// Leaked like the settings cell, so a detached thread still looking up during exit does not meet a
// destroyed object.
Discovery& DISCOVERY() {
  static Discovery* d = new Discovery;
  return *d;
}

std::chrono::steady_clock::time_point now() { return clock::mono(); }

// One TCP connect to 127.0.0.1:port within the time-out; nothing is sent.
bool probe(std::uint16_t port) {
  // Non-blocking, so that connect returns at once and poll can bound the wait.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
    for (;;) {
      // Recomputed each round, so signals that interrupt poll cannot stretch the wait past the
      // deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        // A refused connect wakes poll too; SO_ERROR being 0 is what tells a real connection from
        // a failed one.
        int so = 0;
        socklen_t len = sizeof so;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) == 0 && so == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

// Answers from the cache while it is fresh, else probes a snapshot of the port list and stores the
// result. Callers that find the cache stale at the same moment may each run a pass, and the last
// to finish sets the cache.
std::optional<std::uint16_t> discover_llm_port() {
  auto& d = DISCOVERY();
  {
    std::lock_guard lk(d.mu);
    if (d.last) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(now() - d.last->at).count();
      // The age is cut to whole seconds, so a result 7.9 s old counts as 7 and is still used; from
      // 8 s on a new pass runs.
      if (age <= 7) return d.last->port;
    }
  }
  std::vector<std::uint16_t> ports;
  {
    std::lock_guard lk(d.ports_mu);
    ports = d.ports;
  }
  d.passes.fetch_add(1, std::memory_order_relaxed);
  std::optional<std::uint16_t> found;
  for (auto p : ports) {
    if (probe(p)) {
      found = p;
      break;
    }
  }
  std::lock_guard lk(d.mu);
  // Stamped after the probing, so a slow pass does not use up the result's own lifetime.
  d.last = Outcome{now(), found};
  return found;
}

}  // namespace

std::string llm_url() {
  {
    auto& c = CONFIG();
    std::lock_guard lk(c.mu);
    if (c.cfg.llm_url) return *c.cfg.llm_url;
  }
  // Discovery never runs under the settings lock.
  if (auto v = env_text("LODESTONE_LLM_URL")) return *v;
  // Reached only when neither the record nor the environment gives a URL, so a configured one
  // costs no probing.
  auto port = discover_llm_port();
  return fmt::format("http://localhost:{}/v1/chat/completions", port.value_or(kLocalServerPort));
}

std::string llm_model() {
  return field_or_env(&Config::llm_model, "LODESTONE_LLM_MODEL").value_or(std::string(kDefaultModel));
}

std::optional<std::string> llm_key() { return key_lookup(&Config::llm_key, "LODESTONE_LLM_KEY"); }
std::optional<std::string> databento_key() { return key_lookup(&Config::databento_key, "DATABENTO_API_KEY"); }
std::optional<std::string> polygon_key() { return key_lookup(&Config::polygon_key, "POLYGON_API_KEY"); }

std::string kronos_url() {
  return field_or_env(&Config::kronos_url, "LODESTONE_KRONOS_URL").value_or(std::string(kDefaultKronos));
}

// Has no field in the record, so no setter affects it.
std::string backtest_url() { return env_text("LODESTONE_BACKTEST_URL").value_or(std::string(kDefaultBacktest)); }

bool ai_enabled() {
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  return c.cfg.ai_enabled;
}

void set_llm(std::string_view url, std::string_view model) {
  // Checked before locking, since the parse needs no shared state and the lock should cover only
  // the assignments.
  bool take_url = acceptable_url(url);
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  if (take_url) c.cfg.llm_url = std::string(url);
  if (!model.empty()) c.cfg.llm_model = std::string(model);
}

void clear_llm_url() {
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  c.cfg.llm_url.reset();
}

void set_kronos_url(std::string_view url) {
  if (!acceptable_url(url)) return;
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  c.cfg.kronos_url = std::string(url);
}

void set_ai_enabled(bool enabled) {
  auto& c = CONFIG();
  std::lock_guard lk(c.mu);
  c.cfg.ai_enabled = enabled;
}

namespace testing {

// Takes the two locks one after the other, not nested. The port list and the pass count keep their
// values, so compare passes as differences.
void reset() {
  {
    auto& c = CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg = Config{};
  }
  auto& d = DISCOVERY();
  std::lock_guard lk(d.mu);
  d.last.reset();
}

// Leaves the cached result in place: new ports are tried only after reset() or once that result
// has aged out.
void set_discovery_ports(std::vector<std::uint16_t> ports) {
  auto& d = DISCOVERY();
  std::lock_guard lk(d.ports_mu);
  d.ports = std::move(ports);
}

std::uint64_t discovery_passes() { return DISCOVERY().passes.load(std::memory_order_relaxed); }

}  // namespace testing

}  // namespace lode::config
