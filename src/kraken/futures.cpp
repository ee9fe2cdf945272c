#include "kraken/futures.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "kraken/endpoints.hpp"
#include "market/order_fate.hpp"
#include "platform/keychain.hpp"

namespace lode::kraken {

namespace {

constexpr const char* kLog = "kraken";

struct Cache {
  std::mutex mu;
  std::optional<Store> record;  // none: not loaded yet
};

Cache& CACHE() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& c = *new Cache();
  return c;
}

std::atomic<std::uint64_t>& NONCE() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

std::atomic<long>& timeout_secs() {
  static std::atomic<long> t{kRequestTimeout.count()};
  return t;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// ---- the record ---------------------------------------------------------------------

std::string store_to_json(const Store& s) {
  Json j = Json::object();
  if (s.creds) {
    Json c = Json::object();
    c["key"] = s.creds->key;
    c["secret"] = s.creds->secret;
    j["creds"] = std::move(c);
  } else {
    j["creds"] = nullptr;
  }
  j["demo"] = s.demo;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Store> store_from_json(std::string_view text) {
  auto doc = jrec::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  static constexpr std::string_view kStoreKeys[] = {"creds", "demo"};
  static constexpr std::string_view kCredsKeys[] = {"key", "secret"};
  // The keychain form is an object; the array form is a service's, not ours.
  auto rec = jrec::Record::open(*doc, kStoreKeys, "Store");
  if (!rec) return std::nullopt;
  Store s;
  auto demo = rec->boolean(1);
  if (!demo) return std::nullopt;
  s.demo = *demo;
  const Json* creds = rec->field(0);
  if (creds && !creds->is_null()) {
    if (!creds->is_object()) return std::nullopt;
    auto c = jrec::Record::open(*creds, kCredsKeys, "Creds");
    if (!c || !c->has(0) || !c->has(1)) return std::nullopt;
    auto key = c->text(0);
    auto secret = c->text(1);
    if (!key || !secret) return std::nullopt;
    s.creds = Creds{std::move(*key), std::move(*secret)};
  }
  return s;
}

Store load() {
  auto& c = CACHE();
  // Held for the keychain read too: two first calls read the item once between them.
  std::lock_guard lk(c.mu);
  if (c.record) return *c.record;
  auto r = keychain::read(kKeychainService, kKeychainAccount);
  if (r.outcome != keychain::Outcome::Found) {
    std::string why = r.outcome == keychain::Outcome::NoItem ? std::string("no such item") : r.reason;
    if (why.empty()) why = keychain::outcome_name(r.outcome);
    log::warn(kLog, "load: keychain read failed: {}", why);
    return Store{};
  }
  auto parsed = store_from_json(r.secret);
  OPENSSL_cleanse(r.secret.data(), r.secret.size());
  if (!parsed) {
    log::warn(kLog, "load: stored credential did not parse (older format?); reconnect to fix");
    return Store{};
  }
  log::info(kLog, "load: read keychain (connected={})", parsed->creds.has_value());
  c.record = *parsed;
  return *parsed;
}

Status store(std::string key, std::string secret, bool demo) {
  Store s{Creds{std::move(key), std::move(secret)}, demo};
  std::string text = store_to_json(s);
  Status written = keychain::write(kKeychainService, kKeychainAccount, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) log::warn(kLog, "keychain write failed: {}", written.message());
  {
    auto& c = CACHE();
    std::lock_guard lk(c.mu);
    c.record = std::move(s);
  }
  return written;
}

void forget() {
  log::info(kLog, "clear: forgetting stored creds");
  (void)keychain::remove(kKeychainService, kKeychainAccount);
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  c.record = Store{};
}

rt::awaitable<Store> load_async() {
  auto fn = [] { return load(); };
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<Result<Store>> load_for_order() {
  auto fn = [] { return load(); };
  auto op = keychain::for_order(std::move(fn), std::chrono::seconds(timeout_secs().load()));
  co_return co_await std::move(op);
}

// ---- signing ---------------------------------------------------------------------------

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char ch = in[i + k];
      if (ch == '=') {
        // Padding only at the very end, at most two, and never before a character.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = b64_value(ch);
        if (v[k] < 0) return std::nullopt;
      }
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Canonical only: the bits a padded group does not use must be zero.
    if (pad == 2 && (v[1] & 0x0f)) return std::nullopt;
    if (pad == 1 && (v[2] & 0x03)) return std::nullopt;
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

Result<std::string> sign(std::string_view secret, std::string_view params, std::string_view nonce,
                         std::string_view path) {
  std::string message;
  message.reserve(params.size() + nonce.size() + path.size());
  message.append(params).append(nonce).append(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);

  std::string trimmed = text::trim(secret);
  auto key = base64_decode(trimmed);
  OPENSSL_cleanse(trimmed.data(), trimmed.size());
  if (!key) return err(kBadSecret);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // An empty key is a valid (if useless) HMAC key; OpenSSL wants a non-null pointer.
  static const unsigned char kEmpty = 0;
  const void* kp = key->empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key->data());
  unsigned char* ok = HMAC(EVP_sha512(), kp, static_cast<int>(key->size()), digest, sizeof digest, mac, &mac_len);
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return err("could not sign the request");
  return base64_encode(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
}

std::string next_nonce() {
  const std::int64_t now = clock::unix_millis();
  const std::uint64_t t = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  auto& n = NONCE();
  std::uint64_t old = n.load();
  std::uint64_t next = 0;
  do {
    next = old + 1 <= t ? t : old + 1;
  } while (!n.compare_exchange_weak(old, next));
  return std::to_string(next);
}

std::string encode(const net::Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += net::percent_encode(value);
  }
  return out;
}

// ---- the signed call -------------------------------------------------------------------

std::string endpoint_url(bool demo, std::string_view endpoint) {
  return endpoints::futures_rest(demo) + "/derivatives/api/v3/" + std::string(endpoint);
}

namespace {

// How often a call refused for its nonce is signed again and resent.
constexpr int kNonceResends = 3;

// Resends take turns, so that they reach Kraken in the order of their nonces.
rt::AsyncMutex& RESENDS() {
  static auto& m = *new rt::AsyncMutex();
  return m;
}

struct Sent {
  Answer answer;
  // Kraken refused the nonce, which means it did nothing: the call may go again.
  bool nonce_refused = false;
  // Kraken answered the bare "authenticationError": a wrong key, or a nonce that reached it
  // after a higher one. Only a call with a higher nonce can tell which.
  bool auth_refused = false;
  std::uint64_t nonce = 0;
};

// The signed calls still waiting for Kraken's answer, by nonce, and the highest nonce whose
// call Kraken accepted: what a bare refusal is judged by.
struct NonceWatch {
  std::mutex mu;
  std::multiset<std::uint64_t> out;
  std::uint64_t highest_accepted = 0;
  std::vector<std::shared_ptr<rt::Notifier>> waiting;
};
NonceWatch& WATCH() {
  static auto& w = *new NonceWatch();
  return w;
}

// One signed call on its way: counted out while it waits for its answer, and on its end
// whether Kraken took it.
struct OutCall {
  explicit OutCall(std::uint64_t n) : nonce(n) {
    auto& w = WATCH();
    std::lock_guard lk(w.mu);
    w.out.insert(nonce);
  }
  ~OutCall() {
    auto& w = WATCH();
    std::vector<std::shared_ptr<rt::Notifier>> wake;
    {
      std::lock_guard lk(w.mu);
      if (auto it = w.out.find(nonce); it != w.out.end()) w.out.erase(it);
      if (accepted) w.highest_accepted = std::max(w.highest_accepted, nonce);
      wake.swap(w.waiting);
    }
    for (auto& n : wake) n->notify();
  }
  OutCall(const OutCall&) = delete;
  OutCall& operator=(const OutCall&) = delete;
  std::uint64_t nonce;
  bool accepted = false;
};

// Whether a bare "authenticationError" for `nonce` was about the nonce: only when a call with
// a higher nonce was accepted, which a wrong key never is. Calls with higher nonces still
// waiting for their answer are waited for; with none left and none accepted, the key was
// refused and the call is not sent again.
rt::awaitable<bool> proven_nonce_refusal(std::uint64_t nonce) {
  auto& w = WATCH();
  for (;;) {
    auto wake = std::make_shared<rt::Notifier>();
    {
      std::lock_guard lk(w.mu);
      if (w.highest_accepted > nonce) co_return true;
      if (w.out.upper_bound(nonce) == w.out.end()) co_return false;
      w.waiting.push_back(wake);
    }
    co_await wake->wait();
  }
}

// A refusal that names the nonce is one.
bool names_nonce(const std::string& error) { return text::lower(error).find("nonce") != std::string::npos; }

rt::awaitable<Sent> send_once(Store record, Method method, std::string endpoint, net::Params params, net::Lane lane) {
  Sent sent;
  auto fail = [&sent](std::string text, bool fate_unknown = false) {
    sent.answer.result = err(std::move(text));
    sent.answer.fate_unknown = fate_unknown;
    return std::move(sent);
  };
  if (!record.creds) co_return fail(kNotConnected);
  const std::string path = "/api/v3/" + endpoint;
  const std::string p = encode(params);
  const std::string nonce = next_nonce();
  sent.nonce = std::stoull(nonce);
  auto signature = sign(record.creds->secret, p, nonce, path);
  if (!signature) co_return fail(signature.message());

  std::string url = endpoint_url(record.demo, endpoint);
  // The key and the signature never travel in the clear, but a local fake may be plain.
  if (!net::secure_or_loopback(url)) {
    auto host = net::url_host(url);
    co_return fail(fmt::format("refusing to send Kraken keys over plain HTTP to {}", host ? *host : url));
  }
  net::Request req;
  if (method == Method::Get) {
    req = net::get(p.empty() ? url : url + "?" + p);
  } else {
    req = net::post(url);
    req.header("Content-Type", "application/x-www-form-urlencoded");
    req.body = p;
  }
  req.sensitive_header("APIKey", record.creds->key);
  req.sensitive_header("Authent", *signature);
  req.header("Nonce", nonce);
  req.lane = lane;
  req.timeout_secs(timeout_secs().load());
  // The stall guard must not end the exchange before its own time-out does.
  req.stall_secs(timeout_secs().load() + 1);

  OutCall out(sent.nonce);
  auto op = net::fetch_attempt(std::move(req));
  auto attempt = co_await std::move(op);
  auto& resp = attempt.result;
  if (!resp) {
    // Never sent: certain. Otherwise no answer, or a redirect (not followed): Kraken may
    // have acted on the call all the same.
    if (!attempt.reached_wire) {
      sent.answer.not_sent = true;
      co_return fail(resp.message());
    }
    co_return fail(resp.message(), true);
  }

  const long status = resp->status;
  // A 5xx says nothing of whether Kraken took the request, even with an error in Kraken's
  // own shape; only an error under any other status is a refusal.
  const bool server_side = market::fate_open(status);
  auto doc = jrec::parse(resp->body);
  if (!doc) {
    if (resp->success()) co_return fail("Kraken sent an unreadable response.", true);
    co_return fail(fmt::format("Kraken returned {}.", net::status_line(status)), server_side);
  }
  if (doc->is_object()) {
    auto result = doc->find("result");
    if (result != doc->end() && result->is_string() && result->get_ref<const std::string&>() == "error") {
      auto e = doc->find("error");
      if (e != doc->end() && e->is_string() && !e->get_ref<const std::string&>().empty()) {
        std::string error = e->get<std::string>();
        sent.nonce_refused = !server_side && names_nonce(error);
        sent.auth_refused = !server_side && error == "authenticationError";
        co_return fail(std::move(error), server_side);
      }
      co_return fail("Kraken rejected the request.", server_side);
    }
  }
  if (!resp->success()) co_return fail(fmt::format("Kraken returned {}.", net::status_line(status)), server_side);
  out.accepted = true;
  sent.answer.result = std::move(*doc);
  co_return sent;
}

}  // namespace

rt::awaitable<Answer> call(const Store& record, Method method, std::string endpoint, net::Params params,
                           net::Lane lane) {
  auto first = send_once(record, method, endpoint, params, lane);
  Sent sent = co_await std::move(first);
  if (sent.auth_refused) sent.nonce_refused = co_await proven_nonce_refusal(sent.nonce);
  if (!sent.nonce_refused) co_return std::move(sent.answer);
  // Signed requests that left at once may reach Kraken out of nonce order. Each resend is
  // signed when its turn comes, with a nonce above every one handed out before.
  auto lock = RESENDS().lock();
  auto turn = co_await std::move(lock);
  for (int i = 0; i < kNonceResends && sent.nonce_refused; ++i) {
    log::info(kLog, "{}: nonce refused; signing again with a new nonce", endpoint);
    auto again = send_once(record, method, endpoint, params, lane);
    sent = co_await std::move(again);
    if (sent.auth_refused) sent.nonce_refused = co_await proven_nonce_refusal(sent.nonce);
  }
  co_return std::move(sent.answer);
}

rt::awaitable<Result<Json>> request(Method method, std::string endpoint, net::Params params) {
  // A cancel (anything that changes the account) reads its key on the order lane, within its
  // own time limit, never behind chart work on the blocking pool.
  Store record;
  if (method == Method::Get) {
    record = co_await load_async();
  } else {
    auto loaded = co_await load_for_order();
    if (!loaded) co_return loaded.error();
    record = std::move(*loaded);
  }
  const auto lane = method == Method::Get ? net::Lane::Read : net::Lane::Order;
  auto op = call(record, method, std::move(endpoint), std::move(params), lane);
  Answer a = co_await std::move(op);
  co_return std::move(a.result);
}

namespace testing {
void set_timeout(std::chrono::seconds t) { timeout_secs() = std::max<long>(1, t.count()); }
void reset_cache() {
  auto& c = CACHE();
  std::lock_guard lk(c.mu);
  c.record.reset();
}
void reset_nonce() { NONCE() = 0; }
}  // namespace testing

}  // namespace lode::kraken
