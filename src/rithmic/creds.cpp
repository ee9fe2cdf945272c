/*
 * Converts the login record to and from JSON and moves it in and out of the keychain. A read
 * passes from the keychain through the strict parser, and the connected test then looks at the
 * user of what came out. The async forms hand the same blocking functions to rt::blocking.
 */
#include "rithmic/creds.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "platform/keychain.hpp"

namespace lode::rithmic {

std::string creds_json(const Creds& c) {
  // ordered_json keeps insertion order; plain json would sort the keys and put password first.
  nlohmann::ordered_json j;
  j["user"] = c.user;
  j["password"] = c.password;
  j["system"] = c.system;
  return j.dump();
}

std::optional<Creds> parse_creds(std::string_view text) {
  // Keys of the top-level object, to refuse a repeated one (the parser keeps the last).
  std::set<std::string> keys;
  bool repeated = false;
  nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    // Depth 1 limits the check to top-level keys: {"user":"a","x":{"user":"b"}} is not a repeat,
    // since the inner key comes at depth 2.
    if (ev == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string())
      if (!keys.insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up only as a discarded value, so this test must come
  // before j is used.
  if (j.is_discarded() || repeated) return std::nullopt;
  Creds c;
  if (j.is_array()) {
    if (j.size() != 3) return std::nullopt;
    for (const auto& e : j)
      if (!e.is_string()) return std::nullopt;
    c.user = j[0].get<std::string>();
    c.password = j[1].get<std::string>();
    c.system = j[2].get<std::string>();
    return c;
  }
  if (!j.is_object()) return std::nullopt;
  auto take = [&](const char* key, std::string& into) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!take("user", c.user) || !take("password", c.password) || !take("system", c.system)) return std::nullopt;
  return c;
}

std::optional<Creds> load_creds() {
  auto r = keychain::read(kKeychainService, kKeychainAccount);
  if (r.outcome != keychain::Outcome::Found) return std::nullopt;
  return parse_creds(r.secret);
}

bool is_connected() {
  auto c = load_creds();
  // A record with an empty user still loads, but does not count as connected.
  return c && !c->user.empty();
}

rt::awaitable<std::optional<Creds>> load_creds_async() {
  auto op = rt::blocking(&load_creds);
  co_return co_await std::move(op);
}

rt::awaitable<bool> is_connected_async() {
  auto op = rt::blocking(&is_connected);
  co_return co_await std::move(op);
}

Status store_creds(const Creds& c) {
  // A keychain that cannot be reached is told apart from one that refuses the write.
  auto probe = keychain::read(kKeychainService, kKeychainAccount);
  // Every other outcome goes on to the write, so an existing record does not block a new one.
  if (probe.outcome == keychain::Outcome::Unavailable) return err("could not open the keychain");
  return keychain::write(kKeychainService, kKeychainAccount, creds_json(c));
}

void forget_creds() { (void)keychain::remove(kKeychainService, kKeychainAccount); }

}  // namespace lode::rithmic
