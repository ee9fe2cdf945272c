#pragma once
// The one stored Rithmic login: a keychain item (service "lodestone-rithmic", account
// "credentials") holding compact JSON. Nothing is kept in memory: every read goes to the
// keychain, so a change made by another process is seen at the next call.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::rithmic {

struct Creds {
  std::string user;
  std::string password;
  std::string system;
};

inline constexpr const char* kKeychainService = "lodestone-rithmic";
inline constexpr const char* kKeychainAccount = "credentials";

// {"user":..,"password":..,"system":..}, compact, keys in this order.
std::string creds_json(const Creds& c);
// The strict reader: an object with the three keys as strings in any order (unknown keys
// ignored), or an array of exactly three strings in field order. A missing or repeated
// key, a value that is not a string or trailing text gives nothing.
std::optional<Creds> parse_creds(std::string_view text);

// The stored login, or nothing when there is none, the keychain cannot be read or the
// item is unreadable. Blocks on the keychain: tasks use load_creds_async.
std::optional<Creds> load_creds();
// True exactly when a readable record with a non-empty user is stored.
bool is_connected();
// The same on the blocking pool, for tasks on the runtime.
rt::awaitable<std::optional<Creds>> load_creds_async();
rt::awaitable<bool> is_connected_async();

// Stores the record: "could not open the keychain" when it cannot be reached, otherwise
// the keychain's own description when writing fails.
Status store_creds(const Creds& c);
// Deletes the item; failures are ignored.
void forget_creds();

}  // namespace lode::rithmic
