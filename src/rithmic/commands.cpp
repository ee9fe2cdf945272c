// Rithmic's rows of the command table. None is built yet: each reads and checks its
// arguments as it will when it is, then answers "{name} is not built yet".
#include "rithmic/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"

namespace lode::rithmic {

namespace {

using cmd::Json;

struct RithmicStart {
  std::string symbol;
};
constexpr auto kRithmicStart = cmd::fields(cmd::field("symbol", &RithmicStart::symbol));

struct RithmicConnect {
  std::string user;
  std::string password;
  std::string system;
};
constexpr auto kRithmicConnect = cmd::fields(cmd::field("user", &RithmicConnect::user),
                                             cmd::field("password", &RithmicConnect::password),
                                             cmd::field("system", &RithmicConnect::system));

struct RithmicPlaceOrder {
  std::string symbol;
  std::string side;
  std::int32_t qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
};
constexpr auto kRithmicPlaceOrder = cmd::fields(cmd::field("symbol", &RithmicPlaceOrder::symbol),
                                                cmd::field("side", &RithmicPlaceOrder::side),
                                                cmd::field("qty", &RithmicPlaceOrder::qty),
                                                cmd::field("orderType", &RithmicPlaceOrder::order_type),
                                                cmd::opt("limitPrice", &RithmicPlaceOrder::limit_price));

struct RithmicPlaceBracket {
  std::string symbol;
  std::string side;
  std::int32_t qty = 0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
};
constexpr auto kRithmicPlaceBracket = cmd::fields(cmd::field("symbol", &RithmicPlaceBracket::symbol),
                                                  cmd::field("side", &RithmicPlaceBracket::side),
                                                  cmd::field("qty", &RithmicPlaceBracket::qty),
                                                  cmd::opt("takeProfit", &RithmicPlaceBracket::take_profit),
                                                  cmd::opt("stopLoss", &RithmicPlaceBracket::stop_loss));

struct RithmicModifyOrder {
  std::string basket_id;
  std::string symbol;
  std::int32_t qty = 0;
  double limit_price = 0;
};
constexpr auto kRithmicModifyOrder = cmd::fields(cmd::field("basketId", &RithmicModifyOrder::basket_id),
                                                 cmd::field("symbol", &RithmicModifyOrder::symbol),
                                                 cmd::field("qty", &RithmicModifyOrder::qty),
                                                 cmd::field("limitPrice", &RithmicModifyOrder::limit_price));

struct RithmicCancelOrder {
  std::string basket_id;
};
constexpr auto kRithmicCancelOrder = cmd::fields(cmd::field("basketId", &RithmicCancelOrder::basket_id));

constexpr cmd::Entry kRows[] = {
    cmd::later_row<cmd::kNoArgs>("rithmic_connected", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("rithmic_disconnect", cmd::Runs::Sync),
    cmd::later_row<kRithmicStart>("rithmic_start", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("rithmic_stop", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("rithmic_orders_start", cmd::Runs::Sync),
    cmd::later_row<kRithmicConnect>("rithmic_connect", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("rithmic_systems", cmd::Runs::Async),
    cmd::later_row<kRithmicPlaceOrder>("rithmic_place_order", cmd::Runs::Async),
    cmd::later_row<kRithmicPlaceBracket>("rithmic_place_bracket", cmd::Runs::Async),
    cmd::later_row<kRithmicModifyOrder>("rithmic_modify_order", cmd::Runs::Async),
    cmd::later_row<kRithmicCancelOrder>("rithmic_cancel_order", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::rithmic
