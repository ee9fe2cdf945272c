#pragma once
// This week's economic calendar: the weekly file of a public economic-calendar service,
// fetched afresh on every call and mapped row for row. No cache, no state, no log records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/row.hpp"
#include "core/dates.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::calendar {

inline constexpr int kTimeoutSecs = 10;
// The week's file is tens of kilobytes; a larger body is refused rather than read whole.
inline constexpr std::uint64_t kMaxBodyBytes = 2ull * 1024 * 1024;
// Browser-like, naming the product and its web address.
inline constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; lodestone/0.2; +https://lodestone.app)";

// The service's address is "calendar" in net/endpoints.hpp.

// One row for the interface; JSON keys in this order.
struct CalendarEvent {
  std::int64_t time = 0;  // Unix seconds; 0 when the row's date does not parse
  std::string currency;
  std::string title;
  std::string impact;
  std::string forecast;  // "" when the service has none
  std::string previous;  // "" when the service has none
  bool operator==(const CalendarEvent&) const = default;
};
cmd::Json to_json(const CalendarEvent& e);

// The shared RFC 3339 reader (core/dates.hpp) the weekly file's dates go through.
using dates::rfc3339_secs;

// The weekly file (a JSON array of rows) mapped in order; a malformed file is the
// client's "error decoding response body: ..." text and no partial list.
Result<std::vector<CalendarEvent>> parse_week(std::string_view body);

rt::awaitable<Result<std::vector<CalendarEvent>>> load();

// load_calendar -> [CalendarEvent].
rt::awaitable<Result<cmd::Json>> cmd_load_calendar(cmd::Ctx ctx, cmd::NoArgs args);

}  // namespace lode::calendar
