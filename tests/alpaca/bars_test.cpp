// Alpaca market data: the quote snapshot and one-minute bars.
#include "alpaca/bars.hpp"

#include <gtest/gtest.h>

#include "alpaca/fixture.hpp"

namespace {

using namespace alpacatest;
namespace ap = lode::alpaca;

TEST(AlpacaQuote, FromTheSnapshot) {
  struct Case {
    const char* what;
    const char* body;
    double last, bid, ask, change, change_pct;
  };
  // The rows fix where each number comes from. In "full" the last price is the trade's 187.5, but
  // the change is taken between the two daily closes: 188 - 185 = 3, not 187.5 - 185 = 2.5. The
  // percentage divides by the previous close, 3 / 185 * 100, about 1.62. A trade price of 0 counts
  // as no trade, so the day's close of 188 stands in. With a previous close missing or 0, change
  // and percentage both stay 0, which also avoids a division by zero.
  const Case cases[] = {
      {"full",
       R"({"latestTrade":{"p":187.5},"latestQuote":{"bp":187.4,"ap":187.6},"dailyBar":{"c":188},"prevDailyBar":{"c":185}})",
       187.5, 187.4, 187.6, 3, 3.0 / 185 * 100},
      {"no trade: today's close", R"({"dailyBar":{"c":188},"prevDailyBar":{"c":185}})", 188, 0, 0, 3, 3.0 / 185 * 100},
      {"trade at 0", R"({"latestTrade":{"p":0},"dailyBar":{"c":188}})", 188, 0, 0, 0, 0},
      {"nothing", R"({})", 0, 0, 0, 0, 0},
      {"nulls are none", R"({"latestTrade":null,"latestQuote":null,"dailyBar":null,"prevDailyBar":null})", 0, 0, 0, 0,
       0},
      {"previous close 0", R"({"dailyBar":{"c":188},"prevDailyBar":{"c":0}})", 188, 0, 0, 0, 0},
      // Before today's first bar: no change rather than a fall of the whole close.
      {"no daily bar yet", R"({"latestTrade":{"p":190},"prevDailyBar":{"c":185}})", 190, 0, 0, 0, 0},
      {"quote without sides", R"({"latestQuote":{}})", 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto q = ap::read_snapshot("AAPL", c.body);
    ASSERT_TRUE(q.ok()) << q.message();
    // The symbol comes from the argument, since none of these bodies carries one.
    EXPECT_EQ(q->symbol, "AAPL");
    EXPECT_DOUBLE_EQ(q->last, c.last);
    EXPECT_DOUBLE_EQ(q->bid, c.bid);
    EXPECT_DOUBLE_EQ(q->ask, c.ask);
    EXPECT_DOUBLE_EQ(q->change, c.change);
    EXPECT_DOUBLE_EQ(q->change_pct, c.change_pct);
  }
  // A missing or null section reads as zeros, but a wrong shape fails the whole body: a price
  // given as text, an array where an object belongs, a repeated key, or text after the end. The
  // message is the same for all of them.
  for (const char* bad : {R"({"latestTrade":{"p":"187.5"}})", R"({"dailyBar":[188]})", R"([])",
                          R"({"dailyBar":{"c":1},"dailyBar":{"c":2}})", R"({} x)"})
    EXPECT_EQ(ap::read_snapshot("AAPL", bad).message(), "error decoding response body") << bad;
}

TEST(AlpacaBars, DecodeAndTimes) {
  // The first two bars name the same second in different ways: 09:30:00.9 at -05:00 is 14:30:00.9
  // UTC, and the fraction is dropped, so both become 1704205800. Both are kept, because equal
  // times are not merged.
  auto two = ap::parse_bars(R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":1,"h":2,"l":0.5,"c":1.5},)"
                            R"({"t":"2024-01-02T09:30:00.9-05:00","o":1,"h":2,"l":0.5,"c":1.5,"v":7},)"
                            R"({"t":"yesterday","o":1,"h":1,"l":1,"c":1}],"next_page_token":"abc"})");
  ASSERT_TRUE(two.ok()) << two.message();
  ASSERT_EQ(two->size(), 2u);  // the unreadable time is dropped
  // This bar has no "v", so its volume reads as 0.
  EXPECT_EQ((*two)[0], (ap::Candle{1704205800, 1, 2, 0.5, 1.5, 0}));
  EXPECT_EQ((*two)[1], (ap::Candle{1704205800, 1, 2, 0.5, 1.5, 7}));
  // A body without "bars" means no bars and is not an error, while "bars":null below is refused.
  EXPECT_TRUE(ap::parse_bars(R"({"symbol":"AAPL"})")->empty());
  EXPECT_TRUE(ap::parse_bars(R"({"bars":[]})")->empty());
  // One bar lacking its time or open price, or with a price as text, fails the whole list, unlike
  // an unreadable time string, which drops only that bar. A volume may be left out but may not be
  // null.
  for (const char* bad :
       {R"({"bars":null})", R"({"bars":{}})", R"({"bars":[{"t":"2024-01-02T14:30:00Z","h":2,"l":0.5,"c":1.5}]})",
        R"({"bars":[{"o":1,"h":2,"l":0.5,"c":1.5}]})",
        R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":"1","h":2,"l":0.5,"c":1.5}]})",
        R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":1,"h":2,"l":0.5,"c":1.5,"v":null}]})", R"({"bars":[]} [])",
        R"({"bars":[],"bars":[]})", "[]"})
    EXPECT_EQ(ap::parse_bars(bad).message(), "error decoding response body") << bad;
}

class AlpacaData : public AlpacaTest {};

TEST_F(AlpacaData, HistoryStartsSevenDaysBackInUtc) {
  // The clock stands at 00:30 UTC on 12 December, so seven days back is the 5th. A date taken in a
  // zone west of UTC would still be the 11th and would give the 4th.
  lode::clock::testing::set_wall([] {
    return lode::UtcTime(std::chrono::sys_days(std::chrono::year{2026} / 12 / 12) + std::chrono::minutes(30));
  });
  EXPECT_EQ(ap::history_start(), "2026-12-05");
  use(std::nullopt, kLive, false);
  auto b = fakes::run(ap::bars("AAPL"));
  ASSERT_TRUE(b.ok()) << b.message();
  ASSERT_EQ(b->size(), 3u);
  // Bars come oldest first: the third is 120 seconds after the first, two one-minute steps.
  EXPECT_EQ((*b)[0].time, 1709735400);
  EXPECT_EQ((*b)[2].time, 1709735520);
  EXPECT_EQ(calls().back().server + " " + calls().back().target,
            "data /v2/stocks/AAPL/bars?timeframe=1Min&start=2026-12-05&limit=10000&feed=iex&sort=asc");
  EXPECT_TRUE(calls().back().auth_ok);  // the live pair on the one data host
}

TEST_F(AlpacaData, LatestBar) {
  use(kPaper, std::nullopt, true);
  auto l = fakes::run(ap::latest_bar("AAPL"));
  ASSERT_TRUE(l.ok()) << l.message();
  EXPECT_EQ(l->time, 1709735520);
  // Newest first with a limit of 1 makes the single returned bar the latest one, whereas the
  // history request sorts ascending.
  EXPECT_EQ(calls().back().target, "/v2/stocks/AAPL/bars?timeframe=1Min&limit=1&feed=iex&sort=desc");
  fake.answer("GET", "/v2/stocks/EMPTY/bars", fakes::Resp::json({{"bars", Json::array()}}));
  EXPECT_EQ(fakes::run(ap::latest_bar("EMPTY")).message(), "no recent bar");
  // An unreadable time is an error here, while parse_bars drops such a bar: with just one bar
  // asked for, dropping it would hide the cause behind "no recent bar".
  fake.answer("GET", "/v2/stocks/ODD/bars",
              fakes::Resp::json({{"bars", {{{"t", "soon"}, {"o", 1}, {"h", 1}, {"l", 1}, {"c", 1}}}}}));
  EXPECT_EQ(fakes::run(ap::latest_bar("ODD")).message(), "invalid RFC 3339 time 'soon'");
  EXPECT_EQ(fakes::run(ap::latest_bar("NOPE")).message(), "not found");
}

TEST_F(AlpacaData, QuoteCommand) {
  use(kPaper, std::nullopt, true);
  // The dump is compared as text, so the order of the keys and the form of the numbers (3.0, not
  // 3) are part of what the interface receives.
  EXPECT_EQ(command("alpaca_quote", {"AAPL"})->dump(),
            R"({"symbol":"AAPL","last":187.5,"bid":187.4,"ask":187.6,"change":3.0,"change_pct":1.6216216216216217})");
  EXPECT_EQ(command("alpaca_quote", {"PRE"})->dump(),
            R"({"symbol":"PRE","last":190.0,"bid":0.0,"ask":0.0,"change":0.0,"change_pct":0.0})");
  (void)command("alpaca_quote", {"X/../v2/account"});
  // The slashes must go out as %2F so that the symbol remains one path segment; sent raw, the dots
  // could lead the request to another path on the server.
  EXPECT_EQ(calls().back().target, "/v2/stocks/X%2F..%2Fv2%2Faccount/snapshot?feed=iex");
  EXPECT_EQ(calls().back().server, "data");
  // Port 1 on the local machine stands for a server that cannot be reached. TearDown resets the
  // endpoints, so later tests get their own again.
  lode::net::endpoints().set(ap::endpoints::kData, "http://127.0.0.1:1");
  auto down = command("alpaca_quote", {"AAPL"});
  ASSERT_FALSE(down.ok());
  EXPECT_FALSE(down.message().empty());
}

}  // namespace
