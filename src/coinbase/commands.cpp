#include "coinbase/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "coinbase/coinbase.hpp"

namespace lode::coinbase {

namespace {

struct PlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  // Made beforehand by cb_client_order_id, so that the caller can find the order in the
  // history whatever becomes of the answer.
  std::optional<std::string> client_order_id;
};
constexpr auto kPlaceOrder = cmd::fields(
    cmd::field("symbol", &PlaceOrder::symbol), cmd::field("side", &PlaceOrder::side),
    cmd::field("qty", &PlaceOrder::qty), cmd::field("orderType", &PlaceOrder::order_type),
    cmd::opt("limitPrice", &PlaceOrder::limit_price), cmd::opt("clientOrderId", &PlaceOrder::client_order_id));

// An order looked up in the history by the client order id it was sent with, from when it
// was sent (milliseconds since the epoch) when that is known.
struct ByClient {
  std::string client_order_id;
  std::string product;
  std::optional<std::int64_t> since;
};
constexpr auto kByClient = cmd::fields(cmd::field("clientOrderId", &ByClient::client_order_id),
                                       cmd::field("product", &ByClient::product), cmd::opt("since", &ByClient::since));

// An order id: the argument of a cancel and of an order's read.
struct OrderId {
  std::string id;
};
constexpr auto kOrderId = cmd::fields(cmd::field("id", &OrderId::id));

rt::awaitable<Result<Json>> cmd_account(cmd::Ctx, cmd::NoArgs) {
  auto op = account();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_orders(cmd::Ctx, cmd::NoArgs) {
  auto op = open_orders();
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  Json out = Json::array();
  for (const auto& o : *r) out.push_back(to_json(o));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_place_order(cmd::Ctx, PlaceOrder a) {
  auto op = place_order(std::move(a.symbol), std::move(a.side), a.qty, std::move(a.order_type), a.limit_price,
                        std::move(a.client_order_id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_order(cmd::Ctx, OrderId a) {
  auto op = order_fill(std::move(a.id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

// Null only when the history since the send, read in full, holds no order of that client order id.
rt::awaitable<Result<Json>> cmd_order_by_client(cmd::Ctx, ByClient a) {
  if (a.since && *a.since < 0) co_return err("invalid since");
  auto op = order_by_client(std::move(a.client_order_id), std::move(a.product), a.since);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  if (!*r) co_return Json(nullptr);
  co_return to_json(**r);
}

Result<Json> cmd_client_order_id(cmd::Ctx&, cmd::NoArgs&) {
  auto id = client_order_id();
  if (!id) return id.error();
  return Json(std::move(*id));
}

rt::awaitable<Result<Json>> cmd_cancel_order(cmd::Ctx, OrderId a) {
  auto op = cancel_order(std::move(a.id));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return Json(nullptr);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_account>("cb_account"),
    cmd::async_row<cmd::kNoArgs, &cmd_orders>("cb_orders"),
    cmd::async_row<kPlaceOrder, &cmd_place_order>("cb_place_order"),
    cmd::async_row<kOrderId, &cmd_order>("cb_order"),
    cmd::async_row<kByClient, &cmd_order_by_client>("cb_order_by_client"),
    cmd::sync_row<cmd::kNoArgs, &cmd_client_order_id>("cb_client_order_id"),
    cmd::async_row<kOrderId, &cmd_cancel_order>("cb_cancel_order"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::coinbase
