#pragma once
// The Kraken Futures account: one key pair with its demo/live flag in the keychain, kept
// in memory after the first good read, and the signed private REST call every trading
// command makes. Log records carry the target `kraken` and never a key or a secret.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace lode::kraken {

using Json = nlohmann::ordered_json;

inline constexpr const char* kKeychainService = "com.lodestone.desktop";
inline constexpr const char* kKeychainAccount = "kraken";
inline constexpr std::chrono::seconds kRequestTimeout{15};

inline constexpr const char* kNotConnected = "No Kraken account connected.";
inline constexpr const char* kBadSecret = "API secret is not valid base64 — re-copy it from Kraken.";

// One API key pair, exactly as the interface sent it.
struct Creds {
  std::string key;
  std::string secret;  // base64 as Kraken issues it; decoded only to sign
  bool operator==(const Creds&) const = default;
};

// The keychain record: compact JSON {"creds":{"key","secret"}|null,"demo":bool}.
struct Store {
  std::optional<Creds> creds;
  bool demo = false;
  bool operator==(const Store&) const = default;
};

std::string store_to_json(const Store& s);
// Missing "creds" or "demo" read as none and false; a repeated key, a wrong type, creds
// without "key" or "secret" or text after the object make the record unreadable.
std::optional<Store> store_from_json(std::string_view text);

// ---- the record, cached ---------------------------------------------------------------
// These block on the keychain: call them off the runtime workers (rt::blocking) or from
// the main thread.

// The stored record; a record without a pair (demo false) when nothing usable is stored.
Store load();
// Saves {creds, demo} and makes it this process's record even when the keychain refuses
// the write, which is then the error.
Status store(std::string key, std::string secret, bool demo);
// Deletes the item and remembers that no pair is stored.
void forget();

// load() on the blocking pool.
rt::awaitable<Store> load_async();
// load() for an order or a close: on the keychain's order lane, never behind other work,
// and an error when the keychain does not answer within the request time-out.
rt::awaitable<Result<Store>> load_for_order();

// ---- signing ---------------------------------------------------------------------------

// Kraken's Authent: base64(HMAC-SHA-512(base64-decoded secret, SHA-256(params + nonce +
// path))). `path` is "/api/v3/NAME", without "/derivatives" and without a query. The
// secret loses surrounding white space; anything but canonical padded base64 fails.
Result<std::string> sign(std::string_view secret, std::string_view params, std::string_view nonce,
                         std::string_view path);
// Strict standard base64: padding required, no non-zero trailing bits.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// Strictly rising across the process and never below the clock (Unix milliseconds).
std::string next_nonce();
// "name=value&..." with values percent-encoded (names as they are), in order.
std::string encode(const net::Params& params);

// ---- the signed call -------------------------------------------------------------------

enum class Method { Get, Post };

struct Answer {
  Result<Json> result = Json();
  // The request may have reached Kraken but no answer that says what became of it came
  // back: the connection was lost or timed out, a gateway answered 5xx without Kraken's
  // own error, or a 2xx body could not be read. The caller cannot know what happened.
  bool fate_unknown = false;
  // The request never left this machine (no free connection within its wait, a refused
  // connection): Kraken did nothing, and the call may be made again.
  bool not_sent = false;
};

// Signs and sends one call with `record`'s pair to its environment; the whole answer
// document, or one error text. A call Kraken refuses for its nonce (calls sent at once can
// reach it out of nonce order; nothing was done) is signed again and resent, resends one at
// a time, at most three times; no other call is ever repeated. A refusal is taken for a
// nonce refusal when it names the nonce, or when it is the bare "authenticationError" and a
// call with a higher nonce was accepted: a wrong key is never sent again. `lane`: Order for
// an order, a cancel, a close and every call one of them makes on its way (see net::Lane).
rt::awaitable<Answer> call(const Store& record, Method method, std::string endpoint, net::Params params,
                           net::Lane lane = net::Lane::Read);
// load_async(), then call(); a POST (a change to the account) loads its key and goes on the
// order lane.
rt::awaitable<Result<Json>> request(Method method, std::string endpoint, net::Params params);

// The address a call goes to: the environment's host, "/derivatives/api/v3/" and the name.
std::string endpoint_url(bool demo, std::string_view endpoint);

namespace testing {
// A shorter time-out for the whole exchange (whole seconds, at least 1).
void set_timeout(std::chrono::seconds t);
// Back to "not loaded": the next load() reads the keychain again.
void reset_cache();
// The nonce counter set back to 0, as at a process start.
void reset_nonce();
}  // namespace testing

}  // namespace lode::kraken
