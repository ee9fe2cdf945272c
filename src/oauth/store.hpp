#pragma once
// The sign-in token store: one JSON record per provider and environment, kept only in
// the keychain (service "lodestone-oauth"), split over numbered entries of 1,200
// characters each. Nothing is cached: every call reads or writes the keychain.
//
// All calls block on the keychain; from the runtime, call them through rt::blocking.
// One reader or writer per slot at a time, so that a record written in several pieces is
// never read half old, half new.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lode::oauth {

inline constexpr std::string_view kService = "lodestone-oauth";
inline constexpr std::size_t kPieceChars = 1200;

struct StoredTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds; 0: no known expiry, never refreshed
  bool operator==(const StoredTokens&) const = default;
};

// The sign-in service's reply to an exchange or a refresh.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  bool operator==(const TokenResponse&) const = default;
};

// "sandbox" only for exactly "tastytrade" while LODESTONE_TT_SANDBOX is exactly "1".
std::string env_of(std::string_view provider);
// The provider itself for "live", else "provider@env".
std::string slot_of(std::string_view provider);
// The keychain account of piece n: the slot for 0, else "slot#n".
std::string entry_n(std::string_view slot, std::size_t n);

// Compact JSON with the keys access_token, refresh_token, expires_at in that order.
std::string to_json(const StoredTokens& t);
// The strict reader: one object, access_token text and expires_at integer present,
// refresh_token text, null or missing, other keys ignored, only white space after it.
std::optional<StoredTokens> tokens_from_json(std::string_view text);
// The same strictness for a service reply; the error is a body-decoding description.
Result<TokenResponse> token_response_from_json(std::string_view text);
// The record to keep for a reply: expires_at = now + expires_in (0 without one), the
// reply's refresh token or else `previous`.
StoredTokens tokens_from(const TokenResponse& reply, std::optional<std::string> previous);

// Cuts text into runs of `chars` Unicode characters (the last one shorter).
std::vector<std::string> split_chars(std::string_view text, std::size_t chars = kPieceChars);
std::size_t char_count(std::string_view text);

Status store(std::string_view provider, const StoredTokens& tokens);
// Every failure reads as no tokens.
std::optional<StoredTokens> load(std::string_view provider);
void wipe(std::string_view provider);

// Trims the pasted token, wipes the provider and stores {"", token, 1}.
Status set_grant(std::string_view provider, std::string_view refresh_token);

// Told whenever a provider's tokens are replaced by a sign-in or a pasted grant, or
// wiped by a disconnect (not on a refresh): whoever caches something of that sign-in
// drops it. Listeners run on the caller's thread and must not block.
using ReplacedFn = std::function<void(const std::string& provider)>;
std::size_t on_tokens_replaced(ReplacedFn fn);
void remove_listener(std::size_t id);
void notify_replaced(const std::string& provider);

}  // namespace lode::oauth
