// The sign-in service's token endpoints: the exchange of a browser's code and the lazy
// refresh behind access_token, over the primary base and then the fallback, with the
// tokens kept in the keychain store.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "oauth/signin.hpp"
#include "oauth/signin_internal.hpp"
#include "oauth/store.hpp"
#include "platform/keychain.hpp"

namespace lode::oauth {

namespace signin_internal {

namespace {

const net::Endpoint kPrimary{"signin", "https://signin.lodestone.app"};
const net::Endpoint kFallback{"signin.fallback", "https://signin-fallback.lodestone.app"};

}  // namespace

std::vector<Result<std::string>> bases() {
  return {net::checked_base(kPrimary.url(), "sign-in"), net::checked_base(kFallback.url(), "sign-in")};
}

// Removes any secret of this sign-in from a text that may reach a log, an error or an event.
std::string scrub(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at))
      text.replace(at, s.size(), "[redacted]");
  }
  return text;
}

std::string unreachable_text(net::FailKind kind) {
  switch (kind) {
    case net::FailKind::Unresolved:
      return "can't reach the sign-in service: this computer seems to be offline. Check the network connection, "
             "then try again.";
    case net::FailKind::Timeout:
      return "can't reach the sign-in service: it did not answer. Try again in a few minutes.";
    default: return "can't reach the sign-in service: it refused the connection. Try again in a few minutes.";
  }
}

void note_unreachable(const std::string& base, const std::string& raw, const std::vector<std::string>& secrets) {
  log::warn("oauth", "sign-in service {} unreachable: {}", base, scrub(raw, secrets));
}

}  // namespace signin_internal

namespace {

using namespace signin_internal;
using net::Json;

// POSTs a JSON body to the primary base, then (only after a transport failure) to the
// fallback, and reads the token reply. Redirects are not followed: a code or a refresh
// token goes only to the address asked. A refresh an order needs goes on the order lane.
rt::awaitable<Result<TokenResponse>> post_tokens(std::string path, Json body, std::vector<std::string> secrets,
                                                 net::Lane lane = net::Lane::Read) {
  std::optional<std::string> config_error;
  net::FailKind kind = net::FailKind::Other;
  for (auto& base : bases()) {
    if (!base) {
      config_error = base.message();
      continue;
    }
    net::Request req = net::post(*base + path);
    req.json(body).timeout_secs(20).redirects(false);
    req.lane = lane;
    auto op = net::fetch_attempt(std::move(req));
    auto attempt = co_await std::move(op);
    auto& res = attempt.result;
    if (!res) {
      note_unreachable(*base, res.message(), secrets);
      kind = attempt.kind;
      config_error.reset();
      continue;
    }
    if (!res->success()) {
      auto j = res->json();
      if (j && j->is_object()) {
        auto it = j->find("error");
        if (it != j->end() && it->is_string() && !it->get<std::string>().empty())
          co_return err(scrub(it->get<std::string>(), secrets));
      }
      co_return err(fmt::format("sign-in service returned {}", status_text(res->status)));
    }
    auto reply = token_response_from_json(res->body);
    if (!reply) co_return err(reply.message());
    co_return std::move(reply).value();
  }
  if (config_error) co_return err(fmt::format("can't reach the sign-in service ({})", *config_error));
  co_return err(unreachable_text(kind));
}

// Where a token request does its keychain work: on the blocking pool, or, for an order, on
// the keychain's order lane within the order's time limit.
using OrderLimit = std::optional<std::chrono::milliseconds>;

rt::awaitable<Status> store_tokens(std::string provider, StoredTokens tokens, OrderLimit order) {
  auto fn = [provider, tokens]() { return store(provider, tokens); };
  if (order) {
    // Kept: the provider may have used up the refresh token sent, so these tokens are the
    // only sign-in left, whether or not the order still waits for them.
    auto op = keychain::for_order(std::move(fn), *order, rt::Unwaited::Kept);
    auto r = co_await std::move(op);
    if (!r) co_return r.error();
    co_return std::move(*r);
  }
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<Result<std::optional<StoredTokens>>> load_tokens(std::string provider, OrderLimit order) {
  auto fn = [provider]() { return load(provider); };
  if (order) {
    auto op = keychain::for_order(std::move(fn), *order, rt::Unwaited::Kept);
    co_return co_await std::move(op);
  }
  auto op = rt::blocking(std::move(fn));
  co_return co_await std::move(op);
}

rt::awaitable<Result<std::string>> token_via(std::string provider, OrderLimit order) {
  auto due = [](const StoredTokens& t) {
    if (t.expires_at == 0) return false;
    std::int64_t now = clock::unix_seconds();
    if (now < 0) now = 0;
    return !(t.expires_at - 60 > now);
  };
  auto first_op = load_tokens(provider, order);
  auto found = co_await std::move(first_op);
  if (!found) co_return found.error();
  if (!*found) co_return err(fmt::format("{} is not connected", provider));
  if (!due(**found)) co_return (*found)->access_token;
  // Says why a request waits: a refresh, or the one another request already runs.
  log::debug("oauth", "access_token({}): due for refresh", provider);

  // One refresh at a time per provider: a refresh token is good for one use.
  static std::mutex locks_mu;
  static auto& locks = *new std::map<std::string, std::unique_ptr<rt::AsyncMutex>, std::less<>>();
  rt::AsyncMutex* m = nullptr;
  {
    std::lock_guard lk(locks_mu);
    auto& slot = locks[provider];
    if (!slot) slot = std::make_unique<rt::AsyncMutex>();
    m = slot.get();
  }
  auto lock_op = m->lock();
  auto guard = co_await std::move(lock_op);

  auto again_op = load_tokens(provider, order);
  auto again = co_await std::move(again_op);
  if (!again) co_return again.error();
  if (!*again) co_return err(fmt::format("{} is not connected", provider));
  // Someone else refreshed while this call waited: use what they stored.
  if (!due(**again) || (*again)->access_token != (*found)->access_token) co_return (*again)->access_token;
  if (!(*again)->refresh_token)
    co_return err(fmt::format("{} session expired; reconnect in the broker panel", provider));

  std::string path = fmt::format("/{}/refresh?env={}", net::percent_encode(provider), env_of(provider));
  Json body = {{"refresh_token", *(*again)->refresh_token}};
  auto post = post_tokens(std::move(path), std::move(body), {*(*again)->refresh_token, (*again)->access_token},
                          order ? net::Lane::Order : net::Lane::Read);
  auto reply = co_await std::move(post);
  if (!reply) co_return err(reply.message());
  StoredTokens fresh = tokens_from(*reply, (*again)->refresh_token);
  auto store_op = store_tokens(provider, fresh, order);
  auto stored = co_await std::move(store_op);
  if (!stored) co_return err(stored.message());
  co_return fresh.access_token;
}

}  // namespace

rt::awaitable<Status> signin_internal::exchange_and_store(std::string provider, std::string code,
                                                          std::string verifier) {
  std::string path = fmt::format("/{}/exchange?env={}", net::percent_encode(provider), env_of(provider));
  Json body = {{"code", code}, {"code_verifier", verifier}};
  auto op = post_tokens(std::move(path), std::move(body), {code, verifier});
  auto reply = co_await std::move(op);
  if (!reply) co_return err(reply.message());
  auto sop = store_tokens(provider, tokens_from(*reply, std::nullopt), std::nullopt);
  auto stored = co_await std::move(sop);
  if (stored) notify_replaced(provider);
  co_return stored;
}

std::string status_text(long status) {
  // The bare number without a standard phrase, as the sign-in service's texts write it.
  const char* r = net::reason_phrase(status);
  return r ? fmt::format("{} {}", status, r) : fmt::format("{}", status);
}

rt::awaitable<Result<std::string>> access_token(std::string provider) {
  auto op = token_via(std::move(provider), std::nullopt);
  co_return co_await std::move(op);
}

rt::awaitable<Result<std::string>> order_access_token(std::string provider, std::chrono::milliseconds limit) {
  auto op = token_via(std::move(provider), limit);
  co_return co_await std::move(op);
}

}  // namespace lode::oauth
