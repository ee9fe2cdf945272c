// Addresses and statuses as the clients judge them: status lines with their reason
// phrases, loopback hosts, the hand-read authority of a URL, and the https-or-this-machine
// rule for anything that carries a key or a token.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "net/http.hpp"
#include "net/http_control.hpp"
#include "net/http_detail.hpp"

namespace lode::net {

// Null for a code without a phrase, so callers must test the result before formatting it.
const char* reason_phrase(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// 404 gives "404 Not Found"; a code without a phrase, such as 599, gives "599 <unknown status
// code>".
std::string status_line(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

// The size test must come first: std::equal is given only the start of b and would read past its
// end if b were shorter. The casts keep bytes above 127 valid for tolower.
bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_loopback_host(std::string_view host) {
  if (same_host(host, "localhost") || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad: four decimal parts, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  // The <= lets the loop see the empty part after a trailing dot: "127.0.0.1." reaches i == size
  // and is refused, whereas without the dot i ends one past the size.
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    auto part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // At most three digits get here, so stoi can neither throw nor overflow.
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

namespace {
// The authority of an absolute URL read by hand: Boost.URL 1.81 reads
// "http://127.0.0.1.evil.com/" as host 127.0.0.1, while libcurl would ask DNS for the
// whole name, so a safety rule must not rely on it.
std::optional<std::string> host_of(std::string_view url, std::string_view* scheme_out = nullptr) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // An IPv6 literal has colons of its own, so it is cut at the bracket and not at the first colon.
  // "[::1]:8080" gives "[::1]", with the brackets kept, a form is_loopback_host accepts.
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    // An empty port passes. A further colon is not a digit, so a bare IPv6 address without
    // brackets is refused here.
    std::string_view port = host.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  // Written only on success, as a view into url with its letter case unchanged; it must not
  // outlive the caller's text.
  if (scheme_out) *scheme_out = scheme;
  std::string out(host);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// The host comes back in lower case and without its port; an IPv6 literal keeps its brackets.
Result<std::string> url_host(std::string_view url) {
  auto host = host_of(url);
  if (!host) return err("invalid URL");
  return *host;
}

bool secure_or_loopback(std::string_view url) {
  std::string_view scheme;
  auto host = host_of(url, &scheme);
  if (!host) return false;
  if (scheme == "https" || scheme == "wss") return true;
  return (scheme == "http" || scheme == "ws") && is_loopback_host(*host);
}

// 503 gives "HTTP status server error (503 Service Unavailable)". A code without a phrase shows
// the number alone in the brackets.
std::string status_error(long status) {
  const char* kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "error";
  const char* phrase = reason_phrase(status);
  return phrase ? fmt::format("HTTP status {} ({} {})", kind, status, phrase)
                : fmt::format("HTTP status {} ({})", kind, status);
}

// Trailing slashes are dropped so that a path beginning with one can be appended. The parameter
// what only names the address in the error text.
Result<std::string> checked_base(std::string url, std::string_view what) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.starts_with("https://")) return url;
  if (url.starts_with("http://")) {
    std::string_view rest = std::string_view(url).substr(7);
    if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos)
      return err(fmt::format("the {} address must not carry a login", what));
    if (secure_or_loopback(url)) return url;
  }
  return err(fmt::format("the {} address must use https", what));
}

// ---- addresses on this machine or its local network ---------------------------------

namespace {

std::mutex g_public_mu;
std::string g_public_stand_in;  // guarded by g_public_mu

bool counts_as_public(const char* text) {
  std::lock_guard lk(g_public_mu);
  return !g_public_stand_in.empty() && g_public_stand_in == text;
}

// Loopback, "this network", private, shared (carrier) and link-local IPv4 ranges.
bool local_v4(std::uint32_t a) {
  const unsigned first = a >> 24;
  return first == 0 || first == 10 || first == 127 || (a >> 16) == 0xA9FE /* 169.254/16 */ ||
         (a >> 20) == 0xAC1 /* 172.16/12 */ || (a >> 16) == 0xC0A8 /* 192.168/16 */ ||
         (a >> 22) == 0x191 /* 100.64/10 */;
}

bool local_v6(const in6_addr& a) {
  const unsigned char* b = a.s6_addr;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, b + 12, 4);
    return local_v4(ntohl(v4));
  }
  bool all_zero_but_last = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; });
  if (all_zero_but_last && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  // The mask 0xc0 keeps the top two bits of the second byte, so fe80 to febf match the first test
  // and fec0 to feff the second; 0xfe on the first byte lets both fc and fd through.
  return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) ||                  // fe80::/10 link-local
         (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) ||                  // fec0::/10 site-local
         (b[0] & 0xfe) == 0xfc;                                      // fc00::/7 unique local
}

}  // namespace

namespace testing {
// Makes one address count as public although its range is local; no value clears it again. The
// setting is shared by the whole process.
void count_as_public(std::optional<std::string> address) {
  std::lock_guard lk(g_public_mu);
  g_public_stand_in = address.value_or("");
}
}  // namespace testing

namespace detail {

bool local_address(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return !counts_as_public(text) && local_v4(ntohl(in->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return !counts_as_public(text) && local_v6(in6->sin6_addr);
  }
  return false;
}

namespace {

// Splits what local_address treats as one: the machine itself and the network around it.
enum class Where { ThisMachine, LocalNetwork, Elsewhere };

// Where a URL's host as written leads: a localhost name, or a literal address in any form
// libcurl reads, judged the same whatever its letter case.
Where where_is(std::string_view host) {
  // Brings the host to one spelling before any test: "LOCALHOST." becomes "localhost" and "[::1]"
  // becomes "::1", since inet_pton does not read brackets.
  std::string h(host);
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (counts_as_public(h.c_str())) return Where::Elsewhere;
  if (h == "localhost" || h.ends_with(".localhost")) return Where::ThisMachine;
  in6_addr a6{};
  if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
    std::uint32_t v4 = 0;
    // These four bytes are an IPv4 address only when the mapped prefix is present, which is why v4
    // is used below only together with mapped.
    std::memcpy(&v4, a6.s6_addr + 12, 4);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped = std::memcmp(a6.s6_addr, kMapped, 12) == 0;
    // ::1 and :: (which Linux connects to this machine), or 127/8 and 0/8 mapped.
    if (IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_UNSPECIFIED(&a6) ||
        (mapped && ((ntohl(v4) >> 24) == 127 || (ntohl(v4) >> 24) == 0)))
      return Where::ThisMachine;
    return local_v6(a6) ? Where::LocalNetwork : Where::Elsewhere;
  }
  // inet_aton reads the short and numeric forms libcurl connects to as well ("127.1",
  // "2130706433", "0x7f.1"), not only the dotted quad.
  in_addr a4{};
  if (inet_aton(h.c_str(), &a4) == 1) {
    const std::uint32_t a = ntohl(a4.s_addr);
    if ((a >> 24) == 127 || (a >> 24) == 0) return Where::ThisMachine;  // 0.0.0.0 reaches this machine too
    return local_v4(a) ? Where::LocalNetwork : Where::Elsewhere;
  }
  // Other names end here without a DNS lookup; where such a name really leads shows only in its
  // resolved address, the kind local_address judges.
  return Where::Elsewhere;
}

}  // namespace

bool local_host(std::string_view host) { return where_is(host) != Where::Elsewhere; }

bool this_machine(std::string_view host) { return where_is(host) == Where::ThisMachine; }

}  // namespace detail

}  // namespace lode::net
