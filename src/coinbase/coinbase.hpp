#pragma once
// The Coinbase brokerage REST API (Advanced Trade) on the browser sign-in's bearer token:
// the USD balance and coin holdings, open orders, spot market and limit orders, cancels.
// The module keeps no state: every request asks the sign-in for the token afresh and
// builds its own HTTP client. Orders are never re-sent.
//
// The host sits in the endpoint table as "coinbase" (https://api.coinbase.com); requests
// go to the host followed by "/api/v3/brokerage". An override may use plain http only
// towards this machine, since every request carries the token.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::coinbase {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kUserAgent = "lodestone/0.2";
// An answer that neither confirms nor refuses the order: its fate is open like a lost answer's,
// and in the same words, so that every ticket holds its Send.
inline constexpr std::string_view kNotConfirmed =
    "order state unknown -- check your Coinbase orders before retrying (Coinbase did not confirm the order)";

// ---- records for the interface ----
struct CbHolding {
  std::string currency;
  double qty = 0;
};
struct CbAccount {
  double usd = 0;
  std::vector<CbHolding> holdings;
};
struct CbOrder {
  std::string id;
  std::string product;
  std::string side;
  double qty = 0;
  std::optional<double> limit_price;
};
// What an order placement answers: the fill as far as a short read could tell. `final` says
// the figures are the order's last (it reached a final state); without it the fill is not
// known yet (a resting limit, or a market order whose reads did not tell) and the order's
// own read (`order_fill`) tells it later.
struct Placed {
  std::optional<std::string> order_id;
  double filled_qty = 0;
  std::optional<double> avg_price;
  bool final = false;
};

Json to_json(const CbAccount& a);
Json to_json(const CbOrder& o);
Json to_json(const Placed& p);

// ---- reading answers ----
CbAccount read_accounts(const Json& answer);
std::vector<CbOrder> read_orders(const Json& answer);
// The text of a refused answer: top-level `message`, else /error_response/message, else
// "Coinbase returned {status and reason}".
std::string api_error(long status, const Json& body);

// ---- requests ----
// The base in force ("…/api/v3/brokerage"), checked.
Result<std::string> base_url();
rt::awaitable<Result<Json>> get(std::string path);
rt::awaitable<Result<Json>> post(std::string path, Json body);

// ---- orders ----
// PF_XBTUSD -> BTC-USD, PF_ETHUSD -> ETH-USD, XBT and BTC -> BTC-USD; a pair keeps its
// quote (BTC/USD and BTC-USD -> BTC-USD, XBT/EUR -> BTC-EUR); anything else is taken as
// the base coin. The interface's coinbaseProduct follows the same rule.
std::string product_of(std::string_view symbol);
// 16 bytes of the system's secure random source as 32 lower-case hex digits.
Result<std::string> client_order_id();
// The order request body, keys in the order the service documents them.
Result<Json> order_body(std::string_view symbol, std::string_view side, double qty, std::string_view order_type,
                        std::optional<double> limit_price, std::string client_id);

rt::awaitable<Result<CbAccount>> account();
rt::awaitable<Result<std::vector<CbOrder>>> open_orders();
// `client_id`, when given, is the order's client order id (see valid_client_id); otherwise a
// fresh one is made.
rt::awaitable<Result<Placed>> place_order(std::string symbol, std::string side, double qty, std::string order_type,
                                          std::optional<double> limit_price,
                                          std::optional<std::string> client_id = std::nullopt);
rt::awaitable<Status> cancel_order(std::string id);
// One order's fill as the order history shows it now.
rt::awaitable<Result<Placed>> order_fill(std::string id);
// The order of the product sent with this client order id, looked for in the product's order
// history from `since_ms` (milliseconds since the epoch, when the order was sent; less a
// margin for the clocks' difference) forward, through every page; without it, the whole
// history. Nothing only when that read, complete, holds no such order: a page that fails, or a
// history too long to read, is an error, never "not there".
rt::awaitable<Result<std::optional<Placed>>> order_by_client(std::string client_id, std::string product,
                                                             std::optional<std::int64_t> since_ms = std::nullopt);
// The start_date of a history read from `since_ms`: that moment less the clocks' margin, in
// whole seconds, as "YYYY-MM-DDTHH:MM:SSZ" (UTC); never before the epoch.
std::string history_start(std::int64_t since_ms);
// A client order id as this module makes them: 1 to 64 letters, digits, "-" or "_".
bool valid_client_id(std::string_view id);

namespace testing {
// The per-request time-out (15 s by default).
void set_timeout(std::chrono::seconds s);
// The pause between reads of a market order's fill (300 ms by default).
void set_fill_gap(std::chrono::milliseconds d);
// The most pages one history read follows (100 by default).
void set_history_pages(int n);
}  // namespace testing

}  // namespace lode::coinbase
