// Alpaca's rows of the command table. None is built yet: each reads and checks its
// arguments as it will when it is, then answers "{name} is not built yet".
#include "alpaca/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"

namespace lode::alpaca {

namespace {

using cmd::Json;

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
constexpr auto kSetAlpacaCreds = cmd::fields(cmd::field("key", &SetAlpacaCreds::key),
                                             cmd::field("secret", &SetAlpacaCreds::secret),
                                             cmd::field("paper", &SetAlpacaCreds::paper));

struct AlpacaPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string tif;
};
constexpr auto kAlpacaPlaceOrder = cmd::fields(cmd::field("symbol", &AlpacaPlaceOrder::symbol),
                                               cmd::field("side", &AlpacaPlaceOrder::side),
                                               cmd::field("qty", &AlpacaPlaceOrder::qty),
                                               cmd::field("orderType", &AlpacaPlaceOrder::order_type),
                                               cmd::opt("limitPrice", &AlpacaPlaceOrder::limit_price),
                                               cmd::field("tif", &AlpacaPlaceOrder::tif));

struct AlpacaCancelOrder {
  std::string id;
};
constexpr auto kAlpacaCancelOrder = cmd::fields(cmd::field("id", &AlpacaCancelOrder::id));

struct AlpacaClosePosition {
  std::string symbol;
};
constexpr auto kAlpacaClosePosition = cmd::fields(cmd::field("symbol", &AlpacaClosePosition::symbol));

struct AlpacaQuote {
  std::string symbol;
};
constexpr auto kAlpacaQuote = cmd::fields(cmd::field("symbol", &AlpacaQuote::symbol));

constexpr cmd::Entry kRows[] = {
    cmd::later_row<cmd::kNoArgs>("alpaca_connected", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("alpaca_disconnect", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("alpaca_status", cmd::Runs::Sync),
    cmd::later_row<kAlpacaSetMode>("alpaca_set_mode", cmd::Runs::Sync),
    cmd::later_row<kAlpacaStreamStart>("alpaca_stream_start", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("alpaca_stream_stop", cmd::Runs::Sync),
    cmd::later_row<kSetAlpacaCreds>("set_alpaca_creds", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("alpaca_account", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("alpaca_positions", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("alpaca_orders", cmd::Runs::Async),
    cmd::later_row<kAlpacaPlaceOrder>("alpaca_place_order", cmd::Runs::Async),
    cmd::later_row<kAlpacaCancelOrder>("alpaca_cancel_order", cmd::Runs::Async),
    cmd::later_row<kAlpacaClosePosition>("alpaca_close_position", cmd::Runs::Async),
    cmd::later_row<kAlpacaQuote>("alpaca_quote", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::alpaca
