#pragma once
// The Alpaca account of the current mode: the account summary, positions and open orders
// as the interface receives them, and order entry (place, cancel, close). Every call
// reads the stored record once and uses that record's pair and host throughout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "alpaca/alpaca.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::alpaca {

using Json = nlohmann::ordered_json;

inline constexpr const char* kUndecodable = "error decoding response body";

// ---- wire records (every field Alpaca's decimal text) ------------------------------------

struct RawAccount {
  std::string status, currency, equity, cash, buying_power;
};
struct RawPosition {
  std::string symbol, qty, side, avg_entry_price, current_price, market_value, unrealized_pl, unrealized_plpc;
};
struct RawOrder {
  std::string id, symbol, side, qty, type, status, filled_qty;
  std::optional<std::string> limit_price, stop_price;
};

// Strict readers: one JSON document, each listed field text (a null reads as absent in
// an order), a repeated key refused; any fault is "error decoding response body".
Result<RawAccount> read_account(std::string_view body);
Result<std::vector<RawPosition>> read_positions(std::string_view body);
Result<std::vector<RawOrder>> read_orders(std::string_view body);
Result<RawOrder> read_order(std::string_view body);

// ---- interface records ---------------------------------------------------------------------

struct Account {
  std::string status, currency;
  double equity = 0, cash = 0, buying_power = 0;
  bool paper = false;
};
struct Position {
  std::string symbol;
  double qty = 0;
  std::string side;
  double avg_entry = 0, current_price = 0, market_value = 0, unrealized_pl = 0, unrealized_plpc = 0;
};
struct Order {
  std::string id, symbol, side;
  double qty = 0;
  std::string order_type, status;
  double filled_qty = 0;
  std::optional<double> limit_price, stop_price;
  bool live = false;
};

Account to_account(const RawAccount& r, bool paper);
Position to_position(const RawPosition& r);
Order to_order(const RawOrder& r, bool live);

Json to_json(const Account& a);
Json to_json(const Position& p);
Json to_json(const Order& o);

// ---- requests ---------------------------------------------------------------------------------

rt::awaitable<Result<Account>> account();
rt::awaitable<Result<std::vector<Position>>> positions();
rt::awaitable<Result<std::vector<Order>>> orders();

// 32 lower-case hexadecimal digits from the system random source.
std::optional<std::string> client_order_id();
// The order body, keys in alphabetical order: client_order_id, limit_price (only when
// given), qty, side, symbol, time_in_force, type; numbers as decimal text.
Json order_body(const std::string& client_id, const std::string& symbol, const std::string& side, double qty,
                const std::string& order_type, std::optional<double> limit_price, const std::string& tif);
std::string live_order_message(std::string_view side, double qty, std::string_view symbol);
std::string live_close_message(std::string_view symbol);

// The request alone, with `record`'s pair and host; asks nothing.
rt::awaitable<Result<Order>> place_order(const Store& record, std::string symbol, std::string side, double qty,
                                         std::string order_type, std::optional<double> limit_price, std::string tif);
// The command: the shared check, the live confirmation of the record read here, then
// place_order with that same record.
rt::awaitable<Result<Order>> place_checked(std::string symbol, std::string side, double qty, std::string order_type,
                                           std::optional<double> limit_price, std::string tif);
rt::awaitable<lode::Status> cancel_order(std::string id);
// In live mode asks "Confirm live order" once the pair is found. Answers the order Alpaca
// placed to close; an answer that names none is an error of open fate ("order state
// unknown"), never "nothing sent".
rt::awaitable<Result<Order>> close_position(std::string symbol);
// One order read by its id (GET /v2/orders/{id}), whatever its status.
rt::awaitable<Result<Order>> order(std::string id);
// The orders that may be a close whose answer named none, found among the day's orders
// (Alpaca's close takes no client order id): every market order on `symbol` and `side`
// ("buy" or "sell") created at or after the whole second of `after_ms` (ms since the epoch),
// oldest first, whatever its status. Which one is the close is not told here: orders placed
// in the same second, or a ticket order beside the close, look alike, so the caller, which
// knows the orders it placed, tells them apart. An answer not in Alpaca's shape is an error.
rt::awaitable<Result<std::vector<Order>>> find_close(std::string symbol, std::string side, double after_ms);

}  // namespace lode::alpaca
