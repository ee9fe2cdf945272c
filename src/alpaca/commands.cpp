// Alpaca's rows of the command table: connection, mode and keys, the quote stream, the
// account, its positions and orders, and a one-off quote.
#include "alpaca/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alpaca/alpaca.hpp"
#include "alpaca/bars.hpp"
#include "alpaca/stream.hpp"
#include "alpaca/trading.hpp"
#include "cmd/row.hpp"
#include "platform/shell.hpp"

namespace lode::alpaca {

namespace {

using cmd::Json;

// Each argument struct is paired with a constexpr table that maps JSON names to members. kRows
// takes that table as a template argument beside the handler, so a new argument needs both the
// member and its table entry.
struct AlpacaSetMode {
  bool paper = false;
};
constexpr auto kAlpacaSetMode = cmd::fields(cmd::field("paper", &AlpacaSetMode::paper));

struct AlpacaStreamStart {
  std::string symbol;
};
constexpr auto kAlpacaStreamStart = cmd::fields(cmd::field("symbol", &AlpacaStreamStart::symbol));

struct SetAlpacaCreds {
  std::string key;
  std::string secret;
  bool paper = false;
};
// These names are the contract with the interface: renaming a member is harmless, while renaming
// the quoted text breaks the callers.
constexpr auto kSetAlpacaCreds =
    cmd::fields(cmd::field("key", &SetAlpacaCreds::key), cmd::field("secret", &SetAlpacaCreds::secret),
                cmd::field("paper", &SetAlpacaCreds::paper));

struct AlpacaPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string tif;
};
// The JSON names orderType and limitPrice differ from the member names. Only limitPrice is
// declared with opt, so an order without a limit price reaches the handler with an empty optional
// rather than a price of 0.
constexpr auto kAlpacaPlaceOrder =
    cmd::fields(cmd::field("symbol", &AlpacaPlaceOrder::symbol), cmd::field("side", &AlpacaPlaceOrder::side),
                cmd::field("qty", &AlpacaPlaceOrder::qty), cmd::field("orderType", &AlpacaPlaceOrder::order_type),
                cmd::opt("limitPrice", &AlpacaPlaceOrder::limit_price), cmd::field("tif", &AlpacaPlaceOrder::tif));

// Shared by two rows, the lookup of an order and its cancel.
struct AlpacaOrderId {
  std::string id;
};
constexpr auto kAlpacaOrderId = cmd::fields(cmd::field("id", &AlpacaOrderId::id));

struct AlpacaClosePosition {
  std::string symbol;
};
constexpr auto kAlpacaClosePosition = cmd::fields(cmd::field("symbol", &AlpacaClosePosition::symbol));

struct AlpacaFindClose {
  std::string symbol;
  std::string side;
  double after = 0;
};
constexpr auto kAlpacaFindClose =
    cmd::fields(cmd::field("symbol", &AlpacaFindClose::symbol), cmd::field("side", &AlpacaFindClose::side),
                cmd::field("after", &AlpacaFindClose::after));

struct AlpacaQuote {
  std::string symbol;
};
constexpr auto kAlpacaQuote = cmd::fields(cmd::field("symbol", &AlpacaQuote::symbol));

// A context without a shell falls back to the process-wide one, so handlers can use the result
// without a null test.
Shell* shell_of(const cmd::Ctx& ctx) { return ctx.shell != nullptr ? ctx.shell : &shell(); }

// ---- keys and mode ----------------------------------------------------------------------

rt::awaitable<Result<Json>> cmd_set_alpaca_creds(cmd::Ctx ctx, SetAlpacaCreds a) {
  if (!a.paper) {
    auto ask = shell_of(ctx)->confirm("Confirm live account",
                                      "Connect a LIVE Alpaca account? Orders placed on it use real money.");
    bool ok = co_await std::move(ask);
    // A declined dialog is the trader's answer, not a silent success.
    if (!ok) co_return err("live account not confirmed");
  }
  // Stored exactly as sent: the interface has trimmed both already.
  auto save = [key = std::move(a.key), secret = std::move(a.secret), paper = a.paper]() mutable {
    return store(std::move(key), std::move(secret), paper);
  };
  // store() may wait on the keychain, and a runtime worker must not be held up by that.
  auto op = rt::blocking(std::move(save));
  lode::Status saved = co_await std::move(op);
  // The pair still serves this process; the trader must know it will not survive a restart.
  if (!saved) co_return err(fmt::format("could not save the keys to the keyring: {}", saved.message()));
  co_return Json(nullptr);
}

// A mode without a stored pair is refused by set_mode, and its text becomes the command's error.
// The call may block on the first keychain read, so it does not belong on a runtime worker.
Result<Json> cmd_alpaca_set_mode(cmd::Ctx&, AlpacaSetMode& a) {
  lode::Status s = set_mode(a.paper);
  if (!s) return s.error();
  return Json(nullptr);
}

// The stream is stopped first, since its task holds its own copy of the pair and would go on
// reconnecting after forget(). The aborted task does not announce its end, so "down" is sent from
// here.
Result<Json> cmd_alpaca_disconnect(cmd::Ctx& ctx, cmd::NoArgs&) {
  stop_stream();
  forget();
  shell_of(ctx)->emit("alpaca-stream", Json("down"));
  return Json(nullptr);
}

// A null answer does not mean that a stream is open: start_stream returns nothing, and it also
// returns early for a symbol that is not a stock or a mode without a pair. The interface learns of
// an open stream from the "up" event.
Result<Json> cmd_alpaca_stream_start(cmd::Ctx& ctx, AlpacaStreamStart& a) {
  start_stream(*shell_of(ctx), a.symbol);
  return Json(nullptr);
}

// No "down": the stopped task sends nothing more.
Result<Json> cmd_alpaca_stream_stop(cmd::Ctx&, cmd::NoArgs&) {
  stop_stream();
  return Json(nullptr);
}

Result<Json> cmd_alpaca_status(cmd::Ctx&, cmd::NoArgs&) {
  // Two types share the name Status. This one holds the connection flags, while lode::Status is
  // the outcome of a call.
  alpaca::Status s = status();
  Json j = Json::object();
  j["paper_connected"] = s.paper_connected;
  j["live_connected"] = s.live_connected;
  j["paper_mode"] = s.paper_mode;
  return j;
}

Result<Json> cmd_alpaca_connected(cmd::Ctx&, cmd::NoArgs&) { return Json(is_connected()); }

// ---- account and orders -------------------------------------------------------------------

rt::awaitable<Result<Json>> cmd_alpaca_account(cmd::Ctx, cmd::NoArgs) {
  auto op = account();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_alpaca_positions(cmd::Ctx, cmd::NoArgs) {
  auto op = positions();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // Starting from an explicit array makes an account without positions answer [] and not null.
  Json out = Json::array();
  for (const auto& p : *r) out.push_back(to_json(p));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_alpaca_orders(cmd::Ctx, cmd::NoArgs) {
  auto op = orders();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  Json out = Json::array();
  for (const auto& o : *r) out.push_back(to_json(o));
  co_return out;
}

// The values go to place_checked as they arrived, and a refusal there becomes this command's
// error. Only the texts are moved; the quantity and the optional limit price are cheap copies.
rt::awaitable<Result<Json>> cmd_alpaca_place_order(cmd::Ctx, AlpacaPlaceOrder a) {
  auto op = place_checked(std::move(a.symbol), std::move(a.side), a.qty, std::move(a.order_type), a.limit_price,
                          std::move(a.tif));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

// There is no order to hand back, so success is null and a failure carries the text of
// cancel_order.
rt::awaitable<Result<Json>> cmd_alpaca_cancel_order(cmd::Ctx, AlpacaOrderId a) {
  auto op = cancel_order(std::move(a.id));
  lode::Status s = co_await std::move(op);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

rt::awaitable<Result<Json>> cmd_alpaca_close_position(cmd::Ctx, AlpacaClosePosition a) {
  auto op = close_position(std::move(a.symbol));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

// The answer is a list, so no match is an empty array and not an error.
rt::awaitable<Result<Json>> cmd_alpaca_find_close(cmd::Ctx, AlpacaFindClose a) {
  auto op = find_close(std::move(a.symbol), std::move(a.side), a.after);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  Json out = Json::array();
  for (const auto& o : *r) out.push_back(to_json(o));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_alpaca_order(cmd::Ctx, AlpacaOrderId a) {
  auto op = order(std::move(a.id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_alpaca_quote(cmd::Ctx, AlpacaQuote a) {
  auto op = snapshot(std::move(a.symbol));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

// Each row binds a command name to an argument table and a handler at compile time. The table must
// describe the struct that the handler takes, and sync_row or async_row must fit the handler's
// form: a plain Result or an awaitable one. The array has static lifetime, so the rows given out
// by commands() stay valid.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<cmd::kNoArgs, &cmd_alpaca_connected>("alpaca_connected"),
    cmd::sync_row<cmd::kNoArgs, &cmd_alpaca_disconnect>("alpaca_disconnect"),
    cmd::sync_row<cmd::kNoArgs, &cmd_alpaca_status>("alpaca_status"),
    cmd::sync_row<kAlpacaSetMode, &cmd_alpaca_set_mode>("alpaca_set_mode"),
    cmd::sync_row<kAlpacaStreamStart, &cmd_alpaca_stream_start>("alpaca_stream_start"),
    cmd::sync_row<cmd::kNoArgs, &cmd_alpaca_stream_stop>("alpaca_stream_stop"),
    cmd::async_row<kSetAlpacaCreds, &cmd_set_alpaca_creds>("set_alpaca_creds"),
    cmd::async_row<cmd::kNoArgs, &cmd_alpaca_account>("alpaca_account"),
    cmd::async_row<cmd::kNoArgs, &cmd_alpaca_positions>("alpaca_positions"),
    cmd::async_row<cmd::kNoArgs, &cmd_alpaca_orders>("alpaca_orders"),
    cmd::async_row<kAlpacaPlaceOrder, &cmd_alpaca_place_order>("alpaca_place_order"),
    cmd::async_row<kAlpacaOrderId, &cmd_alpaca_order>("alpaca_order"),
    cmd::async_row<kAlpacaFindClose, &cmd_alpaca_find_close>("alpaca_find_close"),
    cmd::async_row<kAlpacaOrderId, &cmd_alpaca_cancel_order>("alpaca_cancel_order"),
    cmd::async_row<kAlpacaClosePosition, &cmd_alpaca_close_position>("alpaca_close_position"),
    cmd::async_row<kAlpacaQuote, &cmd_alpaca_quote>("alpaca_quote"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::alpaca
