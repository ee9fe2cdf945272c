#pragma once
// The paper relay client: keeps resting crypto paper orders working on the product's relay
// service while the program is closed. The user's service key lives only in the keychain;
// the interface hands it over once and afterwards learns only whether one is saved.
//
// Every request goes to the primary base address and, after a network failure or a
// status of 500 or more, to the fallback; neither answering is "unreachable".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::relay {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kKeychainService = "com.lodestone.desktop";
inline constexpr std::string_view kKeychainAccount = "relay";
inline constexpr std::string_view kKeyHeader = "x-zqk-key";
inline constexpr std::size_t kMaxOrders = 1000;
inline constexpr std::size_t kStateBodyCap = 1024 * 1024;

// Endpoint names (net/endpoints.hpp): "relay" and "relay.fallback".
std::vector<std::string> bases();

// The key as it will be stored: trimmed; "" means remove. Fails with the length text.
Result<std::string> normalize_key(std::string_view key);
// Stores (or, for an empty key, removes) the service key in the keychain.
Status set_key(std::string_view key);
// The stored key when one is there; "no service key" when none is, "keychain unavailable"
// when the keychain cannot be asked.
Result<std::string> load_key();

// Checks and normalises the orders of a sync: "invalid order {index}: {field}".
Result<Json> check_orders(const Json& orders);
// A fill or order id: 1 to 128 characters, none of them a control character.
bool valid_id(const Json& id);
// Every byte other than letters, digits, "-", "_" and "~" as %XX, so ".." is never a
// path segment.
std::string encode_id(std::string_view id);
// The `fills` list of a /state answer with the unusable ids dropped (each one logged);
// nullopt unless the body is a JSON object holding a list under `fills`.
std::optional<Json> read_fills(std::string_view body);

struct Answer {
  long status = 0;
  std::string body;
};
// One relay request over both endpoints; body empty for none.
rt::awaitable<Result<Answer>> request(std::string key, std::string method, std::string path, std::string body,
                                      std::size_t body_cap = kStateBodyCap);

}  // namespace lode::relay
