// Kraken as a chart history source: the candle window by days, the strict candle answer,
// the daily rows, and both requests against the fake Kraken services.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "fakes/http_server.hpp"
#include "fakes/kraken_fake.hpp"
#include "fakes/run.hpp"
#include "kraken/candles.hpp"
#include "net/endpoints.hpp"

namespace {

namespace kr = lode::kraken;
using kr::Candle;

constexpr std::int64_t kNowMs = 1'714'600'000'000;  // 2024-05-01 21:46:40 UTC

// Endpoints and clock are process-wide settings, so what SetUp or a test changes has to be undone
// in TearDown. The fake is a member and thus new for each test, which keeps its list of calls
// separate.
class KrakenCandles : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::net::endpoints().set("kraken.futures_live", fake.live_url());
    lode::net::endpoints().set("kraken.spot", fake.spot_url());
  }
  void TearDown() override {
    lode::net::endpoints().set("kraken.futures_live", "");
    lode::net::endpoints().set("kraken.spot", "");
    lode::clock::testing::reset();
  }
  // Called only by the test that compares exact request times. The other tests of this fixture run
  // on the ordinary clock.
  static void fix_clock() {
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::milliseconds(kNowMs)); });
  }
  fakes::KrakenFake fake;
};

// No day count and counts of two or more ask for 1900 minutes, while 0 and 1 both ask for 1440, a
// full day. With the fixed clock the longer window starts at 1714600000 - 114000 = 1714486000 and
// the shorter one at 1714513600.
TEST_F(KrakenCandles, WindowByDays) {
  fix_clock();
  // The clock gives milliseconds, but the request carries seconds.
  const std::int64_t now = kNowMs / 1000;
  const std::pair<std::optional<std::uint32_t>, std::int64_t> rows[] = {
      {std::nullopt, 1900}, {0u, 1440}, {1u, 1440}, {2u, 1900}, {7u, 1900}};
  for (auto [days, minutes] : rows) {
    auto c = fakes::run(kr::candles("PF_ETHUSD", days));
    ASSERT_TRUE(c.ok()) << c.message();
    // An empty candle list is a success with no bars, not an error, so a caller has to handle
    // both.
    EXPECT_TRUE(c->empty());
    // The loop sends one request per row, so the newest call belongs to the current row.
    const auto call = fake.calls().back();
    EXPECT_EQ(call.env, "live");
    EXPECT_EQ(call.target, "/api/charts/v1/trade/PF_ETHUSD/1m?from=" + std::to_string(now - minutes * 60) +
                               "&to=" + std::to_string(now))
        << (days ? std::to_string(*days) : "none");
  }
}

// The clock is not fixed here, yet candles from 2024 are expected. So candles() hands on what the
// service sent and does not drop bars outside the window it asked for.
TEST_F(KrakenCandles, ThreeCandlesFromTheFake) {
  auto c = fakes::run(kr::candles("PF_XBTUSD", std::nullopt));
  ASSERT_TRUE(c.ok()) << c.message();
  ASSERT_EQ(c->size(), 3u);
  // The fields are time, open, high, low, close and volume. Times arrive in milliseconds and are
  // stored in seconds.
  EXPECT_EQ((*c)[0], (Candle{1714564800, 65000.5, 65010, 64990, 65005.5, 12.5}));
  EXPECT_EQ((*c)[1].time, 1714564860);
  EXPECT_EQ((*c)[2].time, 1714564920);
  EXPECT_EQ((*c)[2].volume, 0);  // sent as the number 0

  auto bad = fakes::run(kr::candles("PF_BADUSD", 1u));
  ASSERT_FALSE(bad.ok());
  // A result of 0 from rfind with start 0 means that the message begins with this text. What
  // follows may vary with the fault, so only the start is fixed.
  EXPECT_EQ(bad.message().rfind("error decoding response body", 0), 0u) << bad.message();
}

// This reader is strict: one bad field in one candle fails the entire answer. The daily rows
// further down are treated the other way and skipped one by one.
TEST(KrakenCandleAnswer, DecodingTable) {
  // The arguments are pasted in as raw JSON, so the quotes inside them matter: "\"1\"" sends the
  // text "1", while "1" would send a number.
  auto candle = [](const std::string& time, const std::string& open, const std::string& volume = "\"1\"") {
    return R"({"candles":[{"time":)" + time + R"(,"open":)" + open +
           R"(,"high":"2","low":"0.5","close":"1.5","volume":)" + volume + "}]}";
  };
  struct Row {
    std::string body;
    std::optional<Candle> want;  // nothing: the whole answer fails
  };
  // The time has to be an integer that fits 64 bits: 1714564860000.0 fails for its form and
  // 9223372036854775808 for being one too large. Prices must be text, and text that is no number
  // reads as 0 instead of failing. A missing field fails the answer, and so does a key that the
  // reader uses and finds twice.
  const Row rows[] = {
      {candle("1714564860000", "\"1\""), Candle{1714564860, 1, 2, 0.5, 1.5, 1}},
      {candle("1714564860999", "\"1\""), Candle{1714564860, 1, 2, 0.5, 1.5, 1}},
      {candle("-1500", "\"1\""), Candle{-1, 1, 2, 0.5, 1.5, 1}},  // truncated toward zero
      {candle("1714564860000", "\"abc\""), Candle{1714564860, 0, 2, 0.5, 1.5, 1}},
      {candle("1714564860000", "65000.5"), std::nullopt},
      // Volume: numeric text or a number; any other type fails the answer.
      {candle("1714564860000", "\"1\"", "12.5"), Candle{1714564860, 1, 2, 0.5, 1.5, 12.5}},
      {candle("1714564860000", "\"1\"", "0"), Candle{1714564860, 1, 2, 0.5, 1.5, 0}},
      {candle("1714564860000", "\"1\"", "\"0.25\""), Candle{1714564860, 1, 2, 0.5, 1.5, 0.25}},
      {candle("1714564860000", "\"1\"", "true"), std::nullopt},
      {candle("1714564860000", "\"1\"", "null"), std::nullopt},
      {candle("1714564860000", "\"1\"", "[1]"), std::nullopt},
      {candle("1714564860000", "\"1\"", "{}"), std::nullopt},
      {candle("\"1714564860000\"", "\"1\""), std::nullopt},
      {candle("1714564860000.0", "\"1\""), std::nullopt},
      {candle("1714564860000.5", "\"1\""), std::nullopt},
      {candle("9223372036854775808", "\"1\""), std::nullopt},
      {candle("null", "\"1\""), std::nullopt},
      {R"({"candles":[{"time":1714564860000,"open":"1","high":"2","low":"0.5","close":"1.5"}]})", std::nullopt},
      {R"({"candles":[{"open":"1","high":"2","low":"0.5","close":"1.5","volume":"1"}]})", std::nullopt},
      {R"({"more_candles":false})", std::nullopt},
      {R"({"candles":{}})", std::nullopt},
      {R"({"candles":[5]})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(<html>)", std::nullopt},
      {R"({"candles":[],"candles":[]})", std::nullopt},
      {R"({"candles":[{"time":1,"time":2,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"1"}]})",
       std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = kr::parse_candles(r.body);
    if (r.want) {
      ASSERT_TRUE(got.ok()) << r.body << ": " << got.message();
      // Checked with ASSERT because front() on an empty list would be undefined behaviour.
      ASSERT_EQ(got->size(), 1u) << r.body;
      EXPECT_EQ(got->front(), *r.want) << r.body;
    } else {
      ASSERT_FALSE(got.ok()) << r.body;
      EXPECT_EQ(got.message().rfind("error decoding response body", 0), 0u) << got.message();
    }
  }
  // A repeated key the reader does not use is no fault.
  auto extra = kr::parse_candles(
      R"({"x":1,"x":2,"candles":[{"n":1,"n":2,"time":0,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"1"}]})");
  ASSERT_TRUE(extra.ok()) << extra.message();
  EXPECT_EQ(extra->size(), 1u);
  // An empty "candles" list is valid. Only a missing list, or one of another type, fails the
  // answer.
  auto empty = kr::parse_candles(R"({"candles":[],"more_candles":false})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The status is looked at before the body, so a 503 or 404 is reported by its code and standard
// phrase and the body text is not quoted. Only a 200 gets as far as decoding.
TEST(KrakenCandleAnswer, StatusTexts) {
  fakes::HttpServer s;
  s.on("GET", "/api/charts/v1/trade/PF_XBTUSD/1m", [](const fakes::Req&) { return fakes::Resp::text("down", 503); });
  // 599 has no standard phrase, which brings out the substitute text in the message.
  s.on("GET", "/api/charts/v1/trade/PF_ODDUSD/1m", [](const fakes::Req&) { return fakes::Resp::text("?", 599); });
  // One route serves both daily cases: XBTUSD gets a 200 that is not JSON, any other pair a 404.
  s.on("GET", "/0/public/OHLC", [](const fakes::Req& r) {
    if (r.param("pair") == "XBTUSD") return fakes::Resp::text("not json", 200);
    return fakes::Resp::text("gone", 404);
  });
  lode::net::endpoints().set("kraken.futures_live", s.url());
  lode::net::endpoints().set("kraken.spot", s.url());
  EXPECT_EQ(fakes::run(kr::candles("PF_XBTUSD", 1u)).message(), "Kraken charts returned 503 Service Unavailable");
  EXPECT_EQ(fakes::run(kr::candles("PF_ODDUSD", 1u)).message(), "Kraken charts returned 599 <unknown status code>");
  EXPECT_EQ(fakes::run(kr::daily("ETHUSD")).message(), "Kraken OHLC returned 404 Not Found");
  EXPECT_EQ(fakes::run(kr::daily("XBTUSD")).message().rfind("error decoding response body", 0), 0u);
  // The server is local to this test and ends with it, but the endpoint table lives on and must
  // not keep its address.
  lode::net::endpoints().set("kraken.futures_live", "");
  lode::net::endpoints().set("kraken.spot", "");
}

// The rules differ by column. The time must be an integer and lie before today, and the close must
// be text with a value above zero, or the row is skipped. Open, high and volume of the wrong kind
// merely become 0.
TEST(KrakenDailyRows, FilteringTable) {
  const std::int64_t now = 1'714'600'000'000;  // today begins at 1714521600
  struct Row {
    const char* row;
    std::optional<Candle> want;  // nothing: the row is skipped
  };
  // The columns are time, open, high, low, close, one value that is not used (1.2), volume and a
  // count. Five elements are enough for a bar, and without the seventh the volume is 0. In the
  // last row 2 and 9.5 are numbers where text is expected, and "x" is no number, so all three read
  // as 0.
  const Row rows[] = {
      {R"([1714435200,"1","2","0.5","1.5","1.2","9.5",3])", Candle{1714435200, 1, 2, 0.5, 1.5, 9.5}},
      {R"([1714521600,"1","2","0.5","1.5","1.2","9.5",3])", std::nullopt},  // today, unfinished
      {R"([1714435200,"1","2","0.5","0.0","1.2","9.5",3])", std::nullopt},  // close "0.0"
      {R"([1714435200,"1","2","0.5","-3","1.2","9.5",3])", std::nullopt},
      {R"([1714435200,"1","2","0.5","1.5","1.2"])", Candle{1714435200, 1, 2, 0.5, 1.5, 0}},  // 6 elements
      {R"([1714435200,"1","2","0.5","1.5"])", Candle{1714435200, 1, 2, 0.5, 1.5, 0}},
      {R"([1714435200,"1","2","0.5"])", std::nullopt},
      {R"([1714435200.0,"1","2","0.5","1.5","1.2","9.5",3])", std::nullopt},
      {R"(["1714435200","1","2","0.5","1.5","1.2","9.5",3])", std::nullopt},
      {R"([9223372036854775808,"1","2","0.5","1.5","1.2","9.5",3])", std::nullopt},
      {R"([-86400,"1","2","0.5","1.5","1.2","9.5",3])", Candle{-86400, 1, 2, 0.5, 1.5, 9.5}},
      {R"([1714435200,"1","2","0.5",1.5,"1.2","9.5",3])", std::nullopt},  // close not text
      {R"([1714435200,2,"x","0.5","1.5","1.2",9.5,3])", Candle{1714435200, 0, 0, 0.5, 1.5, 0}},
  };
  for (const auto& r : rows) {
    const std::string body = std::string(R"({"error":[],"result":{"XXBTZUSD":[)") + r.row + R"(],"last":1}})";
    auto bars = kr::parse_daily(body, now);
    // A skipped row still leaves the answer a success, so a caller sees a shorter list and no
    // error.
    ASSERT_TRUE(bars.ok()) << r.row << ": " << bars.message();
    if (r.want) {
      ASSERT_EQ(bars->size(), 1u) << r.row;
      EXPECT_EQ(bars->front(), *r.want) << r.row;
    } else {
      EXPECT_TRUE(bars->empty()) << r.row;
    }
  }
}

// The errors are judged before the result: an answer that has an error text and no result reports
// the error, not "no result".
TEST(KrakenDailyRows, AnswerTable) {
  const std::int64_t now = 1'714'600'000'000;
  // "last" stands beside the list of rows and is no list of bars. It is passed over even when it
  // holds an array, as the row with [1,2] shows.
  const std::string good = R"("result":{"last":1,"XXBTZUSD":[[1714435200,"1","2","0.5","1.5","1","2",3]]})";
  // The first element of "error" that is text decides, and numbers before it are passed over. In
  // [5,"","EGeneral:Busy"] that is the empty text, so the answer counts as good, while
  // [7,"EQuery:Unknown asset pair"] fails. An "error" that is not an array is ignored.
  const std::pair<std::string, std::string> rows[] = {
      // body, error text ("" for one bar)
      {R"({"error":[],)" + good + "}", ""},
      {R"({"error":[""],)" + good + "}", ""},
      {R"({"error":[5],)" + good + "}", ""},
      {R"({"error":[5,"","EGeneral:Busy"],)" + good + "}", ""},  // only the first text counts
      {R"({"error":"EGeneral:Busy",)" + good + "}", ""},
      {R"({"error":[7,"EQuery:Unknown asset pair"],)" + good + "}", "Kraken OHLC: EQuery:Unknown asset pair"},
      {R"({"error":["EQuery:Unknown asset pair"]})", "Kraken OHLC: EQuery:Unknown asset pair"},
      {R"({"error":[]})", "Kraken OHLC: no result"},
      {R"({"error":[],"result":[]})", "Kraken OHLC: no result"},
      {R"({"error":[],"result":{}})", "Kraken OHLC: no candles"},
      {R"({"error":[],"result":{"last":[1,2]}})", "Kraken OHLC: no candles"},
      {R"({"error":[],"result":{"A":5,"last":1}})", "Kraken OHLC: no candles"},
  };
  for (const auto& [body, want] : rows) {
    auto bars = kr::parse_daily(body, now);
    if (want.empty()) {
      ASSERT_TRUE(bars.ok()) << body << ": " << bars.message();
      EXPECT_EQ(bars->size(), 1u) << body;
    } else {
      EXPECT_EQ(bars.message(), want) << body;
    }
  }
  // The first list by key order holds the rows, whatever order the answer wrote them in.
  auto two =
      kr::parse_daily(R"({"result":{"B":[[1714435200,"1","1","1","9"]],"A":[[1714435200,"1","1","1","4"]]}})", now);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 1u);
  // The close of 4 comes from "A", although "B" was written first with 9. These rows have only
  // five elements, the shortest form that is accepted.
  EXPECT_EQ(two->front().close, 4);
}

TEST_F(KrakenCandles, DailyBarsLeaveTodayOut) {
  auto bars = fakes::run(kr::daily("XBTUSD"));
  ASSERT_TRUE(bars.ok()) << bars.message();
  // The integer division drops the time of day, which gives midnight UTC. A bar that starts then
  // is still growing, so the newest one expected is a day earlier.
  const std::int64_t today = lode::clock::unix_seconds() / 86400 * 86400;
  ASSERT_EQ(bars->size(), 2u);
  EXPECT_EQ((*bars)[0].time, today - 2 * 86400);
  EXPECT_EQ((*bars)[1].time, today - 86400);
  EXPECT_EQ((*bars)[1].close, 65000.5);
  EXPECT_EQ((*bars)[1].volume, 1234.5);
  const auto call = fake.calls().back();
  EXPECT_EQ(call.env, "spot");
  // The interval is in minutes: 1440 make one daily bar.
  EXPECT_EQ(call.target, "/0/public/OHLC?pair=XBTUSD&interval=1440");
}

}  // namespace
