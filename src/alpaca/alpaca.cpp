/*
 * Keeps a paper and a live key pair in one keychain item, and builds, sends and reads the broker
 * requests that carry them. Reads go through a process-wide cache; a change takes the writer lock,
 * loads the record, edits it and saves it, and the cache lock is only ever taken inside the writer
 * lock, not the other way round. On the request side, active_pair picks the pair for the current
 * mode, authed puts it in the headers, send makes one attempt and says whether it left the
 * machine, and ok_or_bail turns a refusal into readable text.
 */
#include "alpaca/alpaca.hpp"

#include <atomic>
#include <charconv>
#include <mutex>

#include <openssl/crypto.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "alpaca/endpoints.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/keychain.hpp"

namespace lode::alpaca {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kLog = "alpaca";

// An empty record means the keychain must still be asked, while a record holding no pairs is a
// known answer. The mutex guards the record.
struct Cache {
  std::mutex mu;
  std::optional<Store> record;  // none: not read yet
};

Cache& CACHE() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& c = *new Cache();
  return c;
}

// Held by every writer across its load, change and save, so two writers cannot each
// start from the same old record and drop the other's pair. Never held across a dialog.
std::mutex& WRITER() {
  static std::mutex m;
  return m;
}

// Atomic because requests may read it on one thread while a test sets it on another. It serves
// both the request time-out and the wait for the keychain before an order.
std::atomic<long>& timeout_secs() {
  static std::atomic<long> t{kRequestTimeout.count()};
  return t;
}

std::atomic<int>& reads() {
  static std::atomic<int> n{0};
  return n;
}

// A missing pair is written as null, which read_pair reads back as absent.
Json pair_json(const std::optional<Pair>& p) {
  if (!p) return Json(nullptr);
  Json j = Json::object();
  j["key"] = p->key;
  j["secret"] = p->secret;
  return j;
}

// The pair at `i`: absent when missing or null, none when unreadable.
std::optional<std::optional<Pair>> read_pair(const jrec::Record& rec, std::size_t i) {
  static constexpr std::string_view kPairKeys[] = {"key", "secret"};
  const Json* v = rec.field(i);
  if (!v || v->is_null()) return std::optional<Pair>();
  auto p = jrec::Record::open_object(*v, kPairKeys, "Pair");
  // Both members are required: {"key": "a"} alone yields the outer empty value, which makes
  // store_from_json reject the whole record, whereas null yields a present but empty pair.
  if (!p || !p->has(0) || !p->has(1)) return std::nullopt;
  auto key = p->text(0);
  auto secret = p->text(1);
  if (!key || !secret) return std::nullopt;
  return std::optional<Pair>(Pair{std::move(*key), std::move(*secret)});
}

// Rust's debug form of a text: double quotes, backslash escapes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// Only the first text is folded to lower case, so the second must already be lower case.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Sign, digits with an optional point, optional exponent; or inf, infinity, nan.
bool decimal_form(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The word forms are compared after the sign, so "-inf" and "+nan" pass too.
  std::string_view rest = s.substr(i);
  if (ascii_ieq(rest, "inf") || ascii_ieq(rest, "infinity") || ascii_ieq(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point count together: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  // Trailing characters make the form invalid, so "1.5 " and "1,000" are refused.
  return i == s.size();
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

std::string store_to_json(const Store& s) {
  Json j = Json::object();
  j["paper"] = pair_json(s.paper);
  j["live"] = pair_json(s.live);
  j["paper_mode"] = s.paper_mode;
  // The replace handler substitutes invalid UTF-8 in a key; the default handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Store> store_from_json(std::string_view text) {
  auto doc = jrec::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  static constexpr std::string_view kKeys[] = {"paper", "live", "paper_mode"};
  auto rec = jrec::Record::open_object(*doc, kKeys, "Store");
  // Only the mode is required. A record without "paper" or "live" still loads, with that pair
  // absent.
  if (!rec || !rec->has(2)) return std::nullopt;
  auto mode = rec->boolean(2);
  if (!mode) return std::nullopt;
  auto paper = read_pair(*rec, 0);
  auto live = read_pair(*rec, 1);
  if (!paper || !live) return std::nullopt;
  return Store{std::move(*paper), std::move(*live), *mode};
}

Store load() {
  auto& c = CACHE();
  // Held across the keychain read: two first loads read the item one after the other.
  std::lock_guard lk(c.mu);
  // A cached record, even an empty one, answers without touching the keychain.
  if (c.record) return *c.record;
  ++reads();
  auto r = keychain::read(kKeychainService, kKeychainAccount);
  switch (r.outcome) {
    case keychain::Outcome::Found: break;
    case keychain::Outcome::NoItem:
      log::info(kLog, "load: no stored keys — broker idle until connected");
      // "No item" is a definite answer and is cached. The failures below are not, so a later call
      // tries the keychain again.
      c.record = Store{};
      return Store{};
    case keychain::Outcome::Unavailable: log::warn(kLog, "load: could not open keychain entry"); return Store{};
    case keychain::Outcome::Unreadable:
      log::warn(kLog, "load: keychain read failed: {}",
                r.reason.empty() ? std::string(keychain::outcome_name(r.outcome)) : r.reason);
      return Store{};
  }
  auto parsed = store_from_json(r.secret);
  // The raw secret text is wiped once parsed, whether or not the parse succeeded; a plain clear
  // could be optimised away.
  OPENSSL_cleanse(r.secret.data(), r.secret.size());
  if (!parsed) {
    log::warn(kLog, "load: stored credential did not parse (older format?); reconnect to fix");
    return Store{};
  }
  log::info(kLog, "load: read keychain (paper={} live={})", parsed->paper.has_value(), parsed->live.has_value());
  c.record = *parsed;
  return *parsed;
}

lode::Status save(const Store& s) {
  std::string text = store_to_json(s);
  lode::Status written = keychain::write(kKeychainService, kKeychainAccount, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) log::warn(kLog, "keychain write failed: {}", written.message());
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  // The cache takes the new record even if the keychain write failed: this run goes on with the
  // new keys, while the returned status tells the caller they were not stored.
  c.record = s;
  return written;
}

// Replaces one pair, keeps the other as loaded and switches the mode to the account just stored.
lode::Status store(std::string key, std::string secret, bool paper) {
  std::lock_guard w(WRITER());
  Store s = load();
  (paper ? s.paper : s.live) = Pair{std::move(key), std::move(secret)};
  s.paper_mode = paper;
  return save(s);
}

lode::Status set_mode(bool paper) {
  std::lock_guard w(WRITER());
  Store s = load();
  // The mode may only point at an account that has keys; otherwise nothing changes and the caller
  // gets the reason.
  if (!(paper ? s.paper : s.live)) return err(fmt::format("No {} keys stored.", paper ? "paper" : "live"));
  s.paper_mode = paper;
  (void)save(s);
  return {};
}

void forget() {
  std::lock_guard w(WRITER());
  log::info(kLog, "clear: forgetting stored creds");
  (void)keychain::remove(kKeychainService, kKeychainAccount);
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  // The cache is set to a known empty record rather than cleared, so the next load reports no keys
  // without going back to the keychain.
  c.record = Store{};
}

Status status() {
  Store s = load();
  return Status{s.paper.has_value(), s.live.has_value(), s.paper_mode};
}

bool is_connected() {
  Store s = load();
  return s.paper.has_value() || s.live.has_value();
}

rt::awaitable<Store> load_async() {
  auto fn = [] { return load(); };
  // A first load may wait on the keychain, so it runs off the awaiting coroutine's thread.
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<Result<Store>> load_for_order() {
  auto fn = [] { return load(); };
  // Bounds the wait for the keychain by the request time-out, and unlike load_async this can
  // return an error.
  auto op = keychain::for_order(std::move(fn), std::chrono::seconds(timeout_secs().load()));
  co_return co_await std::move(op);
}

// ---- the request frame -------------------------------------------------------------------

Result<Active> active_pair(const Store& s) {
  const auto& p = s.paper_mode ? s.paper : s.live;
  if (!p) return err(kNoAccount);
  return Active{*p, s.paper_mode};
}

std::string trading_base(bool paper) { return endpoints::trading(paper); }
std::string data_base() { return endpoints::data(); }

net::Request authed(net::Method method, std::string url, const Pair& pair) {
  net::Request r;
  r.method = method;
  r.url = std::move(url);
  r.sensitive_header("APCA-API-KEY-ID", pair.key).sensitive_header("APCA-API-SECRET-KEY", pair.secret);
  r.timeout_secs(timeout_secs().load());
  // The mark follows from the method alone, so every call that is not a GET gets it, whatever its
  // URL.
  if (method != net::Method::Get) r.for_order();
  // The stall guard must not end the exchange before its own time-out does.
  r.stall_secs(timeout_secs().load() + 1);
  return r;
}

rt::awaitable<Sent> send(net::Request req) {
  Sent out;
  // The keys never travel in the clear, but a local fake may be plain.
  if (!net::secure_or_loopback(req.url)) {
    auto host = net::url_host(req.url);
    out.response = err(fmt::format("refusing to send Alpaca keys over plain HTTP to {}", host ? *host : req.url));
    co_return out;
  }
  // Uses the attempt form of the fetch because the caller must learn more than the error: whether
  // a failed request reached the wire decides between the two flags below.
  auto op = net::fetch_attempt(std::move(req));
  auto attempt = co_await std::move(op);
  auto& got = attempt.result;
  if (!got) {
    out.response = got.error();
    // No answer, or a redirect (not followed): the server may have acted on it all the same.
    // One that never left this machine was not.
    out.transport_failure = attempt.reached_wire;
    out.not_sent = !attempt.reached_wire;
    co_return out;
  }
  out.response = std::move(*got);
  co_return out;
}

// Picks the error text in order: a non-empty "message" of a JSON object, then the start of the
// body, then the status line.
Result<net::Response> ok_or_bail(net::Response resp) {
  if (resp.success()) return resp;
  const std::string body = text::lossy(resp.body);
  std::string message;
  auto doc = jrec::parse(body);
  if (doc && doc->is_object()) {
    auto m = doc->find("message");
    if (m != doc->end() && m->is_string() && !m->get_ref<const std::string&>().empty()) message = m->get<std::string>();
  }
  if (message.empty() && !body.empty()) {
    // The first 160 characters, never cutting one.
    std::size_t i = 0;
    for (int chars = 0; i < body.size() && chars < 160; ++chars) {
      char32_t cp = 0;
      std::size_t n = text::decode(body, i, cp);
      // A decode length of zero still advances one byte, so the loop cannot stall on a malformed
      // sequence.
      i += n ? n : 1;
    }
    message = body.substr(0, i);
  }
  if (message.empty()) message = fmt::format("Alpaca returned {}", net::status_line(resp.status));
  return err(humanize(std::move(message)));
}

std::string humanize(std::string t) {
  // The search is on a lower-cased copy, so any letter case matches; other texts pass through
  // unchanged.
  if (text::lower(t).find("wash trade") != std::string::npos)
    return "You have an open order on this symbol. Cancel it first.";
  return t;
}

// Never fails: text that is not a number is logged and counts as 0, and empty text gives 0 without
// a log line.
double num(std::string_view t) {
  if (decimal_form(t)) {
    std::string_view s = t;
    // std::from_chars does not accept a leading plus, though decimal_form does, so it is dropped:
    // "+1.5" reads as 1.5.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end == s.data() + s.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      // On a range error from_chars leaves the value untouched, so strtod supplies the limit
      // result: "1e999" becomes infinity and "1e-999" becomes zero or nearly so.
      if (ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
      return v;
    }
  }
  if (!t.empty()) log::warn(kLog, "unparseable number from Alpaca: {} — using 0", quoted(t));
  return 0;
}

namespace testing {
void reset_cache() {
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  // Back to "not read yet", so the next load asks the keychain. set_store with no value instead
  // caches an empty record, and the keychain stays untouched.
  c.record.reset();
}
void set_store(std::optional<Store> s) {
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  c.record = s.value_or(Store{});
}
// At least one second, so a zero or negative setting cannot produce a request without time to run.
void set_timeout(std::chrono::seconds t) { timeout_secs() = std::max<long>(1, t.count()); }
int keychain_reads() { return reads().load(); }
}  // namespace testing

}  // namespace lode::alpaca
