#pragma once
// Time as every module reads it: the one clock of the process, wall and monotonic, which
// tests replace in one place. Durations of real waits (time-outs, "took N ms" in a log
// line) are measured with std::chrono::steady_clock directly; what a module decides by
// the time of day or by the age of something it cached reads this clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace lode {

// A point in UTC with nanosecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 ("2024-05-01T12:00:00.5Z", "...+02:00") or a plain date ("2024-05-01").
std::optional<UtcTime> parse_time(std::string_view s);

namespace clock {

using Mono = std::chrono::steady_clock::time_point;

// The wall clock (UTC).
UtcTime now();
// The same instant as whole Unix seconds, milliseconds and nanoseconds.
std::int64_t unix_seconds();
std::int64_t unix_millis();
std::int64_t unix_nanos();
// The monotonic clock cache ages and pauses are judged by.
Mono mono();

namespace testing {
// Replaces the wall clock for every module (nullptr: the system's again).
void set_wall(std::function<UtcTime()> clock);
// Replaces the monotonic clock for every module (nullptr: the system's again).
void set_mono(std::function<Mono()> clock);
// Moves the monotonic clock forward, to age what was cached without sleeping.
void advance(std::chrono::nanoseconds by);
// Both clocks the system's again, with no advance.
void reset();
}  // namespace testing

}  // namespace clock

}  // namespace lode
