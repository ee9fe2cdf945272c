#pragma once
// Alpaca as a history source for the chart commands: the stored key pairs, authorised
// market-data requests and one-minute stock bars. Until the Alpaca account layer is
// built, no key pair is ever stored, so callers see Alpaca as not connected.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "net/http.hpp"

namespace lode::alpaca {

using market::Candle;

inline constexpr int kDataTimeoutSecs = 15;
inline constexpr const char* kNoAccount = "No Alpaca account connected.";

struct KeyPair {
  std::string key;
  std::string secret;
};

// The keychain record: the paper and live pairs and which one is in use.
struct Store {
  std::optional<KeyPair> paper;
  std::optional<KeyPair> live;
  bool paper_mode = true;
};

// The market-data service is "alpaca.data" in net/endpoints.hpp.

// The stored record (empty when nothing is stored).
Store load();
// True when a paper or a live pair is stored.
bool is_connected();

// A request with the key pair in the two sensitive Alpaca headers and a 15 s time-out.
net::Request authed(net::Method method, std::string url, const KeyPair& pair);
// The response when its status is 2xx; otherwise the body's `message`, its first 160
// characters, or "Alpaca returned {}".
Result<net::Response> ok_or_bail(net::Response resp);

// One-minute IEX bars from the UTC date seven days ago, oldest first.
rt::awaitable<Result<std::vector<Candle>>> bars(std::string ticker);
// The newest one-minute IEX bar.
rt::awaitable<Result<Candle>> latest_bar(std::string ticker);

// A bars answer ({"bars": [{t,o,h,l,c,v}]}) as candles; a bar whose `t` does not parse is dropped.
Result<std::vector<Candle>> parse_bars(std::string_view body);

namespace testing {
// Replaces the stored record that load() answers (nullopt: nothing stored).
void set_store(std::optional<Store> s);
}  // namespace testing

}  // namespace lode::alpaca
