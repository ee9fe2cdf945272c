// latest_bar: routes, the two caches and their freshness on a virtual clock, and the
// rule that a bar whose close is not above zero counts as no bar.
#include "fixture.hpp"

using namespace histtest;

namespace {

class LatestBar : public HistoryTest {
 protected:
  Result<Candle> latest(std::string s) { return fakes::run(h::latest_bar(std::move(s))); }
};

// One step of a freshness table: the virtual time, the sources asked, the answer.
struct Step {
  std::int64_t at;
  std::vector<std::string> calls;
  std::optional<double> close;  // nullopt: fails with `error`
  std::string error = "";
};

}  // namespace

TEST_F(LatestBar, RithmicFreshnessTable) {
  keys(true, false);
  creds = lode::rithmic::Creds{"trader", "pw", "Rithmic Paper Trading"};
  rithmic.fallback = bars(10);
  const Step steps[] = {
      {0, {"rithmic ES.v.0 30"}, 10},
      {10, {}, 10},                     // cached
      {19, {}, 10},                     // still fresh at 19 s
      {20, {"rithmic ES.v.0 30"}, 10},  // older than 19 s: asked again
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    at_secs(s.at);
    auto r = latest("ES.v.0");
    EXPECT_EQ(take_calls(), s.calls);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->close, *s.close);
  }
}

TEST_F(LatestBar, RithmicWithoutBarsSkipsToDatabentoWhichIsRememberedEmpty) {
  keys(true, false);
  creds = lode::rithmic::Creds{"trader", "pw", "x"};
  rithmic.queue = {Bars{}};
  databento.fallback = Bars{};
  const Step steps[] = {
      {0, {"rithmic ES.v.0 30", "databento ES.v.0 1800s"}, std::nullopt, "no latest bar for ES.v.0"},
      {18, {}, std::nullopt, "no latest bar for ES.v.0"},                     // both answers remembered
      {20, {"rithmic ES.v.0 30"}, std::nullopt, "no latest bar for ES.v.0"},  // Databento's still fresh
      {39, {}, std::nullopt, "no latest bar for ES.v.0"},
      {54, {"rithmic ES.v.0 30"}, std::nullopt, "no latest bar for ES.v.0"},
      {55, {"databento ES.v.0 1800s"}, std::nullopt, "no latest bar for ES.v.0"},  // older than 54 s
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    at_secs(s.at);
    auto r = latest("ES.v.0");
    EXPECT_EQ(take_calls(), s.calls);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), s.error);
  }
}

TEST_F(LatestBar, RithmicErrorLeavesItsCacheAndGoesOn) {
  keys(true, false);
  creds = lode::rithmic::Creds{"trader", "pw", "x"};
  rithmic.queue = {lode::err("history plant down")};
  databento.queue = {bars(7)};
  auto r = latest("ES.v.0");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->close, 7);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rithmic ES.v.0 30", "databento ES.v.0 1800s"}));
  EXPECT_EQ(h::testing::cache_sizes().first, 1u);  // only the Databento answer
  at_secs(1);
  r = latest("ES.v.0");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rithmic ES.v.0 30"}));  // Rithmic asked again
  EXPECT_EQ(r->close, 7);
}

TEST_F(LatestBar, NonPositiveCloseCountsAsNoBarOnEveryRoute) {
  keys(true, true);
  // Rithmic: a zero close is not served, nor taken for "no bar": Rithmic is asked again
  // within 19 s, while Databento's empty answer stays remembered.
  creds = lode::rithmic::Creds{"trader", "pw", "x"};
  rithmic.queue = {bars(0), bars(-2), bars(9)};
  databento.queue = {bars(-1)};
  auto r = latest("ES.v.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no latest bar for ES.v.0");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rithmic ES.v.0 30", "databento ES.v.0 1800s"}));
  at_secs(5);
  EXPECT_EQ(latest("ES.v.0").message(), "no latest bar for ES.v.0");
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rithmic ES.v.0 30"}));
  at_secs(6);
  r = latest("ES.v.0");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->close, 9);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rithmic ES.v.0 30"}));
  at_secs(7);
  EXPECT_EQ(latest("ES.v.0")->close, 9);  // a usable bar is served from the cache
  EXPECT_TRUE(take_calls().empty());

  // Kraken: the newest candle at zero is no candle.
  kraken.queue = {bars(0)};
  EXPECT_EQ(latest("kraken:PF_XBTUSD").message(), "no candles");

  // Alpaca at zero falls through to Polygon; Polygon at zero is not cached.
  alpaca_connected = true;
  alpaca.queue = {bars(0)};
  polygon.queue = {bars(0), bars(12)};
  EXPECT_EQ(latest("stock:AAPL").message(), "no latest bar for stock:AAPL");
  EXPECT_EQ(h::testing::cache_sizes().second, 0u);
  alpaca.queue = {lode::err("x")};
  r = latest("stock:AAPL");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->close, 12);
  take_calls();
  // NaN is not above zero either.
  kraken.queue = {Bars{bar(std::nan(""))}};
  EXPECT_EQ(latest("kraken:PF_XBTUSD").message(), "no candles");
}

TEST_F(LatestBar, PolygonCacheAndAlpaca) {
  keys(false, true);
  alpaca_connected = true;
  alpaca.queue = {bars(2)};
  auto r = latest("stock:AAPL");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->close, 2);
  EXPECT_EQ(h::testing::cache_sizes().second, 0u);  // Alpaca answers are not cached

  alpaca.fallback = lode::err("rate limited");
  polygon.fallback = bars(3);
  const Step steps[] = {
      {0, {"alpaca_latest AAPL", "polygon_latest AAPL"}, 3},
      {12, {"alpaca_latest AAPL"}, 3},  // Polygon answer fresh for 12 s
      {13, {"alpaca_latest AAPL", "polygon_latest AAPL"}, 3},
  };
  take_calls();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    at_secs(s.at);
    r = latest("stock:AAPL");
    EXPECT_EQ(take_calls(), s.calls);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->close, *s.close);
  }

  // Without a key the cache is not consulted.
  r = latest("fx:EURUSD");
  ASSERT_TRUE(r.ok());
  keys(false, false);
  EXPECT_EQ(latest("fx:EURUSD").message(), "no latest bar for fx:EURUSD");
}

TEST_F(LatestBar, PolygonCacheIsEmptiedPastOneHundredEntries) {
  keys(false, true);
  polygon.fallback = bars(3);
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(latest("fx:P" + std::to_string(i)).ok());
  EXPECT_EQ(h::testing::cache_sizes().second, 101u);
  ASSERT_TRUE(latest("fx:NEW").ok());
  EXPECT_EQ(h::testing::cache_sizes().second, 1u);
}

TEST_F(LatestBar, OtherFailures) {
  keys(false, false);
  EXPECT_EQ(latest("ES.v.0").message(), "no latest bar for ES.v.0");
  EXPECT_EQ(latest("tt:BTC/USD").message(), "unknown venue 'tt'");
  kraken.queue = {Bars{}, lode::err("Kraken charts returned 500 Internal Server Error"), bars(9)};
  EXPECT_EQ(latest("kraken:PF_XBTUSD").message(), "no candles");
  EXPECT_EQ(latest("kraken:PF_XBTUSD").message(), "Kraken charts returned 500 Internal Server Error");
  EXPECT_EQ(latest("kraken:PF_XBTUSD")->close, 9);
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"kraken PF_XBTUSD 1", "kraken PF_XBTUSD 1", "kraken PF_XBTUSD 1"}));
  EXPECT_EQ(log_count(), 0u);  // latest_bar logs nothing
}
