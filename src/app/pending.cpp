// Commands of modules that do not exist yet, grouped by the module each will move to with
// its code. Each row reads and checks its arguments as it will, then answers
// "{name} is not built yet".
#include "app/pending.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"

namespace lode::app {

namespace {

using cmd::Json;

// ---- Coinbase (src/coinbase/) ------------------------------------------------------

struct CbPlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
};
constexpr auto kCbPlaceOrder =
    cmd::fields(cmd::field("symbol", &CbPlaceOrder::symbol), cmd::field("side", &CbPlaceOrder::side),
                cmd::field("qty", &CbPlaceOrder::qty), cmd::field("orderType", &CbPlaceOrder::order_type),
                cmd::opt("limitPrice", &CbPlaceOrder::limit_price));

struct CbCancelOrder {
  std::string id;
};
constexpr auto kCbCancelOrder = cmd::fields(cmd::field("id", &CbCancelOrder::id));

// ---- AI analysis and forecasts (src/ai/) -------------------------------------------

struct RunAnalysis {
  std::string contract;
  std::string context;
  std::optional<std::string> kind;
};
constexpr auto kRunAnalysis =
    cmd::fields(cmd::field("contract", &RunAnalysis::contract), cmd::field("context", &RunAnalysis::context),
                cmd::opt("kind", &RunAnalysis::kind));

struct AgentChat {
  Json messages;
};
constexpr auto kAgentChat = cmd::fields(cmd::field("messages", &AgentChat::messages, cmd::Type::ChatMessages));

struct LoadForecast {
  Json candles;
  std::uint32_t horizon = 0;
};
constexpr auto kLoadForecast = cmd::fields(cmd::field("candles", &LoadForecast::candles, cmd::Type::Candles),
                                           cmd::field("horizon", &LoadForecast::horizon));

struct RunBacktest {
  std::string symbol;
  std::uint32_t years = 0;
  std::uint32_t back = 0;
  std::uint32_t tf_min = 0;
  Json params;
};
constexpr auto kRunBacktest =
    cmd::fields(cmd::field("symbol", &RunBacktest::symbol), cmd::field("years", &RunBacktest::years),
                cmd::field("back", &RunBacktest::back), cmd::field("tfMin", &RunBacktest::tf_min),
                cmd::field("params", &RunBacktest::params));

constexpr cmd::Entry kRows[] = {
    // Coinbase
    cmd::later_row<cmd::kNoArgs>("cb_account", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("cb_orders", cmd::Runs::Async),
    cmd::later_row<kCbPlaceOrder>("cb_place_order", cmd::Runs::Async),
    cmd::later_row<kCbCancelOrder>("cb_cancel_order", cmd::Runs::Async),
    // News
    // AI analysis and forecasts
    cmd::later_row<kRunAnalysis>("run_analysis", cmd::Runs::Async),
    cmd::later_row<kAgentChat>("agent_chat", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("probe_llm", cmd::Runs::Async),
    cmd::later_row<kLoadForecast>("load_forecast", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("probe_kronos", cmd::Runs::Async),
    cmd::later_row<kRunBacktest>("run_backtest", cmd::Runs::Async),
};

}  // namespace

cmd::Rows pending_commands() { return kRows; }

}  // namespace lode::app
