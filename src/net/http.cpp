// Building a request and reading its answer.
#include "net/http.hpp"
#include "net/http_control.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/secrets.hpp"
#include "net/http_detail.hpp"

namespace lode::net {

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
  // Worst case, each byte becomes three characters, so the loop never has to regrow the buffer.
  out.reserve(s.size() * 3);
  // Bytes are taken as unsigned because a negative char would index outside hex and is undefined
  // for isalnum. A space (0x20) becomes "%20"; a UTF-8 letter is encoded byte by byte, so 0xC3
  // 0xA9 becomes "%C3%A9".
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
    // Every pair writes at least its "=", so out is empty only before the first pair, even when
    // that pair's key is empty.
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

namespace detail {
std::chrono::seconds default_stall_limit() { return std::chrono::seconds(g_default_stall_secs.load()); }
}  // namespace detail

namespace testing {
// The limit is atomic, so a test may change it while another thread reads it through
// default_stall_limit().
void set_default_stall_limit(std::optional<std::chrono::seconds> limit) {
  g_default_stall_secs = limit ? limit->count() : kDefaultStallLimit.count();
}
}  // namespace testing

Request& answers_when_done(Request& r) {
  // The extra second lets the overall time-out fire before the stall limit: a 120 s time-out
  // raises a 60 s limit to 121 s. A limit that is already longer stays, so a 15 s time-out leaves
  // 60 s alone.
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
  // secret is a view into value, so it has to be remembered before value is moved into the header
  // below. For "Bearer abc" only "abc" is registered.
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
  // Base64 writes 4 characters for every 3 input bytes, rounded up, and EVP_EncodeBlock adds a
  // terminating NUL, hence the + 1. The 7 bytes of "user:pw" need 12 + 1; the call returns 12, and
  // the resize drops the NUL.
  std::string b64(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  b64.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  // Unlike a plain memset, this wipe is not optimised away although plain is about to be
  // destroyed.
  OPENSSL_cleanse(plain.data(), plain.size());
  // The encoded pair is remembered as well, through sensitive_header, so both the raw secret and
  // its Base64 form are masked.
  return sensitive_header("Authorization", "Basic " + b64);
}
// dump() throws when a string in j is not valid UTF-8, so this builder can throw before the
// request is touched.
Request& Request::json(const Json& j) { return text(j.dump(), "application/json"); }
Request& Request::form(const Params& fields) {
  return text(encode_params(fields), "application/x-www-form-urlencoded");
}
// json() and form() end here too: the last of the three called decides both the body and its
// content type.
Request& Request::text(std::string b, std::string ct) {
  body = std::move(b);
  content_type = std::move(ct);
  return *this;
}
Request& Request::timeout_secs(long seconds) {
  timeout = std::chrono::seconds(seconds);
  return *this;
}
Request& Request::for_order() {
  lane = Lane::Order;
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
Request& Request::redirects_to_any_host() {
  redirects_anywhere = true;
  return *this;
}
Request& Request::body_cap(std::uint64_t bytes) {
  max_body = bytes;
  return *this;
}
Request& Request::no_body_cap() {
  // An explicit maximum is needed here, because leaving max_body empty means kDefaultBodyCap for
  // whole reads.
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

namespace detail {
bool iequals(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a holds. The
  // casts keep tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace detail

// Gives a copy of the first match only; for a name that can repeat, such as Set-Cookie, walk
// headers instead.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (detail::iequals(k, name)) return v;
  return std::nullopt;
}

// The status is not consulted, so an HTML error page or an empty body, as with a 204, comes back
// as the "invalid JSON response" error. Check success() first when the status matters. The
// parser's exceptions are turned into error values here and do not reach the caller.
Result<Json> Response::json() const {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    return err(std::string("invalid JSON response: ") + e.what());
  }
}

}  // namespace lode::net
