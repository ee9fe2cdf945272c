#pragma once
// Internet date-times as Unix seconds: the forms feeds and web services write.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lode::dates {

// An RFC 3339 date-time with its offset ("2025-01-10T08:30:00-05:00", "...Z", with an
// optional fraction, which is dropped) as Unix seconds; nullopt for anything else, a bare
// date included. A leap second counts as the second before it.
std::optional<std::int64_t> rfc3339_secs(std::string_view s);

// An RFC 822 / RFC 2822 date-time as RSS writes it ("Wed, 02 Oct 2002 13:00:00 GMT",
// "2 Oct 2002 15:00 +0200"), as Unix seconds. Accepted beyond the letter of the RFC,
// since feeds bend it: no weekday or any weekday word, full month names, two-digit years
// (below 50 is 20xx), a missing seconds field, surrounding white space, the US zone names
// and single-letter military zones ("Z" is UTC, others taken as UTC as RFC 2822 advises),
// and a missing zone (UTC). nullopt for anything else.
std::optional<std::int64_t> rfc822_secs(std::string_view s);

}  // namespace lode::dates
