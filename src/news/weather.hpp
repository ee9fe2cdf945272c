#pragma once
// Severe-weather alerts as energy events: the national weather service's active severe
// and extreme alerts, mapped by alert type to crude oil or natural gas.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "news/events.hpp"
#include "news/fetch.hpp"

namespace lode::news {

struct WeatherImpact {
  std::string_view keyword;     // found in the lower-cased alert type
  std::string_view instrument;  // "CL" or "NG"
  std::string_view impact;      // the event's reason
};

// Searched in order; the first keyword the alert type contains wins ("hard freeze"
// before "freeze").
inline constexpr std::array<WeatherImpact, 11> WEATHER_IMPACTS = {{
    {"hurricane", "CL", "Gulf crude & refining at risk"},
    {"tropical", "CL", "Gulf energy disruption risk"},
    {"storm surge", "CL", "Gulf energy disruption risk"},
    {"hard freeze", "NG", "wellhead freeze-offs cut gas supply"},
    {"freeze", "NG", "heating demand + freeze-offs"},
    {"extreme cold", "NG", "heating-demand spike"},
    {"wind chill", "NG", "heating-demand spike"},
    {"excessive heat", "NG", "power & cooling demand spike"},
    {"winter storm", "NG", "demand spike + supply disruption"},
    {"blizzard", "NG", "demand spike + logistics hit"},
    {"red flag", "CL", "wildfire risk near refining"},
}};

inline constexpr std::size_t kMaxWeatherEvents = 8;
inline constexpr std::chrono::seconds kWeatherTimeout{15};
// The largest alert document read; the service's full list is a few MiB at worst.
inline constexpr std::uint64_t kMaxAlertBytes = 16ull << 20;

// The alert service's address; a test (or lodestone-cli's --nws-url) points it at a fake.
inline constexpr const char* kWeatherEndpoint = "nws";

// The events of one alert document (the strict reading and mapping, without the request).
Result<std::vector<MarketEvent>> weather_events(std::string_view body);

// GET /alerts/active?status=actual&severity=Severe,Extreme with Accept
// application/geo+json, 15 s; at most 8 events, one per alert type.
rt::awaitable<Result<std::vector<MarketEvent>>> fetch_weather_events(FeedClient client);

}  // namespace lode::news
