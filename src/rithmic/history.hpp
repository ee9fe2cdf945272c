#pragma once
// Rithmic as a history source for the chart commands: the history plant's time-bar replay
// on one logged-in socket kept between requests (HISTORY_WS), one request at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/rti.hpp"

namespace lode::rithmic {

using market::Candle;

inline constexpr std::int64_t kMaxReplayMinutes = 129'600;  // 90 days
inline constexpr const char* kConnectFirst = "connect Rithmic first";

// RequestTimeBarReplay for the window ending at `now_s`, carrying `tag` as its one user_msg
// (the plant echoes it, which tells this request's replies from an earlier one's).
std::string replay_request(const std::string& contract, std::int64_t window_minutes, bool daily, std::int64_t now_s,
                           const std::string& tag);
// A reply belongs to the request when it echoes the tag, or, carrying no user_msg at all,
// when its symbol and bar type (where present) are the request's.
bool reply_is_ours(const rti::ResponseTimeBarReplay& m, std::string_view contract, std::int32_t bar_type,
                   std::string_view tag);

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
