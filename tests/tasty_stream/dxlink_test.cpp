// The DXLink wire messages and the decoding of FEED_DATA rows into the stream's events.
#include "tasty_stream/dxlink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace lode::tasty_stream;
using lode::market::Candle;

// Pins the DXLink protocol helpers by calling them directly on JSON literals, without a
// connection: outgoing message texts, decoding of FEED_DATA, time conversion, the history window,
// the reconnect wait and the JSON text writer. Feed data arrives as a type name followed by one
// flat array of values. The field list for that type decides how many values form a row and what
// each position means, so a feed config applied to the lists changes how later data is cut.
Json parse(std::string_view s) { return Json::parse(s); }

TEST(DxlinkWire, MessagesAreCompactWithSortedMembers) {
  // Whole texts are compared, so an added, renamed or reordered member fails. Live data uses
  // channel 3 with three event types, history channel 5 with candles only. In the subscription,
  // 1700000000000 - 21600000 gives the fromTime 1699978400000.
  const struct {
    Json m;
    const char* text;
  } cases[] = {
      {setup_msg(),
       R"({"acceptKeepaliveTimeout":60,"channel":0,"keepaliveTimeout":60,"type":"SETUP","version":"0.1-DXF-JS/0.3.0"})"},
      {auth_msg("tok-1"), R"({"channel":0,"token":"tok-1","type":"AUTH"})"},
      {keepalive_msg(), R"({"channel":0,"type":"KEEPALIVE"})"},
      {channel_request_msg(3),
       R"({"channel":3,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})"},
      {channel_request_msg(5),
       R"({"channel":5,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})"},
      {channel_request_msg(7),
       R"({"channel":7,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})"},
      {live_feed_setup_msg(),
       R"({"acceptAggregationPeriod":0.1,"acceptDataFormat":"COMPACT","acceptEventFields":{)"
       R"("Candle":["eventSymbol","time","open","high","low","close","volume"],)"
       R"("Quote":["eventSymbol","bidPrice","askPrice","bidSize","askSize"],)"
       R"("Trade":["eventSymbol","time","price","size","tickDirection"]},"channel":3,"type":"FEED_SETUP"})"},
      {history_feed_setup_msg(),
       R"({"acceptAggregationPeriod":60,"acceptDataFormat":"COMPACT","acceptEventFields":{)"
       R"("Candle":["eventSymbol","time","open","high","low","close","volume"]},"channel":5,"type":"FEED_SETUP"})"},
      {feed_subscription_msg(
           3, Json::array({Json{{"type", "Trade"}, {"symbol", "AAPL"}}, Json{{"type", "Candle"},
                                                                             {"symbol", candle_symbol("AAPL")},
                                                                             {"fromTime", 1700000000000 - 21600000}}})),
       R"({"add":[{"symbol":"AAPL","type":"Trade"},{"fromTime":1699978400000,"symbol":"AAPL{=m}","type":"Candle"}],)"
       R"("channel":3,"reset":true,"type":"FEED_SUBSCRIPTION"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(msg(c.m), c.text);
}

TEST(DxlinkWire, NumfReadsNumbersAndDecimalTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  // A text counts only if all of it is a number, so "1.5x" gives 0 and not 1.5. Infinity passes
  // through, and so does an overflow such as "1e999"; callers have to reject values that are not
  // finite themselves.
  const struct {
    const char* json;
    double want;
  } cases[] = {{"1.5", 1.5},
               {"7", 7},
               {"\"2.25\"", 2.25},
               {"\"+3\"", 3},
               {"\"-4e2\"", -400},
               {"\"abc\"", 0},
               {"\"1.5x\"", 0},
               {"\"\"", 0},
               {"null", 0},
               {"true", 0},
               {"[1]", 0},
               {"\"Infinity\"", inf},
               {"\"-Infinity\"", -inf},
               {"\"inf\"", inf},
               {"\"1e999\"", inf}};
  for (const auto& c : cases) {
    const Json v = parse(c.json);
    EXPECT_EQ(numf(&v), c.want) << c.json;
  }
  const Json nan = parse("\"NaN\"");
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(numf(&nan)));
  EXPECT_EQ(numf(nullptr), 0);
}

TEST(DxlinkWire, FeedConfigReplacesOnlyNamedTypesAndDropsNonText) {
  FieldLists f = live_fields();
  // Trade loses the 5 but keeps its two names in order. Quote is not an array, so its old list
  // stays. Greeks is taken in although the live setup does not ask for it.
  apply_feed_config(f, parse(R"({"Trade":["eventSymbol",5,"price"],"Quote":"nope","Greeks":["eventSymbol"]})"));
  EXPECT_EQ(f["Trade"], (std::vector<std::string>{"eventSymbol", "price"}));
  EXPECT_EQ(f["Quote"], live_fields()["Quote"]);
  EXPECT_EQ(f["Greeks"], (std::vector<std::string>{"eventSymbol"}));
  apply_feed_config(f, parse("[1,2]"));  // not an object: nothing changes
  EXPECT_EQ(f["Candle"], live_fields()["Candle"]);
}

// Decoding adds to out without clearing it, so a test may decode several batches and check them
// together. The maps turn the feed's symbols into the application's, and a test may change them or
// the field lists before decoding.
class DxlinkDecode : public ::testing::Test {
 protected:
  // In seconds, while the feed's times are in milliseconds. It is the time given to a trade whose
  // own time is missing or zero.
  static constexpr std::int64_t kNow = 1800000000;
  FieldLists fields = live_fields();
  SymbolMap trades{{"AAPL", "stock:AAPL"}, {"/ESZ6:XCME", "ES.v.0"}};
  SymbolMap candles{{"/ESZ6:XCME{=m}", "ES.v.0"}};
  Decoded out;
  void decode(std::string_view data) { decode_feed_data(parse(data), fields, trades, candles, kNow, out); }
};

TEST_F(DxlinkDecode, TradeRows) {
  // Five values make a row. Dropped are MSFT, which is not in the map, the prices 0, "NaN",
  // "Infinity" and -2, and the incomplete row at the end. A bad size or direction does not cost
  // the trade: -3 and "NaN" become size 0, while "SIDEWAYS" and 7 leave the side unset.
  decode(R"(["Trade",["AAPL",1700000000123,101.5,10,"UP", "AAPL",0,102,-3,"ZERO_DOWN",
                      "AAPL",1700000001000,"103.5","2","ZERO_UP", "AAPL",5000,104,1,"DOWN",
                      "AAPL",5000,105,1,"SIDEWAYS", "MSFT",1,1,1,"UP", "AAPL",1,0,1,"UP",
                      "AAPL",1,"NaN",1,"UP", "AAPL",1,"Infinity",1,"UP", "AAPL",1,-2,1,"UP",
                      "AAPL",1700000002000,106,"NaN",7, "AAPL",9]])");
  const std::vector<TradeTick> want{
      {"stock:AAPL", 101.5, 10, 1700000000, "buy"}, {"stock:AAPL", 102, 0, kNow, "sell"},
      {"stock:AAPL", 103.5, 2, 1700000001, "buy"},  {"stock:AAPL", 104, 1, 5, "sell"},
      {"stock:AAPL", 105, 1, 5, std::nullopt},      {"stock:AAPL", 106, 0, 1700000002, std::nullopt},
  };
  EXPECT_EQ(out.trades, want);
  EXPECT_EQ(to_json(want[0]).dump(),
            R"({"symbol":"stock:AAPL","price":101.5,"size":10.0,"time":1700000000,"side":"buy"})");
  // An unset side is written as null; the member is not left out.
  EXPECT_EQ(to_json(want[4]).dump(), R"({"symbol":"stock:AAPL","price":105.0,"size":1.0,"time":5,"side":null})");
}

TEST_F(DxlinkDecode, TwoFieldTradeListHasNoTimeSizeOrSide) {
  apply_feed_config(fields, parse(R"({"Trade":["eventSymbol","price"]})"));
  // Four values are two rows here, but under the default list of five fields they would not fill
  // even one.
  decode(R"(["Trade",["AAPL",101,"/ESZ6:XCME",5000.25]])");
  const std::vector<TradeTick> want{{"stock:AAPL", 101, 0, kNow, std::nullopt},
                                    {"ES.v.0", 5000.25, 0, kNow, std::nullopt}};
  EXPECT_EQ(out.trades, want);
}

TEST_F(DxlinkDecode, QuoteRows) {
  // Eleven values at five fields: two rows, the eleventh ignored.
  decode(R"(["Quote",["AAPL",101,101.5,3,4, "/ESZ6:XCME",5000,5000.25,-1,"NaN", "AAPL"]])");
  // A quote needs at least one usable side. Bid 0 with ask 101.5 stays, and an infinite bid
  // becomes 0 beside ask 102. The rows 0/0, NaN/NaN and -1/-Infinity have no usable side and are
  // dropped, as is the unmapped "nobody".
  decode(R"(["Quote",["AAPL",0,0,1,1, "AAPL",0,101.5,1,1, "AAPL","NaN","NaN",1,1, "AAPL","Infinity",102,1,1,
                      "AAPL",-1,"-Infinity",1,1, "nobody",1,2,3,4]])");
  const std::vector<QuoteTick> want{{"stock:AAPL", 101, 101.5, 3, 4},
                                    {"ES.v.0", 5000, 5000.25, 0, 0},
                                    {"stock:AAPL", 0, 101.5, 1, 1},
                                    {"stock:AAPL", 0, 102, 1, 1}};
  EXPECT_EQ(out.quotes, want);
  EXPECT_EQ(to_json(want[0]).dump(), R"({"symbol":"stock:AAPL","bid":101.0,"ask":101.5,"bidSize":3.0,"askSize":4.0})");
}

TEST_F(DxlinkDecode, CandleRowsAndFixes) {
  // The close is the anchor: a row without a positive, finite close or without a usable time is
  // dropped, and an unusable open, high or low takes the close. High and low are then widened to
  // hold open and close: 6, 4, 7, 5 becomes high 6 and low 5. The last row has a null symbol and
  // is credited to the only mapped chart.
  decode(R"(["Candle",["/ESZ6:XCME{=m}",1700000040000,0,0,0,5,12,
                       "/ESZ6:XCME{=m}",1700000100000,6,4,7,5,"NaN",
                       "/ESZ6:XCME{=m}",1700000160000,"NaN","Infinity",-1,5.5,3,
                       "/ESZ6:XCME{=m}",0,1,1,1,1,1,
                       "/ESZ6:XCME{=m}",1700000220000,1,1,1,0,1,
                       "/ESZ6:XCME{=m}","NaN",1,1,1,1,1,
                       "/ESZ6:XCME{=m}",1700000220000,1,1,1,"NaN",1,
                       "/NQZ6:XCME{=m}",1700000220000,1,1,1,1,1,
                       null,1700000280000,2,3,1,2,9]])");
  const std::vector<CandleBar> want{
      {"ES.v.0", Candle{1700000040, 5, 5, 5, 5, 12}},
      {"ES.v.0", Candle{1700000100, 6, 6, 5, 5, 0}},
      {"ES.v.0", Candle{1700000160, 5.5, 5.5, 5.5, 5.5, 3}},
      {"ES.v.0", Candle{1700000280, 2, 3, 1, 2, 9}},
  };
  EXPECT_EQ(out.candles, want);
  // Counts the rows of the batch and not the bars kept: nine came in and four survived.
  EXPECT_EQ(out.candle_batch, 9u);
  EXPECT_EQ(to_json(want[3]).dump(),
            R"({"symbol":"ES.v.0","time":1700000280,"open":2.0,"high":3.0,"low":1.0,"close":2.0,"volume":9.0})");
}

TEST_F(DxlinkDecode, CandlesWithoutChartsOrSymbolAmongSeveralAreDropped) {
  const SymbolMap none;
  decode_feed_data(parse(R"(["Candle",["/ESZ6:XCME{=m}",1700000040000,1,1,1,1,1]])"), fields, trades, none, kNow, out);
  candles["AAPL{=m}"] = "stock:AAPL";
  // The symbol 7 is not text, and with two charts in the map there is no single one to credit the
  // row to.
  decode(R"(["Candle",[7,1700000040000,1,1,1,1,1]])");
  EXPECT_TRUE(out.candles.empty());
  // The batch count stays 0 when no candle of the batch survives, although a complete row was
  // present.
  EXPECT_EQ(out.candle_batch, 0u);
}

TEST_F(DxlinkDecode, MalformedDataIsIgnored) {
  // Covers a missing or non-array value list, an object or plain text instead of an array, a type
  // that is not text, a type without a field list, and a trade row one value short.
  for (const char* data : {R"(["Trade"])", R"(["Trade","AAPL"])", R"({"Trade":[]})", R"([5,["AAPL",1,1,1,"UP"]])",
                           R"(["Greeks",["AAPL",1,2]])", R"("x")", R"(["Trade",["AAPL",1,1,1]])"}) {
    decode(data);
  }
  // An empty list would make rows zero values wide, which cannot divide the data, so the batch has
  // to be skipped.
  fields["Quote"].clear();
  decode(R"(["Quote",["AAPL",1,2,3,4]])");
  EXPECT_TRUE(out.trades.empty());
  EXPECT_TRUE(out.quotes.empty());
}

TEST(DxlinkTime, MillisecondsToSecondsSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  // Conversion truncates toward zero, so -1999 gives -1 and not -2. Converting an out-of-range
  // double to an integer is undefined in C++, so huge and infinite inputs must be pinned to the
  // limits first, and NaN gives 0.
  const struct {
    double ms;
    std::int64_t s;
  } cases[] = {{1700000000123, 1700000000}, {999, 0},         {-1999, -1},      {1e30, INT64_MAX},
               {-1e30, INT64_MIN},          {inf, INT64_MAX}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(ms_to_s(c.ms), c.s) << c.ms;
}

TEST(DxlinkHistory, FromTimeClampsHours) {
  constexpr std::int64_t now = 1800000000;
  // Hours are held between 1 and 8760, so 0 and -5 both reach back 3600000 ms. The clamp must come
  // before the multiplication, or INT64_MAX hours would overflow.
  const struct {
    std::int64_t hours, back_ms;
  } cases[] = {{24, 86400000},       {72, 259200000},
               {2, 7200000},         {0, 3600000},
               {-5, 3600000},        {1000000000000000, 8760LL * 3600000},
               {INT64_MIN, 3600000}, {INT64_MAX, 8760LL * 3600000}};
  for (const auto& c : cases) EXPECT_EQ(history_from_time(now, c.hours), now * 1000 - c.back_ms) << c.hours;
}

TEST(DxlinkHistory, CollectsRowsLaterWinsAndSkipsBroken) {
  std::map<std::int64_t, Candle> bars;
  const auto fields = history_candle_fields();
  // Bars are keyed by time in seconds, so the second row for 1700000120 replaces the first. Both
  // rows for 1700000180 have an unusable close and leave no entry, and the last row is cut short.
  collect_history(parse(R"(["Candle",["X{=m}",1700000120000,1,2,0.5,1.5,10,
                                      "X{=m}",1700000060000,0,0,0,2.5,0,
                                      "X{=m}",1700000120000,3,4,2,3.5,20,
                                      "X{=m}",0,1,1,1,1,1, "X{=m}",1700000180000,1,1,1,0,1,
                                      "X{=m}","NaN",1,1,1,1,1, "X{=m}",1700000180000,1,1,1,"Infinity",1,
                                      "X{=m}",1700000240000]])"),
                  fields, bars);
  // This batch has enough values to fill a seven-field candle row, so only the check of the type
  // name keeps it out.
  collect_history(parse(R"(["Trade",["X",1700000300000,1,1,"UP","X",1,1,1,1]])"), fields, bars);
  collect_history(parse(R"(["Candle","x"])"), fields, bars);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars.at(1700000060), (Candle{1700000060, 2.5, 2.5, 2.5, 2.5, 0}));
  EXPECT_EQ(bars.at(1700000120), (Candle{1700000120, 3, 4, 2, 3.5, 20}));
  // A three-field list: open, high and low take the close, volume 0.
  collect_history(parse(R"(["Candle",["X{=m}",1700000000000,9]])"), {"eventSymbol", "time", "close"}, bars);
  // The map is ordered by time, and 1700000000 is earlier than both older bars, so the new one
  // comes first.
  EXPECT_EQ(bars.begin()->second, (Candle{1700000000, 9, 9, 9, 9, 0}));
  // With no field names there is no row width, and the call must leave the bars alone.
  collect_history(parse(R"(["Candle",["X{=m}",1700000000000,9]])"), {}, bars);
  EXPECT_EQ(bars.size(), 3u);
}

TEST(DxlinkReconnect, WaitsDoubleOnQuickFailuresAndResetAfterLongOnes) {
  std::int64_t wait = 500;
  std::vector<std::int64_t> waits;
  // Each result is fed back in as the next wait. It doubles from 500 until 16000 would pass the
  // ceiling, then stays at 15000.
  for (int i = 0; i < 7; ++i) waits.push_back(wait = next_wait_ms(wait, 1000));
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 15000, 15000, 15000}));
  EXPECT_EQ(next_wait_ms(15000, 40000), 500);
  // The reset to 500 starts at exactly 30000 in the second argument; 29999 still doubles the wait.
  EXPECT_EQ(next_wait_ms(500, 30000), 500);
  EXPECT_EQ(next_wait_ms(500, 29999), 1000);
}

}  // namespace

namespace {

TEST(DxlinkPayload, TextWriterMatchesTheTree) {
  const double nan = std::nan("");
  // The awkward values are deliberate: quotes, backslashes and control characters need escaping,
  // and JSON has no number for NaN or infinity, so writing either one raw would make the parse
  // below throw.
  const TradeTick trades[] = {{"stock:AAPL", 101.5, 10, 1700000000, "buy"},
                              {"we\"ird\\sym\x01", 1e-7, 0, -5, std::nullopt},
                              {"x", nan, 1e300, INT64_MAX, "sell"}};
  const QuoteTick quotes[] = {{"ES.v.0", 5000.25, 5000.5, 3, 0},
                              {"y", 0, std::numeric_limits<double>::infinity(), 1, 2}};
  const CandleBar candles[] = {{"ES.v.0", Candle{1700000040, 5, 6, 4, 5.5, 12}}, {"z", Candle{0, nan, 1, 1, 1, 0}}};
  // Compares parsed values and not text, because the two writers may spell a number differently:
  // 10 here, 10.0 in the dump of to_json.
  auto same = [](const auto& rec) {
    std::string text;
    append_json(text, rec);
    EXPECT_EQ(nlohmann::ordered_json::parse(text), to_json(rec)) << text;
  };
  for (const auto& t : trades) same(t);
  for (const auto& q : quotes) same(q);
  for (const auto& c : candles) same(c);
  std::string text;
  append_json(text, trades[0]);
  EXPECT_EQ(text, R"({"symbol":"stock:AAPL","price":101.5,"size":10,"time":1700000000,"side":"buy"})");
}

}  // namespace
