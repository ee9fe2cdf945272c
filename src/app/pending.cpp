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
};

}  // namespace

cmd::Rows pending_commands() { return kRows; }

}  // namespace lode::app
