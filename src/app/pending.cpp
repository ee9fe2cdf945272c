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

// ---- Tastytrade (src/tastytrade/) --------------------------------------------------

struct TastyWatch {
  std::vector<std::string> symbols;
};
constexpr auto kTastyWatch = cmd::fields(cmd::field("symbols", &TastyWatch::symbols));

struct TastyStreamStart {
  std::string symbol;
};
constexpr auto kTastyStreamStart = cmd::fields(cmd::field("symbol", &TastyStreamStart::symbol));

struct TastyStreamStop {
  std::optional<std::string> symbol;
};
constexpr auto kTastyStreamStop = cmd::fields(cmd::opt("symbol", &TastyStreamStop::symbol));

struct TastyOptionsStream {
  std::vector<std::string> symbols;
};
constexpr auto kTastyOptionsStream = cmd::fields(cmd::field("symbols", &TastyOptionsStream::symbols));

struct TastyHistory {
  std::string symbol;
  std::optional<std::int64_t> hours;
};
constexpr auto kTastyHistory =
    cmd::fields(cmd::field("symbol", &TastyHistory::symbol), cmd::opt("hours", &TastyHistory::hours));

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
    // Tastytrade
    cmd::later_row<kTastyWatch>("tasty_watch", cmd::Runs::Sync),
    cmd::later_row<kTastyStreamStart>("tasty_stream_start", cmd::Runs::Sync),
    cmd::later_row<kTastyStreamStop>("tasty_stream_stop", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("tasty_stream_shutdown", cmd::Runs::Sync),
    cmd::later_row<kTastyOptionsStream>("tasty_options_stream", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("tasty_options_stream_stop", cmd::Runs::Sync),
    cmd::later_row<kTastyHistory>("tasty_history", cmd::Runs::Async),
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
