#pragma once
// Daily bars from the Databento historical service over many years: the span cut into
// windows the service accepts, fetched side by side and merged.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::databento {

inline constexpr std::chrono::seconds kDailyWindow{63'244'800};  // 732 days
inline constexpr std::size_t kDailyInFlight = 10;
inline constexpr int kNewestAttempts = 6;

struct DailyWindow {
  UtcTime start;
  UtcTime end;
  bool operator==(const DailyWindow&) const = default;
};
// The span clamped to 2010-06-06 .. today's 00:00 UTC, cut into 732-day windows, oldest first.
std::vector<DailyWindow> daily_windows(UtcTime start, UtcTime end, UtcTime now);
// Daily bars of `symbol` between start and end: windows fetched at most ten at a time,
// the newest one retried with an earlier end, merged in time order without repeats.
rt::awaitable<Result<std::vector<market::Candle>>> fetch_daily(std::string symbol, UtcTime start, UtcTime end);

}  // namespace lode::databento
