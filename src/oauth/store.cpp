/*
 * Turns a provider's tokens into JSON, cuts the text into pieces that go into numbered keychain
 * entries, and joins and parses them again on reading. Storing, loading and wiping work out the
 * slot from the provider and environment on each call, then hold that slot's mutex while they
 * touch its entries. A separate list of listeners hears of replaced tokens; storing and wiping do
 * not notify by themselves, so the caller does it afterwards, as the pasted-grant path does here.
 */
#include "oauth/store.hpp"

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/keychain.hpp"

namespace lode::oauth {

namespace {

using OJson = nlohmann::ordered_json;
using nlohmann::json;

// One lock per slot, made on first use and kept: a record's pieces are read and written
// whole under it.
std::mutex& slot_lock(const std::string& slot) {
  // Guards only the lookup. The mutexes sit behind unique_ptr and are not erased, so the returned
  // reference stays valid after this lock is released and while other slots are added.
  static std::mutex table_mu;
  // Never destroyed: a worker still running at exit may use it.
  static auto& table = *new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>();
  std::lock_guard lk(table_mu);
  auto& m = table[slot];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// Parses one JSON object strictly: no byte-order mark, no repeated top-level key, only
// white space after it.
std::optional<json> strict_object(std::string_view text) {
  // Checked before parsing because the JSON library skips a leading byte-order mark without
  // complaint.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  std::set<std::string> seen;
  bool duplicate = false;
  // Keys of the outer object arrive at depth 1, so {"a":1,"a":2} is refused while a repeat inside
  // a nested object passes. Without this the library would quietly keep one of the two values.
  json::parser_callback_t cb = [&](int depth, json::parse_event_t ev, json& parsed) {
    if (ev == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate || !j.is_object()) return std::nullopt;
  return j;
}

// The library holds non-negative integers as unsigned and also reports them as integers, so the
// unsigned case comes first: 9223372036854775808 is refused instead of wrapping negative. A number
// such as 3600.0 is refused too.
bool as_i64(const json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

// Removes entry n and those after it until a removal fails or returns false, so it relies on a
// record's entries being numbered without gaps. The caller holds the slot's lock.
void delete_from(const std::string& slot, std::size_t n) {
  for (;; ++n) {
    auto r = keychain::remove(kService, entry_n(slot, n));
    if (!r || !*r) return;
  }
}

struct Listeners {
  std::mutex mu;
  std::size_t next = 1;
  std::map<std::size_t, ReplacedFn> fns;
};
Listeners& listeners() {
  static auto& l = *new Listeners();
  return l;
}

}  // namespace

std::string env_of(std::string_view provider) {
  if (provider != "tastytrade") return "live";
  const char* v = std::getenv("LODESTONE_TT_SANDBOX");
  return v != nullptr && std::string_view(v) == "1" ? "sandbox" : "live";
}

// The suffix keeps sandbox and live records apart: "tastytrade@sandbox" against plain
// "tastytrade".
std::string slot_of(std::string_view provider) {
  std::string env = env_of(provider);
  if (env == "live") return std::string(provider);
  return fmt::format("{}@{}", provider, env);
}

std::string entry_n(std::string_view slot, std::size_t n) {
  if (n == 0) return std::string(slot);
  return fmt::format("{}#{}", slot, n);
}

std::string to_json(const StoredTokens& t) {
  OJson j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token ? OJson(*t.refresh_token) : OJson(nullptr);
  j["expires_at"] = t.expires_at;
  return j.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::optional<StoredTokens> tokens_from_json(std::string_view text) {
  auto j = strict_object(text);
  if (!j) return std::nullopt;
  StoredTokens t;
  auto at = j->find("access_token");
  if (at == j->end() || !at->is_string()) return std::nullopt;
  t.access_token = at->get<std::string>();
  auto ex = j->find("expires_at");
  if (ex == j->end() || !as_i64(*ex, t.expires_at)) return std::nullopt;
  auto rt = j->find("refresh_token");
  if (rt != j->end() && !rt->is_null()) {
    if (!rt->is_string()) return std::nullopt;
    t.refresh_token = rt->get<std::string>();
  }
  return t;
}

// Unlike a stored record, a reply may lack its expiry, but one of the wrong type fails the whole
// reply. The messages name the field and leave out its content.
Result<TokenResponse> token_response_from_json(std::string_view text) {
  auto j = strict_object(text);
  if (!j) return err("invalid JSON response: not one token object");
  TokenResponse r;
  auto at = j->find("access_token");
  if (at == j->end() || !at->is_string()) return err("invalid JSON response: access_token missing or not text");
  r.access_token = at->get<std::string>();
  auto rt = j->find("refresh_token");
  if (rt != j->end() && !rt->is_null()) {
    if (!rt->is_string()) return err("invalid JSON response: refresh_token is not text");
    r.refresh_token = rt->get<std::string>();
  }
  auto ex = j->find("expires_in");
  if (ex != j->end() && !ex->is_null()) {
    std::int64_t v = 0;
    if (!as_i64(*ex, v)) return err("invalid JSON response: expires_in is not a whole number");
    r.expires_in = v;
  }
  return r;
}

// With now at 1,700,000,000 and expires_in 3600, expires_at is 1,700,003,600, and token_via treats
// the token as due from 60 seconds before that. The previous refresh token is carried over when
// the reply has none, or the next refresh would have nothing to send.
StoredTokens tokens_from(const TokenResponse& reply, std::optional<std::string> previous) {
  StoredTokens t;
  t.access_token = reply.access_token;
  t.refresh_token = reply.refresh_token ? reply.refresh_token : std::move(previous);
  if (reply.expires_in) {
    std::int64_t now = clock::unix_seconds();
    if (now < 0) now = 0;
    t.expires_at = now + *reply.expires_in;
  }
  return t;
}

// Counts the bytes that start a UTF-8 character by skipping continuation bytes (10xxxxxx), so a
// two-byte "é" counts once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts only where a character starts, so none is split between two entries. The index runs one
// past the end to flush the rest: 2,500 characters at 1,200 give 1,200, 1,200 and 100, exactly
// 1,200 give one piece, and empty text gives none.
std::vector<std::string> split_chars(std::string_view text, std::size_t chars) {
  std::vector<std::string> out;
  std::size_t start = 0, count = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool lead = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (!lead) continue;
    if (count == chars || (i == text.size() && i > start)) {
      out.emplace_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
    if (i < text.size()) ++count;
  }
  return out;
}

Status store(std::string_view provider, const StoredTokens& tokens) {
  std::string slot = slot_of(provider);
  std::string text = to_json(tokens);
  auto pieces = split_chars(text);
  log::debug("oauth", "store({}): json_chars={} chunks={}", slot, char_count(text), pieces.size());
  std::lock_guard lk(slot_lock(slot));
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    auto s = keychain::write(kService, entry_n(slot, n), pieces[n]);
    if (!s) return err(fmt::format("chunk {} ({} chars): {}", n, char_count(pieces[n]), s.message()));
  }
  // A shorter record must not leave old pieces behind: if three entries shrink to one, load would
  // append the old #1 and #2 and the strict parse would refuse the joined text.
  delete_from(slot, pieces.size());
  return {};
}

std::optional<StoredTokens> load(std::string_view provider) {
  std::string slot = slot_of(provider);
  std::string buf;
  {
    std::lock_guard lk(slot_lock(slot));
    for (std::size_t n = 0;; ++n) {
      auto r = keychain::read(kService, entry_n(slot, n));
      // The first entry not found marks the end, as no piece count is stored. A piece that can't
      // be read ends the loop as well; the cut-off text then lacks its closing brace and parses as
      // no tokens.
      if (r.outcome != keychain::Outcome::Found) break;
      buf += r.secret;
    }
  }
  if (buf.empty()) return std::nullopt;
  return tokens_from_json(buf);
}

void wipe(std::string_view provider) {
  std::string slot = slot_of(provider);
  std::lock_guard lk(slot_lock(slot));
  delete_from(slot, 0);
}

Status set_grant(std::string_view provider, std::string_view refresh_token) {
  std::string token = text::trim(refresh_token);
  if (token.empty()) return err("paste the refresh token first");
  wipe(provider);
  log::debug("oauth", "set_grant({}): token_chars={}", provider, char_count(token));
  // An expiry of 1 is long past, so the first access_token call refreshes with the pasted token.
  // With 0 the record would count as never due and the empty access token would be handed out.
  // wipe and store each take the slot's lock themselves, so it must not be held here.
  auto s = store(provider, StoredTokens{"", token, 1});
  // Runs even if storing failed, since the wipe has already been attempted on the former tokens.
  notify_replaced(std::string(provider));
  return s;
}

std::size_t on_tokens_replaced(ReplacedFn fn) {
  auto& l = listeners();
  std::lock_guard lk(l.mu);
  std::size_t id = l.next++;
  l.fns.emplace(id, std::move(fn));
  return id;
}

// An unknown id is ignored. A notification that has already copied the list may still call the
// removed function.
void remove_listener(std::size_t id) {
  auto& l = listeners();
  std::lock_guard lk(l.mu);
  l.fns.erase(id);
}

void notify_replaced(const std::string& provider) {
  // The functions are copied under the lock and called after its release, so a listener may itself
  // add or remove listeners without deadlocking on this mutex.
  std::vector<ReplacedFn> fns;
  {
    auto& l = listeners();
    std::lock_guard lk(l.mu);
    for (auto& [id, fn] : l.fns) fns.push_back(fn);
  }
  for (auto& fn : fns) fn(provider);
}

}  // namespace lode::oauth
