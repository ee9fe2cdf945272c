#pragma once
// Time as every module reads it.
#include <chrono>
#include <optional>
#include <string_view>

namespace lode {

// A point in UTC with nanosecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 ("2024-05-01T12:00:00.5Z", "...+02:00") or a plain date ("2024-05-01").
std::optional<UtcTime> parse_time(std::string_view s);

}  // namespace lode
