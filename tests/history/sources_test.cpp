// The Kraken, Alpaca and Rithmic history sources as the chart commands call them.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "alpaca/bars.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "kraken/candles.hpp"
#include "rithmic/history.hpp"

namespace kr = lode::kraken;
namespace ap = lode::alpaca;

// For tt symbols BTC becomes XBT, a missing quote becomes USD, and a part after a second slash is
// dropped, so SOL/EUR/X gives SOLEUR. Kraken symbols need the PF_ prefix, a base and a USD quote:
// PF_USD has no base and gives nothing. A null second entry means no pair is expected.
TEST(KrakenSource, PairOfSymbolTable) {
  const std::pair<const char*, const char*> rows[] = {{"tt:BTC/USD", "XBTUSD"},       {"tt:ETH", "ETHUSD"},
                                                      {"tt:SOL/EUR/X", "SOLEUR"},     {"tt:/USD", nullptr},
                                                      {"kraken:PF_XBTUSD", "XBTUSD"}, {"kraken:PF_USD", nullptr},
                                                      {"kraken:PF_ETHEUR", nullptr},  {"kraken:FI_XBTUSD", nullptr},
                                                      {"stock:AAPL", nullptr},        {"ES.v.0", nullptr}};
  for (auto [sym, want] : rows) {
    auto p = kr::ohlc_pair_of(sym);
    if (want) {
      ASSERT_TRUE(p) << sym;
      EXPECT_EQ(*p, want);
    } else {
      EXPECT_FALSE(p) << sym;
    }
  }
}

TEST(KrakenSource, DailyRowsTable) {
  // Given in milliseconds, while the rows carry seconds. The row at 1709683200 is today's
  // unfinished day and is left out.
  const std::int64_t now = 1'709'737'200'000;  // 2024-03-06 15:00 UTC; today starts at 1709683200
  auto body = R"({"error":[],"result":{"last":1709596800,"XXBTZUSD":[
      [1709510400,"60000.0","61000.0","59000.0","60500.5","60400.0","123.4",1000],
      [1709596800,"60500.5","62000.0","60000.0","0","61000.0","10",10],
      [1709596800.5,"1","1","1","1"],
      [1709596800,"1","1","1",2],
      [1709596800,"x","1","1","5"],
      [1709683200,"61000","62000","60000","61500","61000","5",5]]}})";
  // Two of the six rows come back. Missing are the row with a close of "0", the one with a
  // fractional time, the one whose close is a bare number instead of a string, and today's.
  auto bars = kr::parse_daily(body, now);
  ASSERT_TRUE(bars.ok()) << bars.message();
  ASSERT_EQ(bars->size(), 2u);
  // The volume is the seventh element, 123.4; the sixth, 60400.0, is not used.
  EXPECT_EQ((*bars)[0], (kr::Candle{1709510400, 60000, 61000, 59000, 60500.5, 123.4}));
  EXPECT_EQ((*bars)[1], (kr::Candle{1709596800, 0, 1, 1, 5, 0}));  // open unreadable, no volume element

  // A reported error is told before the missing result is noticed. In the last case "last" is the
  // only entry in the result and does not count as candles.
  EXPECT_EQ(kr::parse_daily(R"({"error":["EQuery:Unknown asset pair"]})", now).message(),
            "Kraken OHLC: EQuery:Unknown asset pair");
  EXPECT_EQ(kr::parse_daily(R"({"error":[]})", now).message(), "Kraken OHLC: no result");
  EXPECT_EQ(kr::parse_daily(R"({"result":{"last":1}})", now).message(), "Kraken OHLC: no candles");
}

TEST(KrakenSource, RequestsAgainstAFake) {
  fakes::HttpServer s;
  // The fake sends milliseconds and prices as strings; the candle expected below has seconds and
  // numbers.
  s.on("GET", "/api/charts/v1/trade/PF_XBTUSD/1m", [](const fakes::Req&) {
    return fakes::Resp::json(
        {{"candles",
          {{{"time", 1709737140000}, {"open", "1"}, {"high", "2"}, {"low", "0.5"}, {"close", "1.5"}, {"volume", "3"}}}},
         {"more_candles", false}});
  });
  s.on("GET", "/0/public/OHLC", [](const fakes::Req&) { return fakes::Resp::text("busy", 503); });
  // Both Kraken services point at the same fake, which tells them apart by path.
  lode::net::endpoints().set("kraken.futures_live", s.url());
  lode::net::endpoints().set("kraken.spot", s.url());
  lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::milliseconds(1'709'737'200'000)); });
  auto c = fakes::run(kr::candles("PF_XBTUSD", 1u));
  ASSERT_TRUE(c.ok()) << c.message();
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ(c->front(), (kr::Candle{1709737140, 1, 2, 0.5, 1.5, 3}));
  // One day back from the fixed clock: 1709737200 - 86400 = 1709650800.
  EXPECT_EQ(s.last().query, "from=1709650800&to=1709737200");
  (void)fakes::run(kr::candles("PF_XBTUSD", std::nullopt));
  EXPECT_EQ(s.last().query, "from=1709623200&to=1709737200");  // 1,900 minutes
  // The message is built from the status; the body "busy" does not appear in it.
  EXPECT_EQ(fakes::run(kr::daily("XBTUSD")).message(), "Kraken OHLC returned 503 Service Unavailable");
  EXPECT_EQ(s.last().query, "pair=XBTUSD&interval=1440");
  // Endpoints and clock are shared by the whole process, and this server's address ends with the
  // test, so both are put back for the tests that follow.
  lode::net::endpoints().set("kraken.futures_live", "");
  lode::net::endpoints().set("kraken.spot", "");
  lode::clock::testing::reset();
}

TEST(AlpacaSource, NotConnectedUntilAPairIsStored) {
  ap::testing::set_store(std::nullopt);
  EXPECT_FALSE(ap::is_connected());
  EXPECT_EQ(fakes::run(ap::bars("AAPL")).message(), "No Alpaca account connected.");
  EXPECT_EQ(fakes::run(ap::latest_bar("AAPL")).message(), "No Alpaca account connected.");
}

TEST(AlpacaSource, BarsWithKeysInSensitiveHeaders) {
  fakes::HttpServer s;
  s.on("GET", "/v2/stocks/AAPL/bars", [](const fakes::Req& r) {
    // Only latest_bar asks for descending order, so this branch answers it and the other one
    // answers bars.
    if (r.param("sort") == "desc")
      return fakes::Resp::json(
          {{"bars", {{{"t", "2024-03-06T09:30:00-05:00"}, {"o", 1}, {"h", 2}, {"l", 0.5}, {"c", 1.5}, {"v", 9}}}}});
    return fakes::Resp::json({{"bars",
                               {{{"t", "2024-03-06T14:30:00Z"}, {"o", 1}, {"h", 2}, {"l", 0.5}, {"c", 1.5}, {"v", 9}},
                                {{"t", "garbage"}, {"o", 1}, {"h", 1}, {"l", 1}, {"c", 1}, {"v", 1}}}}});
  });
  s.on("GET", "/v2/stocks/NOPE/bars", [](const fakes::Req&) {
    return fakes::Resp::json({{"message", "invalid symbol: NOPE"}}, 422);
  });
  lode::net::endpoints().set("alpaca.data", s.url());
  // Only the second slot holds a pair, and the header checks below confirm that it is the one
  // sent.
  ap::testing::set_store(ap::Store{std::nullopt, ap::KeyPair{"AKLIVE", "secret-live"}, false});
  auto b = fakes::run(ap::bars("AAPL"));
  ASSERT_TRUE(b.ok()) << b.message();
  ASSERT_EQ(b->size(), 1u);  // the bar whose time does not parse is dropped
  EXPECT_EQ(b->front().time, 1709735400);
  // last() is the most recent request, so these checks must come before the next call.
  EXPECT_EQ(s.last().header("APCA-API-KEY-ID"), "AKLIVE");
  EXPECT_EQ(s.last().header("APCA-API-SECRET-KEY"), "secret-live");
  auto l = fakes::run(ap::latest_bar("AAPL"));
  ASSERT_TRUE(l.ok()) << l.message();
  // 09:30 at -05:00 is 14:30 UTC, the same second as the bar above.
  EXPECT_EQ(l->time, 1709735400);  // the offset converted to UTC
  // The JSON message of a refusal is passed on as it is, without the status.
  EXPECT_EQ(fakes::run(ap::bars("NOPE")).message(), "invalid symbol: NOPE");

  lode::net::Response r;
  r.status = 500;
  // With no body the status is told instead.
  EXPECT_EQ(ap::ok_or_bail(r).message(), "Alpaca returned 500 Internal Server Error");
  r.body = std::string(200, 'x');
  // A body that is not JSON becomes the message itself, cut to 160 characters.
  EXPECT_EQ(ap::ok_or_bail(r).message(), std::string(160, 'x'));
  lode::net::endpoints().set("alpaca.data", "");
  ap::testing::set_store(std::nullopt);
}

// Without the private keyring this test program reaches no keychain at all (never the one
// of whoever runs it), so no login is stored here.
TEST(RithmicSource, NeedsAStoredLoginAndAGateway) {
  EXPECT_FALSE(lode::rithmic::load_creds());
  EXPECT_FALSE(lode::rithmic::is_connected());
  // Without a login both calls stop at the same message, whatever the span asked for.
  EXPECT_EQ(fakes::run(lode::rithmic::rithmic_history("ES.v.0", std::nullopt)).message(), "connect Rithmic first");
  EXPECT_EQ(fakes::run(lode::rithmic::rithmic_daily("ES.v.0", 3u)).message(), "connect Rithmic first");
  // The login is passed in here, so the call gets past that check and stops at the missing gateway
  // address.
  EXPECT_NE(fakes::run(lode::rithmic::replay_bars({"u", "p", "s"}, "ES.v.0", 10, false))
                .message()
                .find("no Rithmic gateway address is set"),
            std::string::npos);
  // A year counts as 365 * 1440 = 525'600 minutes. No value means two years, 0 is raised to one,
  // and 40 is cut to 20.
  EXPECT_EQ(lode::rithmic::daily_window_minutes(std::nullopt), 1'051'200);
  EXPECT_EQ(lode::rithmic::daily_window_minutes(0), 525'600);
  EXPECT_EQ(lode::rithmic::daily_window_minutes(40), 20 * 525'600);
}
