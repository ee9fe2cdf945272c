#pragma once
// The browser sign-in: the authorisation probe and the sign-in URL, the loopback
// listener that takes the browser's return and exchanges the code, the flow that runs it
// in the background, and token access with its lazy refresh.
//
// The sign-in service has a primary and a fallback base address, registered in the
// endpoint table as "signin" and "signin.fallback". Built-in bases are https; an
// override may use plain http only towards the loopback interface.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode {
class Shell;
}

namespace lode::oauth {

// The loopback return port of a provider the sign-in knows ("tastytrade" 8451,
// "coinbase" 8452, "alpaca" 8453), exactly as spelled.
std::optional<std::uint16_t> port_of(std::string_view provider);

// n bytes of the system's secure random source as unpadded base64url.
Result<std::string> rand_b64(std::size_t n);
std::string base64url(const unsigned char* data, std::size_t n);
// The S256 challenge of a verifier: unpadded base64url of its SHA-256 digest.
std::string challenge_of(std::string_view verifier);

// The query values of a browser return that the listener reads.
struct Callback {
  std::optional<std::string> code, state, error, error_description;
};
// Reads the target's query: split at '&' then at the first '='; keys as they stand,
// values percent-decoded ('+' kept) unless that gives invalid UTF-8; a repeated key keeps
// its last value; '+' becomes a blank in error_description.
Callback parse_callback(std::string_view target);
// "callback: has_code=… has_state=… state_match=… error=… desc=…" without code or state.
std::string callback_line(const Callback& cb, bool state_match);

// The exact replies on the loopback connection.
extern const std::string_view kNotFoundReply;
extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;
std::string page_reply(std::string_view page);

// The status as its number, a blank and its reason phrase ("307 Temporary Redirect").
std::string status_text(long status);

// Serves the browser's return on 127.0.0.1:port until a return with the expected state
// comes, or a provider's error without a state (a refusal at the provider), exchanges the
// code at the sign-in service, stores the tokens and answers the browser with the outcome.
// Connections are served side by side: an idle one never holds the return up. Success once
// the tokens are stored.
rt::awaitable<Status> listen_and_exchange(std::string provider, std::uint16_t port, std::string state,
                                          std::string verifier);

// The command oauth_begin: probes the sign-in service, starts the flow in the background
// (replacing any earlier one) and answers the sign-in URL.
rt::awaitable<Result<std::string>> begin(Shell* shell, std::string provider);

// The background flow: listen_and_exchange under the overall limit; exactly one
// "oauth-result" unless aborted.
rt::awaitable<void> run_flow(Shell* shell, std::string provider, std::uint16_t port, std::string state,
                             std::string verifier);

// The bearer token of a provider, refreshed first when its expiry is known and 60 s or
// less ahead. One refresh at a time per provider.
rt::awaitable<Result<std::string>> access_token(std::string provider);
// The same for an order, cancel or close: the keychain is read on its order lane, never
// behind other work, and a keychain that does not answer within `limit` (the order's own
// time limit) is an error.
rt::awaitable<Result<std::string>> order_access_token(std::string provider, std::chrono::milliseconds limit);

namespace testing {
struct Timings {
  std::chrono::milliseconds flow_limit{300'000};
  std::chrono::milliseconds read_timeout{5'000};
};
void set_timings(Timings t);
Timings timings();
// Aborts the waiting flow, if any, and waits until its listener is closed.
void stop_flow();
}  // namespace testing

}  // namespace lode::oauth
