// The Polygon client: ticker mapping, the answer's records, the requests it sends and
// the key probe's status texts, against a fake service.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "config/config_env.hpp"
#include "fakes/polygon_fake.hpp"
#include "fakes/run.hpp"
#include "polygon/polygon.hpp"

namespace pg = lode::polygon;
using namespace std::chrono_literals;

namespace {

// The expected dates in the request paths follow from this instant: seven days back is 2024-02-28,
// across the leap day, and four days back is 2024-03-02.
constexpr std::int64_t kNow = 1'709'737'200;  // 2024-03-06 15:00:00 UTC
constexpr const char* kKey = "pk_test_0123456789";

// Each test gets its own fake, a clean configuration holding a key, and a wall clock stopped at
// kNow. The endpoint, clock and configuration are process-wide, so TearDown has to put them back.
class PolygonTest : public configtest::CleanConfig {
 protected:
  // The base class runs first, so the key is set on the configuration it has prepared.
  void SetUp() override {
    CleanConfig::SetUp();
    set_key(kKey);
    lode::net::endpoints().set("polygon", fake.url());
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(kNow)); });
  }
  // Undone in the reverse order of SetUp, with the base class last.
  void TearDown() override {
    lode::net::endpoints().set("polygon", "");
    lode::clock::testing::reset();
    CleanConfig::TearDown();
  }
  // The configuration is shared, so the key is replaced under its mutex. Passing nullopt takes the
  // key away.
  static void set_key(std::optional<std::string> k) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.polygon_key = std::move(k);
  }
  fakes::PolygonFake fake;
};

}  // namespace

// The venue is matched exactly, so "FX" is unknown although "fx" is not. The ticker is only
// prefixed: "BTC:USD" keeps its own colon and becomes "X:BTC:USD".
TEST(PolygonTicker, VenueTable) {
  struct Row {
    const char* venue;
    const char* ticker;
    const char* want;  // nullptr: the error below
  };
  const Row rows[] = {{"stock", "AAPL", "AAPL"},
                      {"fx", "EURUSD", "C:EURUSD"},
                      {"crypto", "BTCUSD", "X:BTCUSD"},
                      {"crypto", "BTC:USD", "X:BTC:USD"},
                      {"FX", "EURUSD", nullptr},
                      {"tt", "BTC/USD", nullptr},
                      {"", "X", nullptr},
                      {"kraken", "PF_XBTUSD", nullptr}};
  for (const auto& r : rows) {
    auto t = pg::polygon_ticker(r.venue, r.ticker);
    if (r.want) {
      ASSERT_TRUE(t.ok()) << r.venue;
      EXPECT_EQ(*t, r.want);
    } else {
      ASSERT_FALSE(t.ok()) << r.venue;
      EXPECT_EQ(t.message(), std::string("unknown venue '") + r.venue + "'");
    }
  }
}

// A missing or null results field is an empty answer, not an error, and unknown fields are
// ignored. A missing price, a fractional time or a repeated field refuses the whole answer.
TEST(PolygonRecords, AnswerTable) {
  struct Row {
    const char* body;
    std::size_t bars;   // when ok
    const char* error;  // substring of the error, nullptr when ok
  };
  const Row rows[] = {
      {R"({"status":"OK"})", 0, nullptr},
      {R"({"results":null})", 0, nullptr},
      {R"({"results":[{"t":1999,"o":1,"h":2,"l":0.5,"c":1.5,"x":"ignored"}]})", 1, nullptr},
      {R"({"results":[{"t":1,"o":1,"h":2,"l":0.5}]})", 0, "missing field `c`"},
      {R"({"results":[{"t":1.5,"o":1,"h":2,"l":0.5,"c":1}]})", 0, "`t`"},
      {R"({"results":[],"results":[]})", 0, "duplicate field `results`"},
      {R"({"results":[{"t":1,"t":2,"o":1,"h":2,"l":0.5,"c":1}]})", 0, "duplicate field `t`"},
      {"not json", 0, "error decoding response body"},
  };
  // Rows without an error text compare the number of bars. The others look only for a part of the
  // message, since the decoder may say more around it.
  for (const auto& r : rows) {
    auto bars = pg::parse_aggs(r.body);
    if (!r.error) {
      ASSERT_TRUE(bars.ok()) << r.body << ": " << bars.message();
      EXPECT_EQ(bars->size(), r.bars) << r.body;
    } else {
      ASSERT_FALSE(bars.ok()) << r.body;
      EXPECT_NE(bars.message().find(r.error), std::string::npos) << bars.message();
    }
  }
}

// Times arrive in milliseconds and are stored in seconds: 1999 gives 1, and -1500 gives -1, where
// rounding down would give -2. A bar without "v" gets volume 0.
TEST(PolygonRecords, ConversionTruncatesTowardZeroAndDefaultsVolume) {
  auto bars = pg::parse_aggs(
      R"({"results":[{"t":1999,"o":1,"h":2,"l":0.5,"c":1.5},{"t":-1500,"o":1,"h":1,"l":1,"c":1,"v":7}]})");
  ASSERT_TRUE(bars.ok());
  EXPECT_EQ((*bars)[0], (lode::market::Candle{1, 1, 2, 0.5, 1.5, 0}));
  EXPECT_EQ((*bars)[1].time, -1);
  EXPECT_EQ((*bars)[1].volume, 7);
}

// The second and third values are one second apart on either side of midnight UTC, so a date taken
// in local time would fail here in many zones.
TEST(PolygonDates, FollowTheUtcDate) {
  EXPECT_EQ(pg::utc_date(kNow), "2024-03-06");
  EXPECT_EQ(pg::utc_date(1'709'769'599), "2024-03-06");  // 23:59:59 UTC
  EXPECT_EQ(pg::utc_date(1'709'769'600), "2024-03-07");
  EXPECT_EQ(pg::utc_date(0), "1970-01-01");
}

// The long fetch asks for seven days of minute bars in ascending order, the latest bar for four
// days in descending order with a limit of one.
TEST_F(PolygonTest, AggregatesRequestCarriesTheKeyOnlyInABearerHeader) {
  auto bars = fakes::run(pg::fetch_aggs("C:EURUSD"));
  ASSERT_TRUE(bars.ok()) << bars.message();
  ASSERT_EQ(bars->size(), 3u);
  EXPECT_EQ(bars->front().time, 1'709'733'600);
  EXPECT_EQ(bars->back().close, 101.5);
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v2/aggs/ticker/C:EURUSD/range/1/minute/2024-02-28/2024-03-06");
  EXPECT_EQ(reqs[0].query, "adjusted=true&sort=asc&limit=50000");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kKey);
  // The target is searched as well, so the key cannot have slipped into the path or the query.
  EXPECT_EQ(reqs[0].target.find(kKey), std::string::npos);

  auto latest = fakes::run(pg::fetch_latest("AAPL"));
  ASSERT_TRUE(latest.ok());
  // The client trusts the order it asked for: with sort=desc the first bar is the newest. The fake
  // sends its usual bars here, so the value equals the front of the fetch above.
  EXPECT_EQ(latest->time, 1'709'733'600);  // the first bar of the answer
  reqs = fake.requests();
  EXPECT_EQ(reqs[1].path, "/v2/aggs/ticker/AAPL/range/1/minute/2024-03-02/2024-03-06");
  EXPECT_EQ(reqs[1].query, "adjusted=true&sort=desc&limit=1");
}

// Slashes and the question mark in a ticker are percent-encoded, which keeps it a single path
// segment and stops it from starting a query. The dots can stay, as without slashes they no longer
// climb.
TEST_F(PolygonTest, TickerCannotReachAnotherPath) {
  (void)fakes::run(pg::fetch_aggs("A/../../x?y"));
  EXPECT_EQ(fake.requests().at(0).path.rfind("/v2/aggs/ticker/A%2F..%2F..%2Fx%3Fy/range/", 0), 0u);
}

TEST_F(PolygonTest, FailuresOfTheFetches) {
  // An answer without results is a successful empty list for the long fetch, but an error for the
  // latest bar, which has nothing to return.
  fake.body({{"status", "OK"}});
  auto bars = fakes::run(pg::fetch_aggs("AAPL"));
  ASSERT_TRUE(bars.ok());
  EXPECT_TRUE(bars->empty());
  EXPECT_EQ(fakes::run(pg::fetch_latest("AAPL")).message(), "no recent bar");

  fake.status(404);
  EXPECT_EQ(fakes::run(pg::fetch_aggs("NOPE")).message(), "HTTP status client error (404 Not Found)");

  // With the key gone both fetches name the missing setting, though the fake would still answer
  // 404.
  set_key(std::nullopt);
  EXPECT_EQ(fakes::run(pg::fetch_aggs("AAPL")).message(), "POLYGON_API_KEY not set");
  EXPECT_EQ(fakes::run(pg::fetch_latest("AAPL")).message(), "POLYGON_API_KEY not set");
}

// The probe returns a text for the user and not a result, so failures are compared as plain
// strings. 401 and 403 share one text, 429 has its own, and other failing statuses are named by
// number.
TEST_F(PolygonTest, ProbeStatusTable) {
  struct Row {
    int status;
    std::string want;
  };
  const Row rows[] = {{200, "Connected \u2014 real stocks & FX"},
                      {401, "Rejected \u2014 check the Polygon key"},
                      {403, "Rejected \u2014 check the Polygon key"},
                      {429, "Rate-limited \u2014 free tier is 5/min, try again shortly"},
                      {404, "Polygon returned HTTP 404"},
                      {500, "Polygon returned HTTP 500"}};
  for (const auto& r : rows) {
    fake.status(r.status);
    EXPECT_EQ(fakes::run(pg::probe()), r.want) << r.status;
  }
  // The probe asks for one daily bar of a fixed ticker. Any row would do for this check, as the
  // request does not depend on the answer.
  auto last = fake.requests().back();
  EXPECT_EQ(last.path, "/v2/aggs/ticker/AAPL/range/1/day/2024-02-28/2024-03-06");
  EXPECT_EQ(last.query, "adjusted=true&limit=1");
}

// A redirect is an answer like any other status: the probe says which came back, and the key
// goes nowhere else.
TEST_F(PolygonTest, ProbeAnsweredByARedirectNamesItsStatus) {
  fakes::HttpServer moved;
  fakes::HttpServer other;
  // The handler captures this by reference, so changing it in the loop changes the next redirect
  // without a new server.
  int code = 0;
  moved.fallback([&](const fakes::Req&) { return fakes::Resp::redirect(other.url("/v2/aggs"), code); });
  lode::net::endpoints().set("polygon", moved.url());
  for (int c : {301, 302, 307, 308}) {
    code = c;
    EXPECT_EQ(fakes::run(pg::probe()), "Polygon returned HTTP " + std::to_string(c));
  }
  // Four probes make four requests, one each, and the redirect's destination sees none. A client
  // that followed redirects would have taken the key there.
  EXPECT_EQ(moved.request_count(), 4u);
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(PolygonTest, ProbeWithoutKeyOrService) {
  // The missing key is noticed before any connection is made, so the fake counts no request.
  set_key(std::nullopt);
  EXPECT_EQ(fakes::run(pg::probe()), "No key set");
  EXPECT_EQ(fake.requests().size(), 0u);

  // The key has to be back first, or the probe would stop at "No key set" and never try the
  // address.
  set_key(kKey);
  lode::net::endpoints().set("polygon", "http://127.0.0.1:1");  // nothing listens there
  EXPECT_EQ(fakes::run(pg::probe()), "Could not reach Polygon (network/offline)");
}
