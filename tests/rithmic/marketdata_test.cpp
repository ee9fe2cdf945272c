// Ticker and history messages mapped to event payloads and bars.
#include <gtest/gtest.h>

#include <limits>

#include "rithmic/marketdata.hpp"

namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;

namespace {

// Each case fills a fresh message and compares the exact JSON text, so key order and number format
// count as well. An expected nullopt means the trade yields no payload: a missing price does that,
// while a NaN price still yields one with a null price.
TEST(RithmicMapping, Trades) {
  struct Case {
    const char* name;
    void (*fill)(rti::LastTrade&);
    std::optional<std::string> json;
  } cases[] = {
      {"bare price", [](rti::LastTrade& m) { m.set_trade_price(5000.25); },
       R"({"symbol":"ES.v.0","price":5000.25,"size":0,"time":1700000000,"side":null})"},
      {"full",
       [](rti::LastTrade& m) {
         m.set_trade_price(5000.5);
         m.set_trade_size(3);
         // A positive ssboe becomes the time. Unset, 0 and -5 all fall back to the 1700000000
         // passed in below.
         m.set_ssboe(1765700000);
         m.set_aggressor(1);
         // The contract's own symbol must not show: the payload carries the name passed by the
         // caller.
         m.set_symbol("ESZ5");
       },
       R"({"symbol":"ES.v.0","price":5000.5,"size":3,"time":1765700000,"side":"buy"})"},
      {"sell, ssboe 0",
       [](rti::LastTrade& m) {
         m.set_trade_price(1);
         m.set_ssboe(0);
         // Aggressor 1 maps to buy and 2 to sell; 3 or an unset field gives a null side.
         m.set_aggressor(2);
       },
       R"({"symbol":"ES.v.0","price":1.0,"size":0,"time":1700000000,"side":"sell"})"},
      {"negative ssboe, aggressor 3",
       [](rti::LastTrade& m) {
         m.set_trade_price(1);
         m.set_ssboe(-5);
         m.set_aggressor(3);
       },
       R"({"symbol":"ES.v.0","price":1.0,"size":0,"time":1700000000,"side":null})"},
      {"NaN price", [](rti::LastTrade& m) { m.set_trade_price(std::numeric_limits<double>::quiet_NaN()); },
       R"({"symbol":"ES.v.0","price":null,"size":0,"time":1700000000,"side":null})"},
      {"no price", [](rti::LastTrade& m) { m.set_trade_size(2); }, std::nullopt},
  };
  for (const auto& c : cases) {
    rti::LastTrade m;
    c.fill(m);
    EXPECT_EQ(rithmic::trade_payload(m, "ES.v.0", 1700000000), c.json) << c.name;
  }
}

TEST(RithmicMapping, Quotes) {
  rti::BestBidOffer m;
  m.set_bid_price(4999.75);
  // With only the bid set there is no quote; both prices are needed, while missing sizes are told
  // as 0.
  EXPECT_EQ(rithmic::quote_payload(m, "ES.v.0"), std::nullopt);
  m.set_ask_price(5000);
  EXPECT_EQ(*rithmic::quote_payload(m, "ES.v.0"),
            R"({"symbol":"ES.v.0","bid":4999.75,"ask":5000.0,"bidSize":0,"askSize":0})");
  m.set_bid_size(4);
  m.set_ask_size(9);
  EXPECT_EQ(*rithmic::quote_payload(m, "ES.v.0"),
            R"({"symbol":"ES.v.0","bid":4999.75,"ask":5000.0,"bidSize":4,"askSize":9})");
}

TEST(RithmicMapping, Book) {
  // The initialiser gives bids, asks and the last price, in that order. Sizes are doubles here, so
  // 2 is written as 2.0, unlike the integer sizes of trades and quotes.
  lode::mbo::LevelsSnapshot s{{{100.0, 2.0}}, {{100.5, 3.0}, {100.75, 1.0}}, 100.25};
  EXPECT_EQ(rithmic::book_payload(s, "ES.v.0"),
            R"({"product":"ES.v.0","last":100.25,"bids":[{"price":100.0,"size":2.0}],)"
            R"("asks":[{"price":100.5,"size":3.0},{"price":100.75,"size":1.0}]})");
}

TEST(RithmicMapping, Bars) {
  rti::ResponseTimeBarReplay m;
  m.set_marker(1765700000);
  m.set_open_price(1);
  m.set_high_price(3);
  m.set_low_price(0.5);
  m.set_close_price(2);
  auto b = rithmic::bar_of(m);
  ASSERT_TRUE(b);
  // The fields run time, open, high, low, close, volume.
  EXPECT_EQ(*b, (lode::market::Candle{1765700000, 1, 3, 0.5, 2, 0}));  // no volume: 0
  m.set_volume(1234);
  EXPECT_EQ(rithmic::bar_of(m)->volume, 1234);
  // Volume is not among the five because a bar without it is still valid, as shown above.
  for (int missing = 0; missing < 5; ++missing) {
    // A new copy of the complete bar each round, so exactly one field is missing and the refusal
    // can only come from that one.
    rti::ResponseTimeBarReplay c = m;
    switch (missing) {
      case 0: c.clear_marker(); break;
      case 1: c.clear_open_price(); break;
      case 2: c.clear_high_price(); break;
      case 3: c.clear_low_price(); break;
      case 4: c.clear_close_price(); break;
    }
    EXPECT_FALSE(rithmic::bar_of(c)) << missing;
  }
}

}  // namespace
