// Severe-weather alerts: the document read strictly and mapped by alert type.
#include <gtest/gtest.h>

#include "news_fixture.hpp"

namespace news = lode::news;
using news::MarketEvent;

namespace {

// Wraps the features in a FeatureCollection and returns its text, so the tests hand weather_events
// the same kind of input as a fetched body. Each feature comes from feature(), which always writes
// an id and a properties object; documents lacking those have to be spelled out by hand.
std::string doc(const std::vector<fakes::Json>& features) {
  return fakes::Json{{"type", "FeatureCollection"}, {"features", features}}.dump();
}

fakes::Json feature(const std::string& id, const fakes::Json& props) { return {{"id", id}, {"properties", props}}; }

}  // namespace

TEST(Weather, RowsAndTitles) {
  struct Row {
    fakes::Json props;
    std::string title, instrument, reason;
    // Unix seconds, with 0 standing for a "sent" that is missing or can't be read as a time.
    std::int64_t time;
  };
  // The second row's 06:00 at -05:00 is 11:00 UTC, hence 1736506800. The title takes only the
  // first area before the semicolon: "Harris, TX; Galveston, TX" gives "Harris, TX". A blank first
  // area adds no suffix and the second is not tried; a null areaDesc counts as absent, not as an
  // error.
  const Row rows[] = {
      {{{"event", "Hard Freeze Warning"}}, "Hard Freeze Warning", "NG", "wellhead freeze-offs cut gas supply", 0},
      {{{"event", "Freeze Warning"}, {"sent", "2025-01-10T06:00:00-05:00"}},
       "Freeze Warning",
       "NG",
       "heating demand + freeze-offs",
       1736506800},
      {{{"event", "Hurricane Warning"}, {"areaDesc", "Harris, TX; Galveston, TX"}},
       "Hurricane Warning \u2014 Harris, TX",
       "CL",
       "Gulf crude & refining at risk",
       0},
      {{{"event", "Hurricane Warning"}, {"areaDesc", "  ; Galveston, TX"}, {"sent", "yesterday"}},
       "Hurricane Warning",
       "CL",
       "Gulf crude & refining at risk",
       0},
      {{{"event", "Red Flag Warning"}, {"areaDesc", nullptr}},
       "Red Flag Warning",
       "CL",
       "wildfire risk near refining",
       0},
      {{{"event", "Excessive Heat Watch"}}, "Excessive Heat Watch", "NG", "power & cooling demand spike", 0},
  };
  for (const auto& r : rows) {
    auto got = news::weather_events(doc({feature("x1", r.props)}));
    ASSERT_TRUE(got.ok()) << got.message();
    // Stops the test here on a wrong count, since the next line indexes the first event.
    ASSERT_EQ(got->size(), 1u) << r.title;
    const MarketEvent& e = (*got)[0];
    EXPECT_EQ(e.id, "wx-x1");
    EXPECT_EQ(e.title, r.title);
    EXPECT_EQ(e.instrument, r.instrument);
    EXPECT_EQ(e.reason, r.reason);
    EXPECT_EQ(e.time, r.time);
    EXPECT_EQ(e.quality, "hour");
    EXPECT_EQ(e.category, "weather");
    EXPECT_EQ(e.source, "NWS");
    // The second tag follows from the instrument: CL goes with "oil-supply", NG with "natgas".
    EXPECT_EQ(e.tags, (std::vector<std::string>{r.instrument, r.instrument == "CL" ? "oil-supply" : "natgas"}));
    EXPECT_EQ(e.url, std::nullopt);
  }
}

TEST(Weather, OnePerTypeAtMostEightUnmatchedSkipped) {
  // Two events that map to nothing and one feature with no event at all; they must be skipped
  // without failing the document.
  std::vector<fakes::Json> f = {feature("t", {{"event", "Tornado Warning"}}),
                                feature("fl", {{"event", "Flood Warning"}}), feature("n", fakes::Json::object())};
  // The ids differ while the event repeats, so only matching by type can reduce these to one; the
  // first, ws0, is the one kept.
  for (int k = 0; k < 3; ++k) f.push_back(feature("ws" + std::to_string(k), {{"event", "Winter Storm Warning"}}));
  auto one = news::weather_events(doc(f));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, "wx-ws0");

  const char* types[] = {"Hurricane Warning",  "Tropical Storm Watch", "Storm Surge Warning", "Hard Freeze Watch",
                         "Freeze Warning",     "Extreme Cold Warning", "Wind Chill Advisory", "Excessive Heat Warning",
                         "Winter Storm Watch", "Blizzard Warning",     "Red Flag Warning",    "Hurricane Watch"};
  std::vector<fakes::Json> twelve;
  // Ids follow document order, so a last id of wx-k7 shows that the first eight types are kept and
  // k8 to k11 dropped.
  for (int k = 0; k < 12; ++k) twelve.push_back(feature("k" + std::to_string(k), {{"event", types[k]}}));
  auto eight = news::weather_events(doc(twelve));
  ASSERT_TRUE(eight.ok());
  ASSERT_EQ(eight->size(), 8u);
  EXPECT_EQ(eight->back().id, "wx-k7");
}

TEST(Weather, UnreadableDocuments) {
  const char* bad[] = {
      R"({"type":"FeatureCollection"})",                              // no features
      R"({"features":[{"properties":{"event":"Freeze Warning"}}]})",  // no id
      R"({"features":[{"id":"a"}]})",                                 // no properties
      R"({"features":[{"id":"a","properties":{"event":5}}]})",        // a number for a text
      R"({"features":[{"id":"a","id":"b","properties":{}}]})",        // a repeated field
      R"({"features":{}})",
      "<html>busy</html>",
  };
  // One malformed feature fails the whole document, unlike an unmatched event, which is merely
  // skipped.
  for (const char* b : bad) EXPECT_FALSE(news::weather_events(b).ok()) << b;
  // Repeated keys elsewhere are none of our business.
  EXPECT_TRUE(news::weather_events(R"({"features":[],"x":1,"x":2})").ok());
}

class WeatherWire : public NewsFixture {};

TEST_F(WeatherWire, AsksForSevereAlertsAsGeoJson) {
  auto got = fakes::run(news::fetch_weather_events(news::FeedClient{"agent/1"}));
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got->size(), 3u);  // hurricane, winter storm (once), hard freeze; no tornado
  // Taken before the second fetch, which would replace it as the last request.
  const auto req = fake.http().last();
  EXPECT_EQ(req.target, "/alerts/active?status=actual&severity=Severe,Extreme");
  EXPECT_EQ(req.header("Accept"), "application/geo+json");
  EXPECT_EQ(req.header("User-Agent"), "agent/1");

  // From here the alerts request answers 503; the fetch must return an error naming that status,
  // not an empty list.
  fake.alerts(fakes::Resp::text("unavailable", 503));
  auto down = fakes::run(news::fetch_weather_events(news::FeedClient{}));
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.message().find("503"), std::string::npos) << down.message();
}
