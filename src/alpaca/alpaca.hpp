#pragma once
// The Alpaca account base: the paper and live key pairs and the mode in the keychain,
// kept in memory after the first read, and the request frame every Alpaca REST call goes
// through (the pair of the mode, the two key headers, the time-out, refusals as user
// text, Alpaca's decimal-text numbers). Log records carry the target `alpaca` and never a
// key or a secret.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace lode::alpaca {

inline constexpr const char* kKeychainService = "com.lodestone.desktop";
inline constexpr const char* kKeychainAccount = "alpaca";
inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr const char* kNoAccount = "No Alpaca account connected.";

// One API key pair, exactly as the interface sent it.
struct Pair {
  std::string key;
  std::string secret;
  bool operator==(const Pair&) const = default;
};
using KeyPair = Pair;

// The keychain record. The empty record is live mode with no pairs.
struct Store {
  std::optional<Pair> paper;
  std::optional<Pair> live;
  bool paper_mode = false;
  bool operator==(const Store&) const = default;
};

struct Status {
  bool paper_connected = false;
  bool live_connected = false;
  bool paper_mode = false;
};

// Compact {"paper":{"key","secret"}|null,"live":...,"paper_mode":bool}.
std::string store_to_json(const Store& s);
// `paper_mode` required; missing or null pairs read as absent; a pair needs both texts;
// a repeated key, a wrong type or text after the object make it unreadable.
std::optional<Store> store_from_json(std::string_view text);

// ---- the record, cached ---------------------------------------------------------------
// These block on the keychain the first time: call them from the main thread or off the
// runtime workers (load_async).

// The stored record; the empty record when nothing usable is stored.
Store load();
// Writes the keychain, then the cache whatever the write did; the write's failure.
lode::Status save(const Store& s);
// Stores one pair in its slot and selects its mode (one writer at a time).
lode::Status store(std::string key, std::string secret, bool paper);
// Switches to a mode whose pair is stored, else "No {paper|live} keys stored.".
lode::Status set_mode(bool paper);
// Deletes the item and empties the record (one writer at a time).
void forget();
Status status();
bool is_connected();

rt::awaitable<Store> load_async();
// load() for an order, cancel or close: on the keychain's order lane, never behind other
// work, and an error when the keychain does not answer within the request time-out.
rt::awaitable<Result<Store>> load_for_order();

// ---- the request frame -------------------------------------------------------------------

struct Active {
  Pair pair;
  bool paper = false;
};
// The pair of the record's mode; never the other mode's.
Result<Active> active_pair(const Store& s);
std::string trading_base(bool paper);
std::string data_base();

// A request with the two key headers (sensitive) and the time-out; anything but a GET (an
// order, a cancel, a close) goes on the order lane.
net::Request authed(net::Method method, std::string url, const Pair& pair);

struct Sent {
  Result<net::Response> response = net::Response{};
  // The request may have reached Alpaca without an answer coming back (a redirect, not
  // followed, counts as none).
  bool transport_failure = false;
  // The request never left this machine (no free connection within its wait, a refused
  // connection): nothing reached Alpaca.
  bool not_sent = false;
};
// Sends one authed request, once. Keys travel only over https, or plain http to this
// machine (a local fake).
rt::awaitable<Sent> send(net::Request req);

// The answer when its status is 2xx; otherwise Alpaca's JSON `message`, the body's first
// 160 characters, or "Alpaca returned {status line}", through humanize().
Result<net::Response> ok_or_bail(net::Response resp);
std::string humanize(std::string text);
// Decimal text as a double; 0 (with a warning unless empty) when it is not a number.
double num(std::string_view text);

// Called by the exit hook and the disconnect; does nothing when no stream runs.
void stop_stream();

namespace testing {
// Back to "not loaded": the next load() reads the keychain again.
void reset_cache();
// Puts a record into the cache (nullopt: the empty record), as a read would.
void set_store(std::optional<Store> s);
// A shorter time-out for the whole exchange (whole seconds, at least 1).
void set_timeout(std::chrono::seconds t);
// Keychain reads performed since the process started.
int keychain_reads();
}  // namespace testing

}  // namespace lode::alpaca
