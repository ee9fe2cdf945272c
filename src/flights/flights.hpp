#pragma once
// The aircraft tracker behind the War Room map: point queries around fixed centres on two
// community ADS-B feeds, merged by aircraft address, military aircraft removed, with a
// process-wide cache that spaces sweeps out and rides out throttled or failing feeds.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::flights {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kUserAgent = "lodestone/0.1 (war-room)";
inline constexpr long kPointTimeoutSecs = 15;
inline constexpr long kMilTimeoutSecs = 10;
inline constexpr int kRadiusNm = 250;
inline constexpr std::chrono::seconds kFreshAge{150};
inline constexpr std::chrono::seconds kAttemptGap{150};
inline constexpr std::chrono::seconds kStaleAge{600};
inline constexpr std::chrono::milliseconds kQueryPause{300};
inline constexpr std::size_t kResultCap = 8000;
inline constexpr int kMaxFailuresInARow = 3;

inline constexpr const char* kThrottled = "ADS-B feeds throttled/unreachable";
inline constexpr const char* kNoAircraft = "no aircraft from community ADS-B feeds";

struct QueryPoint {
  double lat;
  double lon;
};
// The query centres, in query order.
extern const QueryPoint ADSB_QUERY_POINTS[24];

// One aircraft for the map; to_json keeps this field order.
struct Flight {
  std::string icao24;
  std::string callsign;
  double lat = 0;
  double lon = 0;
  double heading = 0;
  double altitude = 0;  // metres
  double velocity = 0;  // metres per second
  bool on_ground = false;
  std::string category;  // "bizjet", "airline" or "other"
  bool operator==(const Flight&) const = default;
};

Json to_json(const Flight& f);
Json to_json(const std::vector<Flight>& list);

// Base addresses of the two feeds for one sweep, each ending in /v2; the second is asked
// only when the first yields nothing. They are "flights.adsb_lol" and
// "flights.airplanes_live" in net/endpoints.hpp.
struct Endpoints {
  std::string first;
  std::string second;
};
Endpoints endpoints();

// A coordinate as a path segment: the shortest decimal that reads back the same, with no
// trailing ".0" (39 rather than 39.0).
std::string coord(double v);
std::string point_url(const std::string& base, double lat, double lon);
std::string mil_url(const std::string& base);

// One aircraft object of a feed's `ac` list to a Flight, or nothing when it has no
// numeric position.
std::optional<Flight> parse_ac(const Json& ac);
bool is_bizjet_type(std::string_view t);
bool is_airline_callsign(std::string_view callsign);

// Merges replies in order: excluded addresses dropped, a later reply's aircraft replacing
// an earlier one of the same address, address-less aircraft kept apart; capped.
std::vector<Flight> merge(const std::vector<std::vector<Flight>>& replies,
                          const std::unordered_set<std::string>& excluded);

// The command's work: the cached or freshly swept aircraft, or an error text.
rt::awaitable<Result<std::vector<Flight>>> load_flights();

namespace testing {
// Replaces the pause between point queries; `observer` (may be empty) is told the index of
// each centre a pause is taken before. set_pause(kQueryPause) restores the default.
void set_pause(std::chrono::milliseconds pause, std::function<void(std::size_t)> observer = {});
// Forgets the cached result, the last attempt and the military list.
void reset_state();
}  // namespace testing

}  // namespace lode::flights
