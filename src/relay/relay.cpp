/*
 * Sends requests to the relay and checks what goes out and comes in: the key, order lists, ids and
 * fills. A key passes normalize_key both before it is written to the keychain and after it is read
 * back, so load_key hands out only keys within the rules. request walks the base addresses in
 * order and returns the first answer below 500. Neither a key nor a connection is kept here
 * between calls.
 */
#include "relay/relay.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/keychain.hpp"

namespace lode::relay {

namespace {

const net::Endpoint kPrimary{"relay", "https://relay.lodestone.app"};
const net::Endpoint kFallback{"relay.fallback", "https://relay-fallback.lodestone.app"};

constexpr std::string_view kLog = "relay";
constexpr long kTimeoutSecs = 10;

// Request paths start with a slash, so trailing ones are stripped here to avoid a double slash
// when the two are joined. An address made only of slashes becomes empty, and request skips it.
std::string bare(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Takes an unsigned char so that bytes from 0x80 up are not negative and do not count as control;
// ids in UTF-8 therefore pass.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Zero, negatives and infinities fail, and so does a number sent as text, such as "5".
bool positive_finite(const Json& v) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d > 0;
}

bool perp_symbol(const Json& v) {
  // Compiled once, on first use. The whole string must fit: PF_XBTUSD passes, while PF_XUSD fails
  // because one character before USD is too few.
  static const std::regex kPerp("PF_[A-Z0-9]{2,12}USD");
  return v.is_string() && std::regex_match(v.get<std::string>(), kPerp);
}

bool one_of(const Json& v, std::string_view a, std::string_view b) {
  return v.is_string() && (v.get<std::string>() == a || v.get<std::string>() == b);
}

}  // namespace

std::vector<std::string> bases() { return {bare(kPrimary.url()), bare(kFallback.url())}; }

Result<std::string> normalize_key(std::string_view key) {
  std::string k = text::trim(key);
  // Returned before the length rule, which would refuse it: set_key takes an empty key as a
  // removal, load_key as no key.
  if (k.empty()) return k;
  // Keeps line breaks and other control bytes out of the HTTP header that carries the key.
  bool printable = std::all_of(k.begin(), k.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
  if (!printable || k.size() < 8 || k.size() > 256) return err("service key must be 8 to 256 printable characters");
  return k;
}

Status set_key(std::string_view key) {
  auto k = normalize_key(key);
  if (!k) return k.error();
  if (k->empty()) {
    auto removed = keychain::remove(kKeychainService, kKeychainAccount);
    if (!removed) {
      // The keychain's own message goes to the log only; the caller gets a fixed text.
      log::warn(kLog, "service key not removed: {}", removed.message());
      return err("keychain unavailable");
    }
    return {};
  }
  auto written = keychain::write(kKeychainService, kKeychainAccount, *k);
  if (!written) {
    log::warn(kLog, "service key not saved: {}", written.message());
    return err("keychain unavailable");
  }
  return {};
}

Result<std::string> load_key() {
  auto r = keychain::read(kKeychainService, kKeychainAccount);
  // An absent, unreadable or malformed key gives the same error, which entering a key can cure.
  // Only Unavailable leaves the switch for the other text.
  switch (r.outcome) {
    case keychain::Outcome::Found:
      // A key stored by hand that no longer passes the rules counts as none.
      if (auto k = normalize_key(r.secret); k && !k->empty()) return std::move(k).value();
      return err("no service key");
    case keychain::Outcome::NoItem:
    case keychain::Outcome::Unreadable: return err("no service key");
    case keychain::Outcome::Unavailable: break;
  }
  return err("keychain unavailable");
}

bool valid_id(const Json& id) {
  if (!id.is_string()) return false;
  // size() counts bytes, so a two-byte UTF-8 letter uses two of the 128.
  const auto& s = id.get_ref<const std::string&>();
  if (s.empty() || s.size() > 128) return false;
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return is_control(c); });
}

// Stops at the first bad order, so a list is passed on whole or not at all. The index counts from
// zero: a negative qty in the second order gives "invalid order 1: qty".
Result<Json> check_orders(const Json& orders) {
  if (!orders.is_array()) return err("orders must be a list");
  if (orders.size() > kMaxOrders) return err(fmt::format("too many orders (at most {})", kMaxOrders));
  Json out = Json::array();
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const Json& o = orders[i];
    auto bad = [i](std::string_view field) { return err(fmt::format("invalid order {}: {}", i, field)); };
    if (!o.is_object()) return bad("id");
    // A missing field becomes null, which fails each check below, so absent and mistyped fields
    // give the same error.
    auto get = [&o](const char* k) { return o.contains(k) ? o[k] : Json(); };
    if (!valid_id(get("id"))) return bad("id");
    if (!perp_symbol(get("symbol"))) return bad("symbol");
    if (!one_of(get("side"), "buy", "sell")) return bad("side");
    if (!one_of(get("kind"), "limit", "stop")) return bad("kind");
    if (!positive_finite(get("qty"))) return bad("qty");
    if (!positive_finite(get("price"))) return bad("price");
    // Rebuilt from the six checked fields, so extra keys sent by the caller do not reach the
    // relay.
    out.push_back(Json{{"id", o["id"]},
                       {"symbol", o["symbol"]},
                       {"side", o["side"]},
                       {"kind", o["kind"]},
                       {"qty", o["qty"]},
                       {"price", o["price"]}});
  }
  return out;
}

std::string encode_id(std::string_view id) {
  std::string out;
  // The worst case is three output bytes for one input byte.
  out.reserve(id.size() * 3);
  for (unsigned char c : id) {
    // isalnum depends on the C locale and may accept bytes above 0x7f; the second test keeps those
    // escaped. "a/b.1" becomes "a%2Fb%2E1".
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<Json> read_fills(std::string_view body) {
  // With exceptions turned off, broken JSON gives a discarded value instead of a throw.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto it = j.find("fills");
  if (it == j.end() || !it->is_array()) return std::nullopt;
  Json out = Json::array();
  for (auto& f : *it) {
    // A fill is acknowledged by its id, so one without a valid id could not be; it is dropped
    // alone and the others are kept.
    if (f.is_object() && f.contains("id") && valid_id(f["id"])) {
      out.push_back(std::move(f));
    } else {
      log::warn(kLog, "relay fill without a usable id dropped");
    }
  }
  return out;
}

// A status below 500 is final: after a 404 from the primary the fallback is not asked. A POST or
// DELETE can arrive at both bases, since the primary may have acted on it before the failure. The
// arguments are taken by value so that they live in the coroutine across its awaits.
rt::awaitable<Result<Answer>> request(std::string key, std::string method, std::string path, std::string body,
                                      std::size_t body_cap) {
  // Log names by position; they must keep the order of bases().
  const char* names[] = {"primary", "fallback"};
  auto list = bases();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& base = list[i];
    if (base.empty()) continue;
    // The key leaves only over TLS, or to this machine in tests.
    if (!net::secure_or_loopback(base)) {
      log::warn(kLog, "{} relay address is neither https nor local; skipped", names[i]);
      continue;
    }
    net::Request req;
    req.url = base + path;
    if (method == "POST")
      req.method = net::Method::Post;
    else if (method == "DELETE")
      req.method = net::Method::Delete;
    else
      req.method = net::Method::Get;
    req.sensitive_header(std::string(kKeyHeader), key);
    // Copied and not moved, like the key above, because a second attempt needs them again.
    req.body = body;
    req.content_type = "application/json";
    // With redirects off, a 3xx is returned as the answer and the key is not sent on to the
    // address it names.
    req.timeout_secs(kTimeoutSecs).redirects(false).body_cap(body_cap).trust(net::Roots::System);
    auto op = net::fetch(std::move(req));
    auto res = co_await std::move(op);
    if (!res) {
      log::warn(kLog, "{} relay unreachable: {}", names[i], res.message());
      continue;
    }
    if (res->status >= 500) {
      log::warn(kLog, "{} relay answered {}", names[i], res->status);
      continue;
    }
    co_return Answer{res->status, std::move(res->body)};
  }
  co_return err("unreachable");
}

}  // namespace lode::relay
