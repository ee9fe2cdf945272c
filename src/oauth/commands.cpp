/*
 * Binds the browser sign-in to the command table: each row pairs a command name with the fields
 * read into its argument struct and the handler that runs. Handlers answer a JSON value or pass on
 * the error of the call beneath them. Starting a sign-in answers only the URL; its outcome follows
 * later as an "oauth-result" event from the background flow.
 */
#include "oauth/commands.hpp"

#include <string>

#include "oauth/signin.hpp"
#include "oauth/store.hpp"
#include "platform/shell.hpp"

namespace lode::oauth {

namespace {

struct ProviderArgs {
  std::string provider;
};
constexpr auto kProvider = cmd::fields(cmd::field("provider", &ProviderArgs::provider));

struct SetGrantArgs {
  std::string provider;
  std::string refresh_token;
};
constexpr auto kSetGrant = cmd::fields(cmd::field("provider", &SetGrantArgs::provider),
                                       cmd::field("refreshToken", &SetGrantArgs::refresh_token));

// A context without a shell of its own falls back to the one shell() gives.
Shell* shell_of(const cmd::Ctx& ctx) { return ctx.shell != nullptr ? ctx.shell : &shell(); }

// Tells only whether load yields a value; nothing is refreshed here.
Result<Json> cmd_oauth_connected(cmd::Ctx&, ProviderArgs& a) { return Json(load(a.provider).has_value()); }

// Sends the same event and payload as a completed sign-in, so "ok" here means the disconnect went
// through, not that the provider is connected.
Result<Json> cmd_oauth_disconnect(cmd::Ctx& ctx, ProviderArgs& a) {
  wipe(a.provider);
  notify_replaced(a.provider);
  Json payload;
  payload["ok"] = true;
  payload["provider"] = a.provider;
  shell_of(ctx)->emit("oauth-result", payload);
  return Json(nullptr);
}

Result<Json> cmd_oauth_set_grant(cmd::Ctx&, SetGrantArgs& a) {
  auto s = set_grant(a.provider, a.refresh_token);
  if (!s) return s.error();
  return Json(nullptr);
}

// Context and arguments are taken by value, unlike in the synchronous handlers: a coroutine's
// reference parameters could dangle once it suspends.
rt::awaitable<Result<Json>> cmd_oauth_begin(cmd::Ctx ctx, ProviderArgs a) {
  auto op = begin(shell_of(ctx), std::move(a.provider));
  auto url = co_await std::move(op);
  if (!url) co_return url.error();
  co_return Json(std::move(url).value());
}

// Answers null once a token is at hand (refreshed where due); the token stays inside.
rt::awaitable<Result<Json>> cmd_oauth_probe(cmd::Ctx, ProviderArgs a) {
  auto op = access_token(std::move(a.provider));
  auto token = co_await std::move(op);
  if (!token) co_return token.error();
  co_return Json(nullptr);
}

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kProvider, &cmd_oauth_connected>("oauth_connected"),
    cmd::sync_row<kProvider, &cmd_oauth_disconnect>("oauth_disconnect"),
    cmd::sync_row<kSetGrant, &cmd_oauth_set_grant>("oauth_set_grant"),
    cmd::async_row<kProvider, &cmd_oauth_begin>("oauth_begin"),
    cmd::async_row<kProvider, &cmd_oauth_probe>("oauth_probe"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::oauth
