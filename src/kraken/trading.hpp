#pragma once
// The trading face of the Kraken Futures account: account summary, open positions and
// orders, placing, cancelling and closing. Every call reads the stored record once and
// sends with that record's pair to that record's environment; nothing is ever re-sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "kraken/futures.hpp"

namespace lode::kraken {

struct Account {
  std::string currency = "USD";
  double equity = 0;
  double available_margin = 0;
  double balance = 0;
  double pnl = 0;
};

struct Position {
  std::string symbol;
  double qty = 0;  // negative for a short
  std::string side;
  double avg_entry = 0;
  double unrealized_pnl = 0;
  double unrealized_funding = 0;
};

struct Order {
  std::string id;
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::string status;
  double filled_qty = 0;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
};

// The records as Kraken sends them.
struct RawPosition {
  std::string symbol, side;
  double size = 0, price = 0, unrealized_pnl = 0, unrealized_funding = 0;
};
struct RawOrder {
  std::string order_id, symbol, side, order_type, status;
  double unfilled_size = 0, filled_size = 0;
  std::optional<double> limit_price, stop_price;
};

Json to_json(const Account& a);
Json to_json(const Position& p);
Json to_json(const Order& o);

// Answer readers, exposed for tests.
Account read_account(const Json& answer);
Result<std::vector<RawPosition>> read_positions(const Json& answer);
Result<std::vector<RawOrder>> read_orders(const Json& answer);
Position to_position(const RawPosition& r);
Order to_order(const RawOrder& r);
// Whether a "sendStatus" status means Kraken took the order.
bool order_accepted(std::string_view status);

// 32 lower-case hexadecimal digits from the system's random source; none when the
// source fails (the order is then not sent).
std::optional<std::string> client_order_id();

// The messages of the live confirmations.
std::string live_order_message(std::string_view side, double qty, std::string_view symbol);
std::string live_close_message(std::string_view symbol, std::string_view side, double qty);

rt::awaitable<Result<Account>> account();
// The open positions; on the order lane when a close reads them on its way.
rt::awaitable<Result<std::vector<Position>>> positions(const Store& record, net::Lane lane = net::Lane::Read);
rt::awaitable<Result<std::vector<Order>>> open_orders();
// Whether a client order id given by the interface may go to Kraken: 1 to 100 letters,
// digits, '-' or '_'.
bool valid_client_id(std::string_view id);

// Sends one order with `record`; `order_type` is "mkt" or "lmt". It carries `client_id`
// when given (valid_client_id), else a fresh client_order_id().
rt::awaitable<Result<Order>> place_order(const Store& record, std::string symbol, std::string side, double size,
                                         std::string order_type, std::optional<double> limit_price, bool reduce_only,
                                         std::optional<std::string> client_id = std::nullopt);
// The order command: check, live confirmation, send.
rt::awaitable<Result<Order>> place_checked(std::string symbol, std::string side, double qty, std::string order_type,
                                           std::optional<double> limit_price);
rt::awaitable<Status> cancel_order(std::string id);
// Answers the reduce-only order sent to close, when one was sent and Kraken named it. The
// close carries `client_id` when given, so that a lost answer can be looked up by it.
rt::awaitable<Result<std::optional<Order>>> close_position(std::string symbol,
                                                           std::optional<std::string> client_id = std::nullopt);

// The status of an order no longer listed by "orders/status": it has ended (filled or
// cancelled more than a few seconds ago); its fills say how much it filled.
inline constexpr std::string_view kOrderClosed = "closed";
// One order by its id: Kraken's status ("ENTERED_BOOK", "FULLY_EXECUTED", "CANCELLED",
// "REJECTED"...) with its size and filled size, or kOrderClosed with its fills' total.
rt::awaitable<Result<Order>> order_status(std::string id);
// The order sent with a client order id, as Kraken knows it: from "orders/status" while it
// lists it (as order_status), else from the fills that carry that id (kOrderClosed with
// their total); none while Kraken has neither. An answer not in Kraken's shape is an error.
rt::awaitable<Result<std::optional<Order>>> order_by_client_id(std::string client_id);

}  // namespace lode::kraken
