// The aircraft tracker: aircraft records, merging, and the sweep with its cache, attempt
// gap, military filter and one-sweep-at-a-time lock, against two fake ADS-B feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "cmd/row_lookup.hpp"
#include "core/log.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "flights/commands.hpp"
#include "flights/flights.hpp"
#include "testutil.hpp"

namespace fl = lode::flights;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The callsign carries trailing blanks as padding, so tests that go through a whole sweep also
// cover the trimming.
Json aircraft(const std::string& hex, double lat = 10, double lon = 20) {
  return Json{{"hex", hex}, {"flight", "DAL123  "}, {"lat", lat}, {"lon", lon}, {"alt_baro", 1000}};
}

Json reply_of(const std::vector<Json>& list) { return Json{{"ac", list}, {"total", list.size()}}; }

// Builds n aircraft with distinct addresses: many(2, "a") gives a0 and a1.
std::vector<Json> many(std::size_t n, const std::string& prefix) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(aircraft(prefix + std::to_string(i)));
  return out;
}

// An empty list is a successful query and resets the run of failures; the 503 below adds to it.
fakes::Resp ok_empty() { return fakes::Resp::json(reply_of({})); }
fakes::Resp failing() { return fakes::Resp::json({{"msg", "busy"}}, 503); }

// One community feed: the centre of each point query is recorded and answered by a script.
struct Feed {
  // The handler runs on the server's side while tests read from their own thread, so mu guards the
  // scripts and the records alike.
  fakes::HttpServer srv;
  mutable std::mutex mu;
  std::function<fakes::Resp(std::size_t)> point = [](std::size_t) { return ok_empty(); };
  std::function<fakes::Resp()> mil = [] { return fakes::Resp::json(reply_of({})); };
  std::vector<std::size_t> asked;
  int mil_asked = 0;
  std::vector<fakes::Req> seen;

  Feed() {
    // Scripts run with mu held, so a script must not call this Feed's own locking methods such as
    // count() or script().
    srv.fallback([this](const fakes::Req& r) {
      std::lock_guard lk(mu);
      seen.push_back(r);
      if (r.path == "/v2/mil") {
        ++mil_asked;
        return mil();
      }
      // The centre's index is found by building each of the 24 paths with the tracker's own
      // point_url and comparing. A path that matches none is still kept in seen and answered with
      // 404.
      for (std::size_t i = 0; i < 24; ++i) {
        const auto& p = fl::ADSB_QUERY_POINTS[i];
        if (r.path == fl::point_url("/v2", p.lat, p.lon)) {
          asked.push_back(i);
          return point(i);
        }
      }
      return fakes::Resp::text("no route", 404);
    });
  }
  std::string base() const { return srv.url("/v2"); }
  void script(std::function<fakes::Resp(std::size_t)> p) {
    std::lock_guard lk(mu);
    point = std::move(p);
  }
  void script_mil(std::function<fakes::Resp()> m) {
    std::lock_guard lk(mu);
    mil = std::move(m);
  }
  std::vector<std::size_t> centres() const {
    std::lock_guard lk(mu);
    return asked;
  }
  std::size_t count() const {
    std::lock_guard lk(mu);
    return seen.size();
  }
  // Clears the records only; the scripts stay in place.
  void forget() {
    std::lock_guard lk(mu);
    asked.clear();
    seen.clear();
    mil_asked = 0;
  }
};

// Half-open: range(0, 3) is 0, 1, 2.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> v;
  for (std::size_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

class FlightsTest : public ::testing::Test {
 protected:
  // Points both feeds at the local fakes and takes over clock, pauses and log. The default
  // military list must not be empty: a feed without usable addresses sends the sweep on to the
  // second feed's list, which would add requests to b. Its one address matches no aircraft used in
  // these tests.
  void SetUp() override {
    fl::testing::reset_state();
    lode::net::endpoints().set("flights.adsb_lol", a.base());
    lode::net::endpoints().set("flights.airplanes_live", b.base());
    // Time stands still unless a test sets secs, so cache ages and attempt gaps are exact. secs is
    // atomic because sweeps may read the clock from another thread.
    lode::clock::testing::set_mono(
        [this] { return fl::Clock::time_point(std::chrono::hours(1000) + std::chrono::seconds(secs.load())); });
    // No real waiting between queries; the hook only notes the index of the centre before which a
    // pause would fall.
    fl::testing::set_pause(0ms, [this](std::size_t i) {
      std::lock_guard lk(mu);
      pauses.push_back(i);
    });
    // The first feed's military list holds one address by default.
    a.script_mil([] { return fakes::Resp::json(reply_of({Json{{"hex", "mil001"}}})); });
    lode::log::Options o;
    o.dir = tmp.path;
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }
  // The log, clock and pause hooks capture this fixture, so they are taken down before it is
  // destroyed.
  void TearDown() override {
    lode::log::uninstall();
    lode::clock::testing::reset();
    fl::testing::set_pause(fl::kQueryPause);
    lode::net::endpoints().reset();
    fl::testing::reset_state();
  }

  static lode::Result<std::vector<fl::Flight>> call() { return fakes::run(fl::load_flights()); }
  static std::set<std::string> hexes(const std::vector<fl::Flight>& list) {
    std::set<std::string> s;
    for (const auto& f : list) s.insert(f.icao24);
    return s;
  }
  // The first feed answers `n` aircraft at its first centre and nothing elsewhere.
  void first_feed_sees(std::size_t n, const std::string& prefix = "a") {
    auto list = many(n, prefix);
    // The list is captured by value because the script outlives this call.
    a.script([list](std::size_t i) { return fakes::Resp::json(reply_of(i == 0 ? list : std::vector<Json>{})); });
  }
  std::vector<std::string> logged() {
    std::lock_guard lk(mu);
    return lines;
  }

  testutil::TempDir tmp;
  Feed a, b;
  std::atomic<long> secs{0};
  std::mutex mu;
  std::vector<std::size_t> pauses;
  std::vector<std::string> lines;
};

}  // namespace

TEST(FlightRecords, ParseTable) {
  struct Row {
    const char* ac;
    bool kept;
    const char* icao24;
    const char* callsign;
    double altitude, velocity, heading;
    bool on_ground;
    const char* category;
  };
  // Altitude turns from feet to metres, 35000 * 0.3048 = 10668, and speed from knots to metres per
  // second, 450 * 0.514444 = 231.4998. Matching is exact: "ground" counts but "GROUND" does not,
  // A3 and A5 make an airline but A33 does not, and GLF5 is a bizjet while glf5 is not. A known
  // bizjet type wins over an airline-like callsign. Optional fields of the wrong type become zero
  // or empty, while a missing or non-numeric latitude drops the record.
  const Row rows[] = {
      {R"({"hex":"a1b2c3","flight":"  DAL123 ","lat":40.5,"lon":-73,"alt_baro":35000,"gs":450,"track":87.5,"t":"B738"})",
       true, "a1b2c3", "DAL123", 10668.0, 231.4998, 87.5, false, "airline"},
      {R"({"hex":"A1","lat":1,"lon":2,"alt_baro":"ground","flight":"UAL1"})", true, "A1", "UAL1", 0, 0, 0, true,
       "airline"},
      {R"({"hex":"x","lat":1,"lon":2,"alt_baro":"GROUND","flight":"N512SR"})", true, "x", "N512SR", 0, 0, 0, false,
       "other"},
      {R"({"lat":1,"lon":2,"flight":"N512SR","category":"A3"})", true, "", "N512SR", 0, 0, 0, false, "airline"},
      {R"({"lat":1,"lon":2,"flight":"N512SR","category":"A5"})", true, "", "N512SR", 0, 0, 0, false, "airline"},
      {R"({"lat":1,"lon":2,"flight":"N512SR","category":"A2"})", true, "", "N512SR", 0, 0, 0, false, "other"},
      {R"({"lat":1,"lon":2,"flight":"N512SR","category":"A33"})", true, "", "N512SR", 0, 0, 0, false, "other"},
      {R"({"lat":1,"lon":2,"flight":"dal123"})", true, "", "dal123", 0, 0, 0, false, "other"},
      {R"({"lat":1,"lon":2,"flight":"DAL","category":"A1"})", true, "", "DAL", 0, 0, 0, false, "other"},
      {R"({"lat":1,"lon":2,"flight":"DAL123","t":"GLF5"})", true, "", "DAL123", 0, 0, 0, false, "bizjet"},
      {R"({"lat":1,"lon":2,"flight":"DAL123","t":"glf5"})", true, "", "DAL123", 0, 0, 0, false, "airline"},
      {R"({"lat":1,"lon":2,"t":"F2000","gs":"fast","track":"n","alt_baro":null,"hex":7})", true, "", "", 0, 0, 0, false,
       "bizjet"},
      {R"({"lon":2,"hex":"a"})", false, "", "", 0, 0, 0, false, ""},
      {R"({"lat":"1","lon":2,"hex":"a"})", false, "", "", 0, 0, 0, false, ""},
      {R"(["not","an","object"])", false, "", "", 0, 0, 0, false, ""},
  };
  for (const auto& r : rows) {
    auto f = fl::parse_ac(Json::parse(r.ac));
    ASSERT_EQ(f.has_value(), r.kept) << r.ac;
    if (!f) continue;
    EXPECT_EQ(f->icao24, r.icao24) << r.ac;
    EXPECT_EQ(f->callsign, r.callsign) << r.ac;
    EXPECT_DOUBLE_EQ(f->altitude, r.altitude) << r.ac;
    EXPECT_DOUBLE_EQ(f->velocity, r.velocity) << r.ac;
    EXPECT_DOUBLE_EQ(f->heading, r.heading) << r.ac;
    EXPECT_EQ(f->on_ground, r.on_ground) << r.ac;
    EXPECT_EQ(f->category, r.category) << r.ac;
  }
}

TEST(FlightRecords, JsonKeepsFieldOrder) {
  auto f = fl::parse_ac(
      Json::parse(R"({"hex":"abc","flight":"BAW1 ","lat":51.5,"lon":-0.1,"track":270,"alt_baro":1000,"gs":100})"));
  ASSERT_TRUE(f);
  // The whole text is compared, which pins the key order and the number format as well as the
  // values: 1000 ft is 304.8 and 100 knots is 51.4444.
  EXPECT_EQ(fl::to_json(*f).dump(),
            R"({"icao24":"abc","callsign":"BAW1","lat":51.5,"lon":-0.1,"heading":270.0,"altitude":304.8,)"
            R"("velocity":51.4444,"on_ground":false,"category":"airline"})");
}

TEST(FlightRecords, CoordinatesInPaths) {
  // Whole degrees lose their decimal point, so -95.0 becomes -95 in the request path.
  const std::pair<double, const char*> rows[] = {{39.0, "39"},       {0.0, "0"},       {1.35, "1.35"}, {-33.9, "-33.9"},
                                                 {-118.2, "-118.2"}, {139.6, "139.6"}, {-95.0, "-95"}};
  for (const auto& [v, want] : rows) EXPECT_EQ(fl::coord(v), want) << v;
  EXPECT_EQ(fl::point_url("https://h/v2", 51.5, 0.0), "https://h/v2/point/51.5/0/250");
  EXPECT_EQ(fl::mil_url("https://h/v2"), "https://h/v2/mil");
}

TEST(FlightMerge, LaterCentreWinsExclusionAndAnonymous) {
  auto mk = [](std::string hex, double lat) {
    fl::Flight f;
    f.icao24 = std::move(hex);
    f.lat = lat;
    return f;
  };
  const std::vector<std::vector<fl::Flight>> replies = {
      {mk("aa", 1), mk("", 2), mk("mil", 3)},
      {mk("bb", 4), mk("aa", 5), mk("", 6)},
  };
  // Six records go in. The two aa entries become one, mil is excluded, and both records without an
  // address stay, as they cannot be matched to each other: 4 remain.
  auto out = fl::merge(replies, {"mil"});
  ASSERT_EQ(out.size(), 4u);
  std::size_t anonymous = 0;
  for (const auto& f : out) {
    if (f.icao24 == "aa") {
      // The second reply's latitude replaces the first's 1.
      EXPECT_EQ(f.lat, 5);
    }
    if (f.icao24.empty()) ++anonymous;
    EXPECT_NE(f.icao24, "mil");
  }
  EXPECT_EQ(anonymous, 2u);
  // Address-less aircraft come after the keyed ones, in the order met.
  EXPECT_EQ(out[2].lat, 2);
  EXPECT_EQ(out[3].lat, 6);
  // With nothing excluded, mil stays and the count is 5.
  EXPECT_EQ(fl::merge(replies, {}).size(), 5u);
}

TEST(FlightMerge, CapsAtEightThousand) {
  std::vector<fl::Flight> big(9000);
  // Odd indexes get distinct addresses and even ones none, so nothing merges and the drop from
  // 9000 is the cap's work alone.
  for (std::size_t i = 0; i < big.size(); ++i) big[i].icao24 = i % 2 ? "h" + std::to_string(i) : "";
  auto out = fl::merge({big}, {});
  EXPECT_EQ(out.size(), fl::kResultCap);
}

TEST_F(FlightsTest, SweepsInTableOrderThenAnswersFromCache) {
  first_feed_sees(2);
  auto r = call();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(hexes(*r), (std::set<std::string>{"a0", "a1"}));
  EXPECT_EQ(a.centres(), range(0, 24));
  {
    std::lock_guard lk(a.mu);
    EXPECT_EQ(a.mil_asked, 1);
    // The military list is asked for before any centre, so centre i is at seen[i + 1]; seen[20]
    // below is centre 19.
    EXPECT_EQ(a.seen.front().path, "/v2/mil");
    EXPECT_EQ(a.seen[1].path, "/v2/point/39/-95/250");
    EXPECT_EQ(a.seen[20].path, "/v2/point/1.35/103.8/250");
    for (const auto& q : a.seen) EXPECT_EQ(q.header("User-Agent"), fl::kUserAgent);
  }
  // The second feed is left alone once the first has found aircraft.
  EXPECT_EQ(b.count(), 0u);

  // 25 requests: one military list and 24 centres. At 60 seconds the cached list answers without a
  // request; at 200 a full sweep doubles the count.
  const auto before = a.count();
  secs = 60;
  auto again = call();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(a.count(), before);

  secs = 200;
  ASSERT_TRUE(call().ok());
  EXPECT_EQ(a.count(), 2 * before);
}

// A feed is given up after three failed queries in a row, and the second one is swept only if the
// first found no aircraft at all.
TEST_F(FlightsTest, ThreeFailuresInARowEndAFeed) {
  const std::string bad_json = "not json";
  struct Row {
    const char* what;
    std::function<fakes::Resp(std::size_t)> first;
    std::vector<std::size_t> first_asked;
    bool second_swept;
  };
  // In the reset row, centres 1 and 2 fail, 3 succeeds and starts the count again, and 4, 5 and 6
  // end the feed: seven queries. In the row after it, the success at 2 leads to failures at 3, 4
  // and 5, so six are asked.
  const std::vector<Row> rows = {
      {"all fail", [](std::size_t) { return failing(); }, range(0, 3), true},
      {"aircraft then failures",
       [](std::size_t i) { return i == 0 ? fakes::Resp::json(reply_of(many(1, "a"))) : failing(); }, range(0, 4),
       false},
      {"an empty success resets the count", [](std::size_t i) { return i == 0 || i == 3 ? ok_empty() : failing(); },
       range(0, 7), true},
      {"a reply without ac is a success",
       [](std::size_t i) {
         return i == 2 ? fakes::Resp::json({{"now", 1}}) : failing();
       },
       range(0, 6), true},
      {"bodies that are not feed replies",
       [bad_json](std::size_t i) {
         // Three different failures in a row: a body that is not JSON, an "ac" that is not a list,
         // and a well-formed list under status 404.
         if (i == 0) return fakes::Resp::text(bad_json);
         if (i == 1) return fakes::Resp::json({{"ac", "none"}});
         return fakes::Resp::json(reply_of(many(1, "z")), 404);
       },
       range(0, 3), true},
  };
  for (const auto& row : rows) {
    // Without the reset, the list or the attempt gap left by the row before would answer, and no
    // query would be made.
    fl::testing::reset_state();
    a.forget();
    b.forget();
    a.script(row.first);
    auto r = call();
    EXPECT_EQ(a.centres(), row.first_asked) << row.what;
    EXPECT_EQ(b.centres(), row.second_swept ? range(0, 24) : std::vector<std::size_t>{}) << row.what;
    // In the other rows neither feed finds an aircraft, so only this row must succeed.
    if (!row.second_swept) {
      EXPECT_TRUE(r.ok()) << row.what;
    }
  }
}

TEST_F(FlightsTest, PausesOnlyAfterASuccessfulQuery) {
  a.script([](std::size_t i) {
    if (i == 1 || i == 5) return failing();
    return fakes::Resp::json(reply_of(i == 0 ? many(1, "a") : std::vector<Json>{}));
  });
  ASSERT_TRUE(call().ok());
  std::vector<std::size_t> want;
  // No pause comes before the first centre, so the list starts at 1. Centres 2 and 6 are missing
  // because 1 and 5 failed; single failures do not end the feed.
  for (std::size_t i = 1; i < 24; ++i)
    if (i != 2 && i != 6) want.push_back(i);
  std::lock_guard lk(mu);
  EXPECT_EQ(pauses, want);
}

TEST_F(FlightsTest, AttemptGapAndStaleCache) {
  // The steps share one state and must stay in order. At 200 the sweep fails but the list stored
  // at 0 may still be used. At 610 that list is too old, so the failed sweep reports kNoAircraft.
  // At 650, 40 seconds after that attempt, no new one is allowed and no list is left, hence
  // kThrottled. At 770 the gap has passed and the feeds answer again.
  struct Step {
    long at;
    bool feeds_up;
    const char* error;  // nullptr: the answer has `size` aircraft
    std::size_t size;
    bool asks;
  };
  // Stored 3 aircraft at 0; then the feeds go quiet.
  const Step steps[] = {
      {0, true, nullptr, 3, true},
      {60, false, nullptr, 3, false},   // fresh copy
      {200, false, nullptr, 3, true},   // failed sweep rides on the stale list
      {260, false, nullptr, 3, false},  // attempt gap: cached list, no request
      {610, false, fl::kNoAircraft, 0, true},
      {650, false, fl::kThrottled, 0, false},
      {770, true, nullptr, 3, true},
  };
  first_feed_sees(3);
  for (const auto& s : steps) {
    secs = s.at;
    if (s.feeds_up)
      first_feed_sees(3);
    else
      a.script([](std::size_t) { return failing(); });
    // Both feeds are counted, since a failing first feed makes the sweep go on to the second.
    const auto before = a.count() + b.count();
    auto r = call();
    if (s.error) {
      ASSERT_FALSE(r.ok()) << s.at;
      EXPECT_EQ(r.message(), s.error) << s.at;
    } else {
      ASSERT_TRUE(r.ok()) << s.at << ": " << r.message();
      EXPECT_EQ(r->size(), s.size) << s.at;
    }
    EXPECT_EQ(a.count() + b.count() > before, s.asks) << s.at;
  }
}

TEST_F(FlightsTest, EmptySweepThenThrottled) {
  auto r = call();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), fl::kNoAircraft);
  EXPECT_EQ(b.centres(), range(0, 24));
  // The empty sweep still counts as an attempt: 60 seconds later no request goes out, and with
  // nothing cached the answer is kThrottled.
  const auto before = a.count() + b.count();
  secs = 60;
  r = call();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), fl::kThrottled);
  EXPECT_EQ(a.count() + b.count(), before);
}

TEST_F(FlightsTest, ASweepWithFarFewerAircraftKeepsTheRecentList) {
  struct Row {
    long age;
    std::size_t fresh;
    std::size_t answered;
  };
  // 700 aircraft against a list of 1000 that is 300 seconds old are too few, so the old list is
  // answered; 800 are enough to replace it. At 650 seconds the old list no longer counts, and even
  // 10 aircraft replace it.
  const Row rows[] = {{300, 700, 1000}, {300, 800, 800}, {650, 10, 10}};
  for (const auto& row : rows) {
    fl::testing::reset_state();
    secs = 0;
    first_feed_sees(1000, "old");
    ASSERT_TRUE(call().ok());
    secs = row.age;
    // The prefixes share no address, so joining both lists would show up as 1700 aircraft instead
    // of 1000.
    first_feed_sees(row.fresh, "new");
    auto r = call();
    ASSERT_TRUE(r.ok()) << row.fresh;
    EXPECT_EQ(r->size(), row.answered) << row.fresh;
    // What the cache holds now: a call inside the attempt gap answers it.
    secs = row.age + 60;
    auto held = call();
    ASSERT_TRUE(held.ok()) << row.fresh;
    EXPECT_EQ(held->size(), row.answered) << row.fresh;
  }
}

TEST_F(FlightsTest, MilitaryExclusionSources) {
  // AE03 is in capitals on purpose: the match is case-sensitive, so ae03 in the first row's list
  // does not remove it.
  const auto points = [](std::size_t i) {
    return fakes::Resp::json(reply_of(i == 0 ? std::vector<Json>{aircraft("ae01"), aircraft("ab02"), aircraft("AE03")}
                                             : std::vector<Json>{}));
  };
  const auto mil = [](std::vector<Json> list) { return [list] { return fakes::Resp::json(reply_of(list)); }; };
  const auto down = [] { return failing(); };
  struct Row {
    const char* what;
    std::function<fakes::Resp()> first, second;
    std::set<std::string> kept;
    int second_mil_asked;
    const char* warn;  // substring of a warn record, nullptr for none
  };
  // The rows build on each other. In the second, the first feed's only hex is a number, which
  // gives no usable address, so the second feed's list removes ab02. In the third both lists fail
  // and that one-address set is used again, which is why the warning says 1.
  const std::vector<Row> rows = {
      {"first feed's list",
       mil({Json{{"hex", "ae01"}}, Json{{"hex", "ae03"}}}),
       mil({Json{{"hex", "ab02"}}}),
       {"ab02", "AE03"},
       0,
       nullptr},
      {"second feed when the first has none",
       mil({Json{{"hex", 5}}}),
       mil({Json{{"hex", "ab02"}}}),
       {"ae01", "AE03"},
       1,
       nullptr},
      {"cached list when both fail",
       down,
       down,
       {"ae01", "AE03"},
       1,
       "[flights][WARN] mil list fetch failed \u2014 using the cached exclusion set (1 hexes)"},
  };
  for (const auto& row : rows) {
    // Moves past the cached aircraft and the attempt gap without reset_state, which keeps the
    // military set from the row before.
    secs += 1000;
    a.forget();
    b.forget();
    a.script(points);
    a.script_mil(row.first);
    b.script_mil(row.second);
    auto r = call();
    ASSERT_TRUE(r.ok()) << row.what;
    EXPECT_EQ(hexes(*r), row.kept) << row.what;
    {
      // The second feed's list is requested only when the first gives nothing usable.
      std::lock_guard lk(b.mu);
      EXPECT_EQ(b.mil_asked, row.second_mil_asked) << row.what;
    }
    if (row.warn) {
      auto l = logged();
      ASSERT_FALSE(l.empty());
      EXPECT_NE(l.back().find(row.warn), std::string::npos) << l.back();
    }
  }
}

TEST_F(FlightsTest, NoMilitaryListAtAllKeepsEveryAircraft) {
  a.script([](std::size_t i) {
    return fakes::Resp::json(
        reply_of(i == 0 ? std::vector<Json>{aircraft("ae01"), aircraft("ab02")} : std::vector<Json>{}));
  });
  a.script_mil([] { return failing(); });
  auto r = call();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(hexes(*r), (std::set<std::string>{"ae01", "ab02"}));
  auto l = logged();
  // One warning for the whole cycle, not one for each feed. The second feed answers here with an
  // empty list, which is no more use than a failure.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("[flights][WARN] mil list unavailable and no cache yet \u2014 this cycle has NO military filter"),
            std::string::npos)
      << l[0];
}

TEST_F(FlightsTest, ACallDuringASweepWaitsForItsResult) {
  // When the first call finds aircraft, the waiting call gets them from the cache, so 24 centres
  // are asked in all. When it finds none, both feeds are swept, 48 centres, and the waiting call
  // then meets the attempt gap and gets kThrottled.
  for (bool finds : {true, false}) {
    fl::testing::reset_state();
    a.forget();
    b.forget();
    auto list = many(2, "w");
    // The delay stretches 24 queries to at least 240 ms, which leaves time for the second call to
    // arrive during the sweep.
    a.script([list, finds](std::size_t i) {
      return fakes::Resp::json(reply_of(i == 0 && finds ? list : std::vector<Json>{})).after(10ms);
    });
    b.script([](std::size_t) { return ok_empty().after(10ms); });
    auto first = std::async(std::launch::async, [] { return call(); });
    // Waits until the first sweep is under way. The target is relative because forget() does not
    // reset the server's own request count.
    ASSERT_TRUE(a.srv.wait_for_requests(a.srv.request_count() + 2));
    auto second = std::async(std::launch::async, [] { return call(); });
    auto r1 = first.get();
    auto r2 = second.get();
    const std::size_t swept = finds ? 24u : 48u;
    EXPECT_EQ(a.centres().size() + b.centres().size(), swept) << finds;
    if (finds) {
      ASSERT_TRUE(r1.ok() && r2.ok());
      EXPECT_EQ(*r1, *r2);
    } else {
      ASSERT_FALSE(r1.ok() || r2.ok());
      EXPECT_EQ(r1.message(), fl::kNoAircraft);
      EXPECT_EQ(r2.message(), fl::kThrottled);
    }
  }
}

TEST_F(FlightsTest, CommandAnswersTheList) {
  first_feed_sees(1);
  // Looks the command up by its name, so the registration is tested along with the answer.
  auto fn = testcmd::async_fn("load_flights");
  lode::cmd::Ctx ctx;
  lode::cmd::Args args;
  auto r = fakes::run(fn(ctx, args));
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(r->is_array());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["icao24"], "a0");
  EXPECT_EQ((*r)[0]["callsign"], "DAL123");
  // The first key shows that the field order survives the command's own conversion to JSON.
  EXPECT_EQ((*r)[0].begin().key(), "icao24");
}
