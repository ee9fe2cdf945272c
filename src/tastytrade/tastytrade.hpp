#pragma once
// The tastytrade REST API: requests with the browser sign-in's bearer token, the account
// context every command shares (account number, streaming quote token, crypto pairs,
// futures front months), order bodies and the rows the interface receives.
//
// Base addresses sit in the endpoint table as "tastytrade" (production) and
// "tastytrade.sandbox" (certification, used while LODESTONE_TT_SANDBOX is exactly "1").
// Built-in bases are https; an override may use plain http only towards this machine.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace lode::tastytrade {

using Json = nlohmann::ordered_json;
// Bodies the program builds as generic values: written with their keys sorted.
using Body = nlohmann::json;

// The text the interface gets when an order POST failed after it was sent.
inline constexpr std::string_view kUnknownOutcome =
    "no answer from tastytrade -- the order may have been placed; check your working orders before retrying";
// The text of an accepted close whose answer names no order.
inline constexpr std::string_view kCloseWithoutOrder =
    "tastytrade took the close without naming its order -- the order may have been placed; check your working "
    "orders before retrying";
inline constexpr std::string_view kNoData = "tastytrade reply without data";
// The day's orders answered in another shape than tastytrade's: nothing can be read from it.
inline constexpr std::string_view kOrdersShape = "tastytrade answered the day's orders in an unknown shape";

// ---- requests ----
// The base in force for this request (sandbox or production), checked.
Result<std::string> base_url();
// "tastytrade returned 404 Not Found" unless the body carries /error/message as text.
std::string api_error(const Json& body, long status);

// `lane`: Order for a read an order, cancel or close makes on its way.
rt::awaitable<Result<Json>> get(std::string path, net::Lane lane = net::Lane::Read);
rt::awaitable<Result<Json>> post(std::string path, Body body);
rt::awaitable<Status> del(std::string path);

// An order POST: like post, but a failure after the request went out is told apart.
struct Posted {
  Result<Json> result;
  bool unknown = false;  // sent, then no answer: the order may exist
};
rt::awaitable<Posted> post_order(std::string path, Body body);

// "/accounts/{number}", the number one path segment (net::path_segment): an error, and
// nothing to send, for an empty or dot number.
Result<std::string> account_path(std::string_view account);

// ---- account context ----
rt::awaitable<Result<std::string>> account_number(net::Lane lane = net::Lane::Read);
struct QuoteToken {
  std::string token;
  std::string dxlink_url;
};
rt::awaitable<Result<QuoteToken>> quote_token();
// Forgets the cached streaming token: the DXLink server refused it or took it back, so the
// next connection asks for a fresh one instead of retrying a dead token for hours.
void drop_quote_token();
struct CryptoInfo {
  std::string streamer;
  double tick = 0.01;
};
rt::awaitable<Result<std::map<std::string, CryptoInfo>>> crypto_map();
struct FrontMonth {
  std::string symbol;
  std::string streamer;
};
// `lane`: Order for the lookup an order makes on its way (the resolution below).
rt::awaitable<Result<std::optional<FrontMonth>>> resolve_futures(std::string root, net::Lane lane = net::Lane::Read);
struct Resolved {
  std::string symbol;
  std::string instrument_type;  // "Equity", "Cryptocurrency" or "Future"
};
// Whether a bare symbol may be a futures root: one to four capital letters and digits with
// at least one letter (ES, ZM, 6E, SR3). Such a symbol costs one lookup of the broker's
// futures list; what the broker does not list as a future is an equity.
bool futures_root_form(std::string_view symbol);
// `lane`: Order when an order, a bracket or a close resolves its symbol.
rt::awaitable<Result<Resolved>> resolve_symbol(std::string symbol, net::Lane lane = net::Lane::Read);
// The DXLink streamer symbol of an interface symbol: "stock:" gives the ticker, "tt:" the
// broker's crypto instrument ("unknown tastytrade crypto {}" when unlisted), anything else
// the front month of the root before the first "." (or the root itself without one).
rt::awaitable<Result<std::string>> streamer_symbol(std::string symbol);

// ---- bodies and rows ----
// Shortest decimal text that reads back to the same double, never with an exponent.
std::string price_text(double v);
// The same with a decimal point always present ("101.0"), as the bracket label writes it.
std::string debug_float(double v);
Body leg(std::string_view instrument_type, std::string_view symbol, std::string_view action, double qty);
Result<Body> order_body(const Body& leg, std::string_view side, std::string_view order_type,
                        std::optional<double> price);

// A JSON number, or text holding a decimal number.
std::optional<double> number_of(const Json* v);

struct Position {
  std::string symbol;
  double qty = 0;
  double avg = 0;
};
std::optional<Position> position_row(const Json& row);
Json position_json(const Position& p);
// TastyOrder as the interface receives it, or nothing for a row that is not a working order.
std::optional<Json> order_row(const Json& row);
// A broker order id as text, an integer one digit for digit.
std::string order_id_text(const Json* id);

// ---- orders ----
rt::awaitable<Result<std::vector<Position>>> tasty_positions(net::Lane lane = net::Lane::Read);
rt::awaitable<Result<std::string>> action_for(std::string symbol, std::string side);
// Answers the broker's record of the order it took (data.order), or null when it names none.
rt::awaitable<Result<Json>> submit_order(std::string account, Body body, std::string label);

// Argument checks every order command makes before any request.
Status check_side(std::string_view side);
Status check_qty(double qty);
Status check_price(std::optional<double> price, std::string_view text);
// Futures and options trade in whole contracts: a part of one is refused before sending
// ("Futures trade in whole contracts: 0.5 /ESZ5 cannot be sent."); shares and coins pass.
Status check_whole_contracts(std::string_view instrument_type, double qty, std::string_view symbol);

namespace testing {
// Every cache emptied.
void clear_caches();
// The per-request time-out (15 s by default).
void set_timeout(std::chrono::seconds s);
}  // namespace testing

}  // namespace lode::tastytrade
