#pragma once
// Rithmic as a history source for the chart commands: stored credentials and the history
// plant's time-bar replay. Until the replay is built it answers "not connected", so every
// caller moves on to its next source; the callers need no change when the replay arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "rithmic/creds.hpp"

namespace lode::rithmic {

using market::Candle;

inline constexpr std::int64_t kMaxReplayMinutes = 129'600;  // 90 days
inline constexpr const char* kConnectFirst = "connect Rithmic first";
inline constexpr const char* kNotConnected = "not connected";

// Replays time bars ending now: one-minute bars, or daily bars when `daily` is set. The
// window is clamped by replay_window_minutes.
rt::awaitable<Result<std::vector<Candle>>> replay_bars(Creds creds, std::string symbol, std::int64_t minutes,
                                                       bool daily);
// One-minute history of the last `minutes` (1,440 when absent).
rt::awaitable<Result<std::vector<Candle>>> rithmic_history(std::string symbol, std::optional<std::int64_t> minutes);
// Daily history of `years` (clamped to 1..20; two years when absent).
rt::awaitable<Result<std::vector<Candle>>> rithmic_daily(std::string symbol, std::optional<std::uint32_t> years);

// The window a replay asks for: minute windows 1..129,600 minutes (90 days); daily windows
// the years asked, 1..20, so a two-year daily chart gets two years of bars, not 90 days'.
std::int64_t replay_window_minutes(std::int64_t minutes, bool daily);

// The window in minutes that rithmic_daily asks for.
std::int64_t daily_window_minutes(std::optional<std::uint32_t> years);

}  // namespace lode::rithmic
