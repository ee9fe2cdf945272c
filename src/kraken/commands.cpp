// Kraken's rows of the command table.
#include "kraken/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cmd/row.hpp"
#include "core/runtime.hpp"
#include "kraken/book_log.hpp"
#include "kraken/futures.hpp"
#include "kraken/live_books.hpp"
#include "kraken/trading.hpp"
#include "platform/shell.hpp"

namespace lode::kraken {

namespace {

using cmd::Json;

struct KrakenBookStart {
  std::string product;
};
constexpr auto kKrakenBookStart = cmd::fields(cmd::field("product", &KrakenBookStart::product));

struct KrakenBookHistory {
  std::string product;
};
// The quoted name is the argument's JSON key and the pointer says which member it fills, so
// renaming the member leaves the interface's calls intact while changing the string breaks them.
constexpr auto kKrakenBookHistory = cmd::fields(cmd::field("product", &KrakenBookHistory::product));

struct SetKrakenCreds {
  std::string key;
  std::string secret;
  // False means a live account, so the default falls on the side that has to be confirmed before
  // anything is stored.
  bool demo = false;
};
constexpr auto kSetKrakenCreds =
    cmd::fields(cmd::field("key", &SetKrakenCreds::key), cmd::field("secret", &SetKrakenCreds::secret),
                cmd::field("demo", &SetKrakenCreds::demo));

struct KrakenPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
};
// The JSON keys are camelCase where the members are not: "orderType" fills order_type and
// "limitPrice" fills limit_price. The price is the one argument declared with opt, matching its
// std::optional member.
constexpr auto kKrakenPlaceOrder =
    cmd::fields(cmd::field("symbol", &KrakenPlaceOrder::symbol), cmd::field("side", &KrakenPlaceOrder::side),
                cmd::field("qty", &KrakenPlaceOrder::qty), cmd::field("orderType", &KrakenPlaceOrder::order_type),
                cmd::opt("limitPrice", &KrakenPlaceOrder::limit_price));

// Shared by the rows that look an order up and that cancel it, so a change to its fields changes
// both commands.
struct KrakenOrderId {
  std::string id;
};
constexpr auto kKrakenOrderId = cmd::fields(cmd::field("id", &KrakenOrderId::id));

struct KrakenClosePosition {
  std::string symbol;
  // The client order id the interface looks the close up by when its answer is lost.
  std::optional<std::string> client_id;
};
constexpr auto kKrakenClosePosition = cmd::fields(cmd::field("symbol", &KrakenClosePosition::symbol),
                                                  cmd::opt("clientId", &KrakenClosePosition::client_id));

struct KrakenClientId {
  std::string client_id;
};
constexpr auto kKrakenClientId = cmd::fields(cmd::field("clientId", &KrakenClientId::client_id));

// ---- order books -------------------------------------------------------------------------

Result<Json> cmd_kraken_book_start(cmd::Ctx&, KrakenBookStart& a) {
  book_start(a.product);
  return Json(nullptr);
}

Result<Json> cmd_kraken_book_stop(cmd::Ctx&, cmd::NoArgs&) {
  book_stop();
  return Json(nullptr);
}

// The logs are read on the blocking pool: a day of history is tens of megabytes.
rt::awaitable<Result<Json>> cmd_kraken_book_history(cmd::Ctx, KrakenBookHistory a) {
  // The closure owns the product string, so the work on the pool does not depend on this
  // coroutine's arguments.
  auto fn = [product = std::move(a.product)] { return book_history(product); };
  Json out = co_await rt::blocking(std::move(fn));
  co_return out;
}

// ---- credentials -------------------------------------------------------------------------

rt::awaitable<Result<Json>> cmd_set_kraken_creds(cmd::Ctx, SetKrakenCreds a) {
  // The question comes before any write: a declined live account leaves both the keyring and the
  // cached record as they were. A demo account skips the dialog.
  if (!a.demo) {
    auto ask =
        shell().confirm("Confirm live account",
                        "Connect a LIVE Kraken Futures account? Orders placed on it use real money and leverage.");
    bool ok = co_await std::move(ask);
    // A declined dialog is the trader's answer, not a silent success.
    if (!ok) co_return err("live account not confirmed");
  }
  // Stored exactly as sent: the interface has trimmed both already.
  auto save = [key = std::move(a.key), secret = std::move(a.secret), demo = a.demo]() mutable {
    // The lambda is mutable because moving out of its captures changes them; a const call operator
    // would copy the key and secret instead.
    return store(std::move(key), std::move(secret), demo);
  };
  auto op = rt::blocking(std::move(save));
  Status saved = co_await std::move(op);
  // store() replaces the cached record even when the keyring write fails. After this error later
  // calls in this run already use the new keys, while a restart reads whatever the keyring still
  // holds.
  if (!saved) co_return err(fmt::format("could not save the keys to the keyring: {}", saved.message()));
  co_return Json(nullptr);
}

// Tells whether a record with keys can be loaded, not whether Kraken accepts them. A failed
// keychain read also answers false, and as load() does not cache that failure, the next call reads
// again.
Result<Json> cmd_kraken_connected(cmd::Ctx&, cmd::NoArgs&) { return Json(load().creds.has_value()); }

Result<Json> cmd_kraken_disconnect(cmd::Ctx&, cmd::NoArgs&) {
  // Leaves an empty record in the cache rather than no record, so the next load() answers "not
  // connected" without going back to the keychain.
  forget();
  return Json(nullptr);
}

Result<Json> cmd_kraken_status(cmd::Ctx&, cmd::NoArgs&) {
  // Both flags come from one copy of the record, so a store() running in between cannot pair one
  // account's connection with another's demo flag.
  Store s = load();
  Json j = Json::object();
  j["connected"] = s.creds.has_value();
  j["demo"] = s.demo;
  return j;
}

// ---- trading ---------------------------------------------------------------------------------

rt::awaitable<Result<Json>> cmd_kraken_account(cmd::Ctx, cmd::NoArgs) {
  auto op = account();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_kraken_positions(cmd::Ctx, cmd::NoArgs) {
  // The first load may have to read the keychain, so it goes through the blocking pool. The record
  // then stays in this coroutine's frame until the await below has finished.
  Store record = co_await load_async();
  auto op = positions(record);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // Starts as an array so that an account without positions answers [] and not null.
  Json out = Json::array();
  for (const auto& p : *r) out.push_back(to_json(p));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_kraken_orders(cmd::Ctx, cmd::NoArgs) {
  auto op = open_orders();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // As with positions, no open orders gives [], which keeps an empty list apart from an error.
  Json out = Json::array();
  for (const auto& o : *r) out.push_back(to_json(o));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_kraken_place_order(cmd::Ctx, KrakenPlaceOrder a) {
  auto op = place_checked(std::move(a.symbol), std::move(a.side), a.qty, std::move(a.order_type), a.limit_price);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_kraken_cancel_order(cmd::Ctx, KrakenOrderId a) {
  auto op = cancel_order(std::move(a.id));
  Status s = co_await std::move(op);
  // Success carries no value, so the interface gets null; a failure passes on the error from
  // cancel_order unchanged.
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

rt::awaitable<Result<Json>> cmd_kraken_close_position(cmd::Ctx, KrakenClosePosition a) {
  auto op = close_position(std::move(a.symbol), std::move(a.client_id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // The result has two layers: a failed call has returned its error above, and a call that
  // succeeded without an order to show answers null. Only past both checks is the double
  // dereference valid.
  if (!*r) co_return Json(nullptr);
  co_return to_json(**r);
}

rt::awaitable<Result<Json>> cmd_kraken_order(cmd::Ctx, KrakenOrderId a) {
  auto op = order_status(std::move(a.id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_kraken_find_order(cmd::Ctx, KrakenClientId a) {
  auto op = order_by_client_id(std::move(a.client_id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // An empty result is an answer, not a failure: the interface receives null here and an error
  // only when the lookup itself failed.
  if (!*r) co_return Json(nullptr);
  co_return to_json(**r);
}

// Each row ties a command name to its argument description and handler. Handlers in sync rows take
// their arguments by reference and finish before returning; those in async rows are coroutines and
// take them by value, since a reference could dangle once they suspend.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<cmd::kNoArgs, &cmd_kraken_connected>("kraken_connected"),
    cmd::sync_row<cmd::kNoArgs, &cmd_kraken_disconnect>("kraken_disconnect"),
    cmd::sync_row<cmd::kNoArgs, &cmd_kraken_status>("kraken_status"),
    cmd::sync_row<kKrakenBookStart, &cmd_kraken_book_start>("kraken_book_start"),
    cmd::sync_row<cmd::kNoArgs, &cmd_kraken_book_stop>("kraken_book_stop"),
    cmd::async_row<kKrakenBookHistory, &cmd_kraken_book_history>("kraken_book_history"),
    cmd::async_row<kSetKrakenCreds, &cmd_set_kraken_creds>("set_kraken_creds"),
    cmd::async_row<cmd::kNoArgs, &cmd_kraken_account>("kraken_account"),
    cmd::async_row<cmd::kNoArgs, &cmd_kraken_positions>("kraken_positions"),
    cmd::async_row<cmd::kNoArgs, &cmd_kraken_orders>("kraken_orders"),
    cmd::async_row<kKrakenPlaceOrder, &cmd_kraken_place_order>("kraken_place_order"),
    cmd::async_row<kKrakenOrderId, &cmd_kraken_order>("kraken_order"),
    cmd::async_row<kKrakenClientId, &cmd_kraken_find_order>("kraken_find_order"),
    cmd::async_row<kKrakenOrderId, &cmd_kraken_cancel_order>("kraken_cancel_order"),
    cmd::async_row<kKrakenClosePosition, &cmd_kraken_close_position>("kraken_close_position"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::kraken
