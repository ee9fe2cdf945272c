// tasty_history against the fake broker and the fake DXLink server: windows, answers in
// ascending time and the failures that must not pass for an empty history.
#include "fakes/run.hpp"
#include "fakes/tls_certs.hpp"
#include "stream_fixture.hpp"
#include "tasty_stream/stream.hpp"

namespace {

using namespace streamtest;
namespace ts = lode::tasty_stream;

class History : public StreamTest {
 protected:
  lode::Result<Json> call(const Json& args) { return oauthtest::call(&events, "tasty_history", args); }
  // fromTime of the history subscription sent on connection `conn`.
  std::int64_t from_time(int conn) {
    for (const auto& t : dx.texts(conn)) {
      auto j = ts::Json::parse(t, nullptr, false);
      if (j.is_object() && j.value("type", "") == "FEED_SUBSCRIPTION") {
        EXPECT_EQ(j["channel"], 5);
        EXPECT_EQ(j["add"].size(), 1u);
        return j["add"][0]["fromTime"];
      }
    }
    ADD_FAILURE() << "no subscription on connection " << conn;
    return 0;
  }
  static void expect_ascending(const Json& bars) {
    for (std::size_t i = 1; i < bars.size(); ++i)
      ASSERT_LT(bars[i - 1]["time"].get<std::int64_t>(), bars[i]["time"].get<std::int64_t>()) << i;
  }
};

TEST_F(History, WindowsAndAnswersInAscendingTime) {
  // Each call ends on the fake's close after its burst, never on a silence, and no limit
  // here can run out on a slow machine (a year of candles under a sanitizer).
  ts::Timings t = ts::timings();
  t.history_deadline = t.history_wait = t.history_quiet = std::chrono::minutes(10);
  ts::testing::set_timings(t);
  dx.close_after_burst();
  const struct {
    Json args;
    std::int64_t hours;  // the window asked for
  } cases[] = {
      {Json{{"symbol", "stock:AAPL"}, {"hours", 2}}, 2},
      {Json{{"symbol", "ES.v.0"}}, 24},
      {Json{{"symbol", "tt:BTC/USD"}, {"hours", 72}}, 72},
      {Json{{"symbol", "stock:AAPL"}, {"hours", 0}}, 1},
      {Json{{"symbol", "stock:AAPL"}, {"hours", -5}}, 1},
      {Json{{"symbol", "stock:AAPL"}, {"hours", 1'000'000'000'000'000}}, 8760},
  };
  int conn = 0;
  for (const auto& c : cases) {
    const std::int64_t before = lode::clock::unix_seconds();
    auto r = call(c.args);
    const std::int64_t after = lode::clock::unix_seconds();
    ASSERT_TRUE(r) << c.args.dump() << ": " << r.message();
    const std::int64_t from = from_time(conn++);
    EXPECT_GE(from, (before - c.hours * 3600) * 1000) << c.args.dump();
    EXPECT_LE(from, (after - c.hours * 3600) * 1000) << c.args.dump();
    expect_ascending(*r);
    if (c.hours <= 72) {
      // One bar per minute of the window, give or take the minute in progress and the
      // minutes the call itself took.
      const double slack = 2.0 + static_cast<double>(after - before) / 60.0;
      EXPECT_NEAR(static_cast<double>(r->size()), static_cast<double>(c.hours * 60), slack) << c.args.dump();
    }
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(r->front().size(), 6u);  // the Candle record: time, open, high, low, close, volume
  }
  const auto texts = dx.texts(0);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[2], ts::msg(ts::channel_request_msg(5)));
  EXPECT_EQ(texts[3], ts::msg(ts::history_feed_setup_msg()));
  for (const auto& t : texts) EXPECT_EQ(t.find("KEEPALIVE"), std::string::npos);  // history sends none
  EXPECT_NE(logs.all().find("history stock:AAPL: "), std::string::npos);
  EXPECT_NE(logs.all().find("bars (2h window)"), std::string::npos);
  EXPECT_NE(logs.all().find("bars (8760h window)"), std::string::npos);  // the window asked for, clamped
}

TEST_F(History, FailuresAreErrorsNotEmptyHistories) {
  auto unknown = call(Json{{"symbol", "tt:DOGE/XYZ"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.message(), "unknown tastytrade crypto DOGE/XYZ");
  EXPECT_NE(logs.all().find("tasty_history tt:DOGE/XYZ: unknown tastytrade crypto DOGE/XYZ"), std::string::npos);

  dx.fail_feed_setup("bad feed setup");
  auto error = call(Json{{"symbol", "stock:AAPL"}});
  ASSERT_FALSE(error);
  EXPECT_EQ(error.message(), "dxlink: bad feed setup");
  dx.fail_feed_setup(std::nullopt);

  const std::size_t tokens = token_requests();
  dx.refuse_auth();
  auto refused = call(Json{{"symbol", "stock:AAPL"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "not authorized within 12s");
  dx.refuse_auth(false);
  // The refused token was dropped: the next call asks for a new one and succeeds.
  auto again = call(Json{{"symbol", "stock:AAPL"}, {"hours", 1}});
  ASSERT_TRUE(again) << again.message();
  EXPECT_FALSE(again->empty());
  EXPECT_EQ(token_requests(), tokens + 1);

  oauthtest::clear_slots("tastytrade");
  lode::tastytrade::testing::clear_caches();
  auto signed_out = call(Json{{"symbol", "stock:AAPL"}});
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.message(), "tastytrade is not connected");
}

TEST_F(History, AuthorisedWithoutFeedConfigAnswersEmptyAtTheDeadline) {
  dx.hold_feed_config();
  const auto started = std::chrono::steady_clock::now();
  auto r = call(Json{{"symbol", "stock:AAPL"}});
  ASSERT_TRUE(r) << r.message();
  EXPECT_TRUE(r->empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  EXPECT_NE(logs.all().find("history stock:AAPL: 0 bars (24h window)"), std::string::npos);
}

TEST_F(History, DxlinkUrlMustBeWssAwayFromThisMachine) {
  broker.quote_token([] { return std::pair<std::string, std::string>{"t", "ws://example.com/dxlink"}; });
  auto r = call(Json{{"symbol", "stock:AAPL"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "insecure dxlink-url in the response");
}

TEST_F(History, OverWssWithATrustedCertificate) {
  fakes::DxlinkFake secure(fakes::issue_cert());
  broker.quote_token([&] { return std::pair{secure.token(), secure.url()}; });
  ASSERT_EQ(secure.url().rfind("wss://", 0), 0u);
  auto r = call(Json{{"symbol", "stock:AAPL"}, {"hours", 1}});
  ASSERT_TRUE(r) << r.message();
  EXPECT_NEAR(static_cast<double>(r->size()), 60.0, 2.0);
  broker.quote_token([this] { return std::pair{dx.token(), dx.url()}; });
}

}  // namespace
