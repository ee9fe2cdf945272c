#pragma once
// The rolling recent one-minute bars built from the live trade stream: per requested
// symbol, the bars of the last 30 minutes before its newest folded trade, at most 64
// symbols. In memory only; they survive every stop and restart of the stream so that a
// chart can fill in the minutes it missed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/commands.hpp"
#include "market/candle.hpp"

namespace lode::databento {

using market::Candle;

inline constexpr std::int64_t kRecentSpanSecs = 1800;
inline constexpr std::size_t kRecentMaxSymbols = 64;

// Folds one trade into the symbol's bar of `minute` (Unix seconds of the minute's start).
void recent_fold(std::string_view symbol, std::int64_t minute, double price, double size);

// Where one live session stands against the trades that earlier sessions already folded
// for one symbol. Each session replays the last 20 minutes; the replay is skipped up to
// and including the symbol's newest folded trade, so a reconnect or a restart counts each
// trade once. Start every session with a fresh cursor per symbol.
struct ReplayCursor {
  bool started = false;
  bool caught_up = false;
  std::uint64_t newest = 0;  // newest event time folded before this session
  std::uint32_t skip = 0;    // trades at exactly `newest` still to pass over
};

// Folds a trade with its event time (Unix nanoseconds) unless the cursor says an earlier
// session already folded it. Returns whether it was folded.
bool recent_fold_trade(std::string_view symbol, std::uint64_t ts_event, double price, double size,
                       ReplayCursor& cursor);

// A copy of the symbol's bars in ascending time; empty when it has none.
std::vector<Candle> recent_bars(std::string_view symbol);

// databento_recent_bars {symbol}: the symbol's recent bars as a list of Candle.
struct RecentBars {
  std::string symbol;
};
Result<Json> cmd_databento_recent_bars(cmd::Ctx& ctx, RecentBars& args);

namespace recent_testing {
// Empties the window.
void reset();
std::size_t symbol_count();
}  // namespace recent_testing

}  // namespace lode::databento
