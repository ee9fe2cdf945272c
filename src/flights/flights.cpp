#include "flights/flights.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::flights {

const QueryPoint ADSB_QUERY_POINTS[24] = {
    {39.0, -95.0}, {41.0, -75.0}, {41.9, -87.6}, {33.6, -84.4},  {33.9, -118.2}, {32.8, -96.8},
    {26.0, -80.3}, {51.5, 0.0},   {49.0, 2.5},   {48.5, 9.0},    {41.5, 2.5},    {52.2, 21.0},
    {41.0, 29.0},  {35.5, 139.6}, {37.5, 127.0}, {31.2, 121.5},  {22.5, 114.0},  {13.7, 100.5},
    {28.6, 77.2},  {1.35, 103.8}, {25.2, 55.3},  {-33.9, 151.2}, {-23.5, -46.6}, {19.4, -99.1},
};

namespace {

constexpr const char* kTarget = "flights";

constexpr std::array<std::string_view, 59> BIZJET_TYPES = {
    "GLF2", "GLF3", "GLF4", "GLF5", "GLF6", "G150", "GALX", "G280",  "LJ35", "LJ40",  "LJ45",  "LJ55",
    "LJ60", "LJ70", "LJ75", "CL30", "CL35", "CL60", "GL5T", "GLEX",  "GL7T", "BD100", "CL350", "C25A",
    "C25B", "C25C", "C500", "C501", "C510", "C525", "C526", "C550",  "C551", "C560",  "C56X",  "C650",
    "C680", "C68A", "C700", "C750", "FA50", "F2TH", "F900", "F2000", "FA7X", "FA8X",  "E50P",  "E55P",
    "E545", "E550", "E35L", "E55L", "H25B", "HA4T", "PRM1", "BE40",  "PC24", "HDJT",  "SF50"};

using HexSet = std::unordered_set<std::string>;

// ---- process-wide state ------------------------------------------------------

struct CallState {
  std::vector<Flight> flights;
  Clock::time_point stored;
};

struct CallsCell {
  std::mutex mu;
  std::optional<CallState> v;  // only ever a non-empty list
};
CallsCell& CALLS() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& c = *new CallsCell();
  return c;
}

struct AttemptCell {
  std::mutex mu;
  std::optional<Clock::time_point> v;
};
AttemptCell& LAST_ATTEMPT() {
  static auto& c = *new AttemptCell();
  return c;
}

// Held across every network wait of a sweep: one sweep at a time in the process.
rt::AsyncMutex& SWEEP() {
  static auto& m = *new rt::AsyncMutex();
  return m;
}

struct MilCell {
  std::mutex mu;
  std::optional<HexSet> v;  // the last non-empty military list
};
MilCell& MIL_CACHE() {
  static auto& c = *new MilCell();
  return c;
}

const net::Endpoint kFirstFeed{"flights.adsb_lol", "https://api.adsb.lol/v2"};
const net::Endpoint kSecondFeed{"flights.airplanes_live", "https://api.airplanes.live/v2"};

struct HookCell {
  std::mutex mu;
  std::chrono::milliseconds pause = kQueryPause;
  std::function<void(std::size_t)> on_pause;
};
HookCell& HOOKS() {
  static auto& c = *new HookCell();
  return c;
}

Clock::time_point now() { return clock::mono(); }

// A copy of the cached list when it was stored less than `age` ago.
std::optional<std::vector<Flight>> cached_within(std::chrono::seconds age) {
  const auto t = now();
  auto& c = CALLS();
  std::lock_guard lk(c.mu);
  if (!c.v || c.v->flights.empty()) return std::nullopt;
  if (t - c.v->stored >= age) return std::nullopt;
  return c.v->flights;
}
std::optional<std::vector<Flight>> cached_if_fresh() { return cached_within(kFreshAge); }
std::optional<std::vector<Flight>> cached_within_stale() { return cached_within(kStaleAge); }

// ---- requests ----------------------------------------------------------------

// One GET to a feed: the reply's `ac` list, or a failure (transport, status outside
// 200-299, or a body that is not a feed reply).
rt::awaitable<Result<std::vector<Json>>> fetch_adsb(std::string url, long timeout_secs) {
  net::Request req = net::get(std::move(url));
  req.agent(kUserAgent).timeout_secs(timeout_secs);
  auto op = net::fetch(std::move(req));
  auto resp = co_await std::move(op);
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(fmt::format("HTTP status {}", resp->status));
  auto body = resp->json();
  if (!body) co_return body.error();
  if (!body->is_object()) co_return err("error decoding response body: expected an object");
  std::vector<Json> out;
  auto ac = body->find("ac");
  if (ac == body->end() || ac->is_null()) co_return out;
  if (!ac->is_array()) co_return err("error decoding response body: `ac` is not a list");
  out.reserve(ac->size());
  for (auto& a : *ac) out.push_back(std::move(a));
  co_return out;
}

// One point query, as the aircraft it gives.
rt::awaitable<Result<std::vector<Flight>>> fetch_url(std::string url) {
  auto op = fetch_adsb(std::move(url), kPointTimeoutSecs);
  auto reply = co_await std::move(op);
  if (!reply) co_return reply.error();
  std::vector<Flight> out;
  out.reserve(reply->size());
  for (const auto& a : *reply) {
    if (auto f = parse_ac(a)) out.push_back(std::move(*f));
  }
  co_return out;
}

// The addresses to leave out this sweep: the first feed's non-empty military list, else
// the last one seen, else none at all.
rt::awaitable<HexSet> fetch_mil_hexes(Endpoints feeds) {
  const std::array<std::string, 2> bases{feeds.first, feeds.second};
  for (const auto& base : bases) {
    auto op = fetch_adsb(mil_url(base), kMilTimeoutSecs);
    auto reply = co_await std::move(op);
    if (!reply) continue;
    HexSet set;
    for (const auto& a : *reply) {
      if (!a.is_object()) continue;
      auto hex = a.find("hex");
      if (hex != a.end() && hex->is_string()) set.insert(hex->get<std::string>());
    }
    if (set.empty()) continue;
    auto& m = MIL_CACHE();
    std::lock_guard lk(m.mu);
    m.v = set;
    co_return set;
  }
  auto& m = MIL_CACHE();
  std::optional<HexSet> cached;
  {
    std::lock_guard lk(m.mu);
    cached = m.v;
  }
  if (cached) {
    log::warn(kTarget, "mil list fetch failed \u2014 using the cached exclusion set ({} hexes)", cached->size());
    co_return std::move(*cached);
  }
  log::warn(kTarget, "mil list unavailable and no cache yet \u2014 this cycle has NO military filter");
  co_return HexSet{};
}

// The sweep over one feed's centres, one query at a time.
rt::awaitable<std::vector<Flight>> fetch_flights(std::string base, const HexSet& excluded) {
  std::chrono::milliseconds pause;
  std::function<void(std::size_t)> on_pause;
  {
    auto& h = HOOKS();
    std::lock_guard lk(h.mu);
    pause = h.pause;
    on_pause = h.on_pause;
  }
  std::vector<std::vector<Flight>> replies;
  int failures = 0;
  bool last_failed = false;
  for (std::size_t i = 0; i < std::size(ADSB_QUERY_POINTS); ++i) {
    if (failures >= kMaxFailuresInARow) break;
    // Spaced out so the community services are not hammered; a failed query leaves
    // nothing to space from.
    if (i > 0 && !last_failed) {
      if (on_pause) on_pause(i);
      if (pause.count() > 0) {
        auto op = rt::sleep(pause);
        co_await std::move(op);
      }
    }
    const auto& p = ADSB_QUERY_POINTS[i];
    auto op = fetch_url(point_url(base, p.lat, p.lon));
    auto reply = co_await std::move(op);
    if (reply) {
      replies.push_back(std::move(*reply));
      failures = 0;
      last_failed = false;
    } else {
      ++failures;
      last_failed = true;
    }
  }
  co_return merge(replies, excluded);
}

}  // namespace

// ---- records ------------------------------------------------------------------

Json to_json(const Flight& f) {
  Json j = Json::object();
  j["icao24"] = f.icao24;
  j["callsign"] = f.callsign;
  j["lat"] = f.lat;
  j["lon"] = f.lon;
  j["heading"] = f.heading;
  j["altitude"] = f.altitude;
  j["velocity"] = f.velocity;
  j["on_ground"] = f.on_ground;
  j["category"] = f.category;
  return j;
}

Json to_json(const std::vector<Flight>& list) {
  Json arr = Json::array();
  for (const auto& f : list) arr.push_back(to_json(f));
  return arr;
}

Endpoints endpoints() { return {kFirstFeed.url(), kSecondFeed.url()}; }

std::string coord(double v) {
  // fmt writes the shortest round-tripping form and leaves out a zero fraction.
  std::string s = fmt::format("{}", v);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

std::string point_url(const std::string& base, double lat, double lon) {
  return fmt::format("{}/point/{}/{}/{}", base, coord(lat), coord(lon), kRadiusNm);
}

std::string mil_url(const std::string& base) { return base + "/mil"; }

bool is_bizjet_type(std::string_view t) {
  return std::find(BIZJET_TYPES.begin(), BIZJET_TYPES.end(), t) != BIZJET_TYPES.end();
}

bool is_airline_callsign(std::string_view cs) {
  if (cs.size() < 4) return false;
  for (int i = 0; i < 3; ++i)
    if (cs[i] < 'A' || cs[i] > 'Z') return false;
  return cs[3] >= '0' && cs[3] <= '9';
}

std::optional<Flight> parse_ac(const Json& ac) {
  if (!ac.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const Json* {
    auto it = ac.find(key);
    return it == ac.end() ? nullptr : &*it;
  };
  const Json* lat = field("lat");
  const Json* lon = field("lon");
  if (!lat || !lon || !lat->is_number() || !lon->is_number()) return std::nullopt;
  Flight f;
  f.lat = lat->get<double>();
  f.lon = lon->get<double>();
  if (const Json* alt = field("alt_baro")) {
    if (alt->is_number()) {
      f.altitude = alt->get<double>() * 0.3048;
    } else if (alt->is_string() && alt->get_ref<const std::string&>() == "ground") {
      f.on_ground = true;
    }
  }
  if (const Json* gs = field("gs"); gs && gs->is_number()) f.velocity = gs->get<double>() * 0.514444;
  if (const Json* cs = field("flight"); cs && cs->is_string())
    f.callsign = text::trim(cs->get_ref<const std::string&>());
  const Json* type = field("t");
  const Json* cat = field("category");
  if (type && type->is_string() && is_bizjet_type(type->get_ref<const std::string&>())) {
    f.category = "bizjet";
  } else if (is_airline_callsign(f.callsign) ||
             (cat && cat->is_string() && (*cat == "A3" || *cat == "A4" || *cat == "A5"))) {
    f.category = "airline";
  } else {
    f.category = "other";
  }
  if (const Json* hex = field("hex"); hex && hex->is_string()) f.icao24 = hex->get<std::string>();
  if (const Json* track = field("track"); track && track->is_number()) f.heading = track->get<double>();
  return f;
}

std::vector<Flight> merge(const std::vector<std::vector<Flight>>& replies, const HexSet& excluded) {
  // Map order is first sighting; a later sighting replaces the values in place.
  std::vector<Flight> keyed;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<Flight> anonymous;
  for (const auto& reply : replies) {
    for (const auto& f : reply) {
      if (!excluded.empty() && excluded.count(f.icao24)) continue;
      if (f.icao24.empty()) {
        anonymous.push_back(f);
        continue;
      }
      auto [it, fresh] = index.try_emplace(f.icao24, keyed.size());
      if (fresh)
        keyed.push_back(f);
      else
        keyed[it->second] = f;
    }
  }
  for (auto& f : anonymous) {
    if (keyed.size() >= kResultCap) break;
    keyed.push_back(std::move(f));
  }
  if (keyed.size() > kResultCap) keyed.resize(kResultCap);
  return keyed;
}

rt::awaitable<Result<std::vector<Flight>>> load_flights() {
  if (auto fresh = cached_if_fresh()) co_return std::move(*fresh);

  auto lock_op = SWEEP().lock();
  auto guard = co_await std::move(lock_op);

  // The sweep just waited for may have stored a result.
  if (auto fresh = cached_if_fresh()) co_return std::move(*fresh);

  {
    const auto t = now();
    auto& a = LAST_ATTEMPT();
    std::unique_lock lk(a.mu);
    if (a.v && t - *a.v < kAttemptGap) {
      lk.unlock();
      if (auto stale = cached_within_stale()) co_return std::move(*stale);
      co_return err(kThrottled);
    }
    // Recorded before any request goes out: a failed or long sweep still counts.
    a.v = t;
  }

  // Every request of the sweep is built with the feeds' agent and time-outs; there is no
  // client object that could fail to build.
  const Endpoints feeds = endpoints();
  auto mil_op = fetch_mil_hexes(feeds);
  const HexSet excluded = co_await std::move(mil_op);

  std::vector<Flight> result;
  const std::array<std::string, 2> bases{feeds.first, feeds.second};
  for (const auto& base : bases) {
    auto op = fetch_flights(base, excluded);
    result = co_await std::move(op);
    if (!result.empty()) break;
  }

  if (result.empty()) {
    if (auto stale = cached_within_stale()) co_return std::move(*stale);
    co_return err(kNoAircraft);
  }

  const auto t = now();
  auto& c = CALLS();
  std::lock_guard lk(c.mu);
  // A sweep that sees far fewer aircraft than a recent one is likely a partial answer of
  // a throttled feed: keep the fuller recent list.
  if (c.v && t - c.v->stored < kStaleAge && result.size() * 5 < c.v->flights.size() * 4) {
    co_return c.v->flights;
  }
  c.v = CallState{result, t};
  co_return result;
}

namespace testing {

void set_pause(std::chrono::milliseconds pause, std::function<void(std::size_t)> observer) {
  auto& h = HOOKS();
  std::lock_guard lk(h.mu);
  h.pause = pause;
  h.on_pause = std::move(observer);
}

void reset_state() {
  {
    auto& c = CALLS();
    std::lock_guard lk(c.mu);
    c.v.reset();
  }
  {
    auto& a = LAST_ATTEMPT();
    std::lock_guard lk(a.mu);
    a.v.reset();
  }
  {
    auto& m = MIL_CACHE();
    std::lock_guard lk(m.mu);
    m.v.reset();
  }
}

}  // namespace testing

}  // namespace lode::flights
