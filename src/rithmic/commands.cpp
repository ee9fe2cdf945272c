// Rithmic's rows of the command table: the connection, ticker and order commands.
#include "rithmic/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"
#include "platform/shell.hpp"
#include "rithmic/connect.hpp"
#include "rithmic/history.hpp"
#include "rithmic/order_session.hpp"
#include "rithmic/ticker.hpp"

namespace lode::rithmic {

namespace {

using cmd::Json;

struct RithmicStart {
  std::string symbol;
};
constexpr auto kRithmicStart = cmd::fields(cmd::field("symbol", &RithmicStart::symbol));

// The login as typed; cmd_connect moves it into a Creds without checking it here.
struct RithmicConnect {
  std::string user;
  std::string password;
  std::string system;
};
constexpr auto kRithmicConnect =
    cmd::fields(cmd::field("user", &RithmicConnect::user), cmd::field("password", &RithmicConnect::password),
                cmd::field("system", &RithmicConnect::system));

struct RithmicPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;  // a part of a contract is refused with plain words, not by the parser
  std::string order_type;
  // An absent price travels on as an empty optional and not as 0, so place can tell the two apart.
  std::optional<double> limit_price;
  std::optional<std::string> user_tag;
};
// These pairs are the only link between the JSON names and the members, so a member can be renamed
// without changing what the interface sends. Fields listed with opt have std::optional members.
constexpr auto kRithmicPlaceOrder = cmd::fields(
    cmd::field("symbol", &RithmicPlaceOrder::symbol), cmd::field("side", &RithmicPlaceOrder::side),
    cmd::field("qty", &RithmicPlaceOrder::qty), cmd::field("orderType", &RithmicPlaceOrder::order_type),
    cmd::opt("limitPrice", &RithmicPlaceOrder::limit_price), cmd::opt("userTag", &RithmicPlaceOrder::user_tag));

// The two exits are independent: either, both or neither may be given, and bracket receives them
// as they came.
struct RithmicPlaceBracket {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::optional<std::string> user_tag;
};
constexpr auto kRithmicPlaceBracket = cmd::fields(
    cmd::field("symbol", &RithmicPlaceBracket::symbol), cmd::field("side", &RithmicPlaceBracket::side),
    cmd::field("qty", &RithmicPlaceBracket::qty), cmd::opt("takeProfit", &RithmicPlaceBracket::take_profit),
    cmd::opt("stopLoss", &RithmicPlaceBracket::stop_loss), cmd::opt("userTag", &RithmicPlaceBracket::user_tag));

// Unlike a new order, a change has limitPrice as a plain field, and the order type is the optional
// one.
struct RithmicModifyOrder {
  std::string basket_id;
  std::string symbol;
  double qty = 0;
  double limit_price = 0;
  std::optional<std::string> order_type;
};
constexpr auto kRithmicModifyOrder = cmd::fields(
    cmd::field("basketId", &RithmicModifyOrder::basket_id), cmd::field("symbol", &RithmicModifyOrder::symbol),
    cmd::field("qty", &RithmicModifyOrder::qty), cmd::field("limitPrice", &RithmicModifyOrder::limit_price),
    cmd::opt("orderType", &RithmicModifyOrder::order_type));

struct RithmicCancelOrder {
  std::string basket_id;
};
constexpr auto kRithmicCancelOrder = cmd::fields(cmd::field("basketId", &RithmicCancelOrder::basket_id));

Result<Json> cmd_connected(cmd::Ctx&, cmd::NoArgs&) { return Json(is_connected()); }

Result<Json> cmd_disconnect(cmd::Ctx&, cmd::NoArgs&) {
  // Returns before the history socket is logged out, since disconnect only spawns that work; the
  // answer does not mean that every socket is closed.
  disconnect();
  return Json(nullptr);
}

Result<Json> cmd_start(cmd::Ctx& ctx, RithmicStart& a) {
  // A context without a shell falls back to the one from shell(), so rithmic_start gets a usable
  // pointer either way. The symbol is moved out of the caller's arguments, which must not be read
  // again afterwards.
  Status s = rithmic_start(ctx.shell != nullptr ? ctx.shell : &shell(), std::move(a.symbol));
  if (!s) return s.error();
  return Json(nullptr);
}

Result<Json> cmd_stop(cmd::Ctx&, cmd::NoArgs&) {
  // Ends the ticker session alone; the stored login and the order session stay as they are.
  stop_ticker();
  return Json(nullptr);
}

// Answers the ask's number, which the listings answering it carry.
Result<Json> cmd_orders_start(cmd::Ctx& ctx, cmd::NoArgs&) {
  auto ask = rithmic_orders_start(ctx.shell != nullptr ? ctx.shell : &shell());
  if (!ask) return ask.error();
  return Json(*ask);
}

Result<Json> cmd_positions_ask(cmd::Ctx&, cmd::NoArgs&) {
  // Tested here because nothing is read back from the ask below: this is where the command can
  // report a missing login.
  if (!load_creds()) return err(kConnectFirst);
  rithmic_positions_ask();
  return Json(nullptr);
}

// The order commands answer the basket ids as text, or the failure's message.
rt::awaitable<Result<Json>> answered(rt::awaitable<Result<std::string>> op) {
  // Shared tail of the order commands: it awaits the operation once and turns its text into a JSON
  // string.
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return Json(std::move(*r));
}

// The context and arguments are taken by value, unlike the references of the synchronous handlers:
// a coroutine can outlive the call that started it, so its frame must own them.
rt::awaitable<Result<Json>> cmd_place_order(cmd::Ctx, RithmicPlaceOrder a) {
  auto creds = co_await load_creds_async();
  // Without a stored login the order ends here, before place is called.
  if (!creds) co_return err(kConnectFirst);
  // The braces fill PlaceArgs by position, and several neighbours are strings, so two swapped
  // values would still compile. qty keeps its fraction: 1.5 is handed on as 1.5. A missing tag
  // becomes an empty string.
  PlaceArgs p{std::move(a.symbol),     std::move(a.side), a.qty,
              std::move(a.order_type), a.limit_price,     a.user_tag.value_or("")};
  co_return co_await answered(place(std::move(*creds), std::move(p)));
}

rt::awaitable<Result<Json>> cmd_place_bracket(cmd::Ctx, RithmicPlaceBracket a) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  // Filled by position too: take_profit and stop_loss have the same type, so swapping them would
  // compile and exchange the two exits.
  BracketArgs b{std::move(a.symbol), std::move(a.side), a.qty, a.take_profit, a.stop_loss, a.user_tag.value_or("")};
  co_return co_await answered(bracket(std::move(*creds), std::move(b)));
}

rt::awaitable<Result<Json>> cmd_modify_order(cmd::Ctx, RithmicModifyOrder a) {
  auto creds = co_await load_creds_async();
  if (!creds) co_return err(kConnectFirst);
  // order_type stays optional, so modify can tell "not given" from a chosen type.
  ModifyArgs m{std::move(a.basket_id), std::move(a.symbol), a.qty, a.limit_price, std::move(a.order_type)};
  co_return co_await answered(modify(std::move(*creds), std::move(m)));
}

rt::awaitable<Result<Json>> cmd_cancel_order(cmd::Ctx, RithmicCancelOrder a) {
  // Needs no login from the store, unlike the other order commands: cancel works from the basket
  // id alone.
  co_return co_await answered(cancel(std::move(a.basket_id)));
}

rt::awaitable<Result<Json>> cmd_connect(cmd::Ctx, RithmicConnect a) {
  Creds c{std::move(a.user), std::move(a.password), std::move(a.system)};
  // The credentials are moved on, so this frame keeps no second copy in c. Success means that the
  // login was both accepted and stored.
  auto op = connect(std::move(c));
  Status s = co_await std::move(op);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

rt::awaitable<Result<Json>> cmd_systems(cmd::Ctx, cmd::NoArgs) {
  // Works before any login is stored, so the interface can offer the systems to choose from when
  // the user first connects.
  auto op = system_names();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // Starts as an array, so a gateway that names no systems gives [] and not null. The order
  // received is kept.
  Json out = Json::array();
  for (auto& n : *r) out.push_back(std::move(n));
  co_return out;
}

// Each row ties a command name to its argument fields and its handler. sync_row takes handlers
// that return a Result directly, async_row those that return an awaitable. A new handler also
// needs a row here, since commands() hands out only this table.
constexpr cmd::Entry kRows[] = {
    cmd::sync_row<cmd::kNoArgs, &cmd_connected>("rithmic_connected"),
    cmd::sync_row<cmd::kNoArgs, &cmd_disconnect>("rithmic_disconnect"),
    cmd::sync_row<kRithmicStart, &cmd_start>("rithmic_start"),
    cmd::sync_row<cmd::kNoArgs, &cmd_stop>("rithmic_stop"),
    cmd::sync_row<cmd::kNoArgs, &cmd_orders_start>("rithmic_orders_start"),
    cmd::sync_row<cmd::kNoArgs, &cmd_positions_ask>("rithmic_positions_ask"),
    cmd::async_row<kRithmicConnect, &cmd_connect>("rithmic_connect"),
    cmd::async_row<cmd::kNoArgs, &cmd_systems>("rithmic_systems"),
    cmd::async_row<kRithmicPlaceOrder, &cmd_place_order>("rithmic_place_order"),
    cmd::async_row<kRithmicPlaceBracket, &cmd_place_bracket>("rithmic_place_bracket"),
    cmd::async_row<kRithmicModifyOrder, &cmd_modify_order>("rithmic_modify_order"),
    cmd::async_row<kRithmicCancelOrder, &cmd_cancel_order>("rithmic_cancel_order"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::rithmic
