/*
 * Connects the live stream's command names to the functions that do the work. The watch, start,
 * stop and shutdown commands pass their arguments on and answer null without waiting for a result,
 * while the history command waits for the candles and returns them or the error.
 */
#include "tasty_stream/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "market/candle.hpp"
#include "tasty_stream/stream.hpp"

namespace lode::tasty_stream {

namespace {

struct WatchArg {
  std::vector<std::string> symbols;
};
constexpr auto kWatch = cmd::fields(cmd::field("symbols", &WatchArg::symbols));

struct StartArg {
  std::string symbol;
};
constexpr auto kStart = cmd::fields(cmd::field("symbol", &StartArg::symbol));

struct StopArg {
  // May be left out; chart_stop then receives no value rather than an empty string.
  std::optional<std::string> symbol;
};
constexpr auto kStop = cmd::fields(cmd::opt("symbol", &StopArg::symbol));

struct HistoryArg {
  std::string symbol;
  // When absent, cmd_history asks for 24.
  std::optional<std::int64_t> hours;
};
constexpr auto kHistory = cmd::fields(cmd::field("symbol", &HistoryArg::symbol), cmd::opt("hours", &HistoryArg::hours));

Result<lode::Json> cmd_watch(cmd::Ctx&, WatchArg& a) {
  watch(std::move(a.symbols));
  return lode::Json(nullptr);
}

Result<lode::Json> cmd_start(cmd::Ctx&, StartArg& a) {
  chart_start(a.symbol);
  return lode::Json(nullptr);
}

Result<lode::Json> cmd_stop(cmd::Ctx&, StopArg& a) {
  chart_stop(a.symbol);
  return lode::Json(nullptr);
}

Result<lode::Json> cmd_shutdown(cmd::Ctx&, cmd::NoArgs&) {
  shutdown();
  return lode::Json(nullptr);
}

// Takes its arguments by value because the coroutine still needs the symbol for its log line after
// the wait.
rt::awaitable<Result<lode::Json>> cmd_history(cmd::Ctx, HistoryArg a) {
  auto op = dxlink_history(a.symbol, a.hours.value_or(24));
  auto r = co_await std::move(op);
  if (!r) {
    // Logged here as well as returned, so a failed history request leaves a trace whatever the
    // interface does with the error.
    log::warn("dxlink", "tasty_history {}: {}", a.symbol, r.message());
    co_return r.error();
  }
  co_return market::to_json(*r);
}

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kWatch, &cmd_watch>("tasty_watch"),
    cmd::sync_row<kStart, &cmd_start>("tasty_stream_start"),
    cmd::sync_row<kStop, &cmd_stop>("tasty_stream_stop"),
    cmd::sync_row<cmd::kNoArgs, &cmd_shutdown>("tasty_stream_shutdown"),
    cmd::async_row<kHistory, &cmd_history>("tasty_history"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::tasty_stream
