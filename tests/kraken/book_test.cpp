// The order book model: ticks, sides, snapshots, version 2 levels with Kraken's checksum,
// heat lists and trades.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "fakes/kraken_ws_fake.hpp"
#include "kraken/book.hpp"

namespace {

using namespace lode::kraken;

TEST(KrakenBook, PricesBecomeTicks) {
  struct Case {
    double price;
    std::int64_t tick;
  } cases[] = {
      {100.000001, 10000000},
      {100.000004, 10000000},
      {100.000005, 10000001},
      {0.000015, 2},
      {65000.1, 6500010000},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(to_tick(c.price), c.tick) << c.price;
  // The second argument is the number of decimals in a tick, so 0.00001234 at 8 is 1234. The way
  // back must give exactly the same double, since EXPECT_EQ compares without tolerance.
  EXPECT_EQ(to_tick(0.00001234, 8), 1234);
  EXPECT_EQ(tick_price(1234, 8), 0.00001234);

  // decimals_of finds how many decimals a double needs to be told apart: 1.5e-7 is 0.00000015 and
  // needs 8. The sum 0.1 + 0.2 is not exactly 0.3 in binary and would need more digits than are
  // allowed, so it stops at kMaxScale.
  struct Digits {
    double price;
    int decimals;
  } digits[] = {{65000.1, 1}, {100, 0},        {0.00001, 5},           {0.00001234, 8},
                {1.5e-7, 8},  {100.000001, 6}, {0.1 + 0.2, kMaxScale}, {std::nan(""), 0}};
  for (const auto& d : digits) EXPECT_EQ(decimals_of(d.price), d.decimals) << d.price;
}

// Only the exact text "buy" reaches the bids. Other texts, including "Buy" and the empty one, land
// on the asks, so a caller has to check the side before it calls apply.
TEST(KrakenBook, SidesAndRemovals) {
  struct Case {
    const char* side;
    bool bid;
  } cases[] = {{"buy", true}, {"sell", false}, {"ask", false}, {"", false}, {"Buy", false}};
  for (const auto& c : cases) {
    Book b;
    b.apply(c.side, 100.0, 1.5);
    EXPECT_EQ(b.bids.size(), c.bid ? 1u : 0u) << c.side;
    EXPECT_EQ(b.asks.size(), c.bid ? 0u : 1u) << c.side;
  }
  Book b;
  b.apply("buy", 100.0, 0);  // absent tick: nothing
  EXPECT_TRUE(b.bids.empty());
  // At five decimals both prices would be tick 10000000 and the second size would replace the
  // first. The six decimals of the first price widen the book, which then holds ticks 100000001
  // and 100000004.
  b.apply("buy", 100.000001, 2.0);
  b.apply("buy", 100.000004, 3.0);  // the venue tells them apart: two levels
  ASSERT_EQ(b.bids.size(), 2u);
  // Both sides are ordered by rising tick, so begin() is the worst bid and rbegin() the best. Code
  // that wants the best bid must read from the back.
  EXPECT_EQ(b.bids.begin()->second.size, 2.0);
  EXPECT_EQ(b.bids.rbegin()->second.size, 3.0);
  b.apply("buy", 100.000001, 0);
  ASSERT_EQ(b.bids.size(), 1u);
  // price_of converts with the book's own scale. tick_price with its default of five decimals
  // would misread the ticks of a widened book.
  EXPECT_EQ(b.price_of(b.bids.begin()->first), 100.000004);
  b.apply("buy", 100.0, 1.0);
  // A NaN size removes the level just as zero does, which brings the count back from two to one.
  b.apply("buy", 100.0, std::nan(""));
  EXPECT_EQ(b.bids.size(), 1u);
  // A mid price needs a bid and an ask, so a book with one side empty gives no snapshot at all.
  auto s = snapshot(b, "X/USD");
  EXPECT_FALSE(s.has_value());  // no asks
}

// The 250 bids run from 64999.5 down to 64750.5. The cut to 200 must drop the lowest ones, which
// leaves 64800.5 as the last, and the mid is (64999.5 + 65000.5) / 2 = 65000.
TEST(KrakenBook, SnapshotKeepsTwoHundredBestAndTheMid) {
  Book b;
  for (int i = 0; i < 250; ++i) b.apply("buy", 64999.5 - i, 1.0);
  b.apply("sell", 65000.5, 2.0);
  auto s = snapshot(b, "BTC/USD");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->last, 65000.0);
  ASSERT_EQ(s->bids.size(), 200u);
  // The snapshot lists its bids best first, the reverse of the order in which the book holds them.
  EXPECT_EQ(s->bids.front().price, 64999.5);
  EXPECT_EQ(s->bids.back().price, 64999.5 - 199);
  EXPECT_EQ(s->asks.size(), 1u);
  Json j = to_json(*s);
  // Heat lists that were not filled in are left out of the JSON altogether, not written as null or
  // as empty arrays.
  EXPECT_FALSE(j.contains("heat_bids"));
  EXPECT_FALSE(j.contains("heat_asks"));
  // The JSON keeps the order in which keys were added. With sorted keys "asks" would come first.
  EXPECT_EQ(j.begin().key(), "product");
  EXPECT_EQ(j["asks"].dump(), R"([{"price":65000.5,"size":2.0}])");
}

// The checks here are EXPECT because an ASSERT returns from the function without a value and so
// cannot stand in one that returns an entry. The test therefore goes on after a failure, and the
// empty entry avoids calling front() on an empty vector.
V2Entry entry_of(const std::string& frame) {
  V2Frame f = parse_v2_frame(frame);
  EXPECT_TRUE(f.json_ok);
  EXPECT_EQ(f.data.size(), 1u);
  return f.data.empty() ? V2Entry{} : f.data.front();
}

// Of the five bids only 100.5 and 99 count: a zero price, a missing one and one sent as text are
// passed over without harm to their neighbours. The two asks at 102 share a tick and make one
// level.
TEST(KrakenBook, VersionTwoLevels) {
  Book b;
  apply_v2_levels(b, entry_of(R"({"channel":"book","type":"snapshot","data":[{"bids":[
      {"price":100.5,"qty":1},{"price":0,"qty":5},{"qty":5},{"price":"101","qty":5},{"price":99,"qty":2}],
      "asks":[{"price":101.25,"qty":0.50000000},{"price":102,"qty":1},{"price":102,"qty":4}]}]})"));
  ASSERT_EQ(b.bids.size(), 2u);
  ASSERT_EQ(b.asks.size(), 2u);
  // The texts are kept exactly as the frame wrote them, because the checksum is taken over digits.
  // The double 0.5 could not give back the trailing zeros of 0.50000000.
  EXPECT_EQ(b.asks.begin()->second.qty_text, "0.50000000");
  EXPECT_EQ(b.asks.begin()->second.price_text, "101.25");
  EXPECT_EQ(std::prev(b.asks.end())->second.size, 4.0);  // a later entry for a tick wins
  // No "qty", or a text "qty", removes the tick.
  apply_v2_levels(b, entry_of(R"({"data":[{"bids":[{"price":100.5}],"asks":[{"price":102,"qty":"1"}]}]})"));
  EXPECT_EQ(b.bids.size(), 1u);
  EXPECT_EQ(b.asks.size(), 1u);
  // A non-array side is passed over.
  apply_v2_levels(b, entry_of(R"({"data":[{"bids":{"price":1,"qty":1},"asks":7}]})"));
  // Passing over a malformed side does not clear it: the bid at 99 is still there.
  EXPECT_EQ(b.bids.size(), 1u);

  // Text that is not JSON and JSON without "data" are told apart: the first clears json_ok, the
  // second leaves it set and only has_data is false.
  V2Frame bad = parse_v2_frame("{not json");
  EXPECT_FALSE(bad.json_ok);
  V2Frame other = parse_v2_frame(R"({"channel":"heartbeat"})");
  EXPECT_TRUE(other.json_ok);
  EXPECT_EQ(other.channel, "heartbeat");
  EXPECT_FALSE(other.has_data);
}

// Both arguments go in without quotes, so they become JSON numbers with their trailing zeros
// intact. Callers must pass valid number text.
std::string level_json(const std::string& price, const std::string& qty) {
  return R"({"price":)" + price + R"(,"qty":)" + qty + "}";
}

TEST(KrakenBook, ChecksumOfKrakensDocumentedBook) {
  std::string asks, bids;
  for (int i = 0; i < 10; ++i) {
    char p[16];
    // The padding to five digits matters: 5005 has to become 0.05005. The asks rise from there in
    // steps of 0.00005 to 0.05050.
    std::snprintf(p, sizeof p, "0.%05d", 5005 + 5 * i);
    asks += (i ? "," : "") + level_json(p, "0.00000500");
  }
  // The bids are written out because their steps are uneven: 0.04985 is absent between 0.04990 and
  // 0.04980.
  const char* bid_prices[] = {"0.05000", "0.04995", "0.04990", "0.04980", "0.04975",
                              "0.04970", "0.04965", "0.04960", "0.04955", "0.04950"};
  for (int i = 0; i < 10; ++i) bids += (i ? "," : "") + level_json(bid_prices[i], "0.00000500");
  Book b;
  V2Entry e = entry_of(R"({"data":[{"bids":[)" + bids + R"(],"asks":[)" + asks + R"(],"checksum":974947235}]})");
  apply_v2_levels(b, e);
  // This value is worked out from the texts held in the book alone, while e.checksum below is the
  // number the frame carried. Both must give the same figure for the book to count as in step with
  // the venue.
  EXPECT_EQ(book_checksum(b), 974947235u);
  ASSERT_TRUE(e.checksum);
  EXPECT_EQ(*e.checksum, 974947235u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the CRC-32 check value
}

// The 1200 bids run from 1000.5 to 2199.5 and 1000 may stay. The worst bids are the lowest and the
// worst asks the highest, so the cut has to work on opposite ends of the two maps.
TEST(KrakenBook, TruncationKeepsTheSubscribedDepth) {
  Book b;
  std::string bids;
  for (int i = 0; i < 1200; ++i) bids += (i ? "," : "") + level_json(std::to_string(1000 + i) + ".5", "1.0");
  apply_v2_levels(b, entry_of(R"({"data":[{"bids":[)" + bids + R"(],"asks":[{"price":5000,"qty":1}]}]})"));
  truncate_book(b);
  ASSERT_EQ(b.bids.size(), 1000u);
  // The half-unit prices do not widen the book, so tick_price with its default five decimals reads
  // these ticks correctly.
  EXPECT_EQ(tick_price(b.bids.begin()->first), 1200.5);  // the 200 worst dropped
  EXPECT_EQ(tick_price(b.bids.rbegin()->first), 2199.5);
  Book a;
  // Asks from 10 to 1014 are five too many. The five highest go, which leaves 1009 as the last.
  for (int i = 0; i < 1005; ++i) a.apply("sell", 10 + i, 1);
  truncate_book(a);
  EXPECT_EQ(tick_price(std::prev(a.asks.end())->first), 1009.0);
}

// The question is whether the price has more decimals than the scale can hold: 0.000015 has six,
// so it is finer than 5 but not finer than 6.
TEST(KrakenBook, PricesFinerThanAScale) {
  struct Case {
    const char* text;
    int scale;
    bool finer;
  } cases[] = {{"65000.1", 5, false},    {"0.00001", 5, false},     {"0.000015", 5, true},
               {"0.000015", 6, false},   {"100", 0, false},         {"1.1234567", 5, true},
               {"0.00001234", 8, false}, {"0.0000123456", 8, true}, {"0.0000123456", 10, false}};
  for (const auto& c : cases) EXPECT_EQ(finer_than(c.text, c.scale), c.finer) << c.text << " at " << c.scale;
}

// Books of 8- and 10-decimal prices keep every level apart, so Kraken's checksum of their
// texts agrees with the book.
TEST(KrakenBook, ChecksumOfFinePricedBooks) {
  // At five decimals the first case would collapse, as 0.00001229 to 0.00001239 all round to tick
  // 1. Each side is listed best first, bids falling and asks rising, which is the order in which
  // the fake's checksum is given them.
  struct Case {
    const char* bids[3];
    const char* asks[3];
    int scale;
  } cases[] = {
      {{"0.00001233", "0.00001231", "0.00001229"}, {"0.00001235", "0.00001237", "0.00001239"}, 8},
      {{"0.0000012301", "0.0000012300", "0.0000012299"}, {"0.0000012302", "0.0000012303", "0.0000012305"}, 10}};
  for (const auto& c : cases) {
    // The same price and quantity texts feed the frame and the fake's checksum, so the two results
    // can differ only through what the book did with them.
    std::vector<std::pair<std::string, std::string>> bids, asks;
    std::string bj, aj;
    for (int i = 0; i < 3; ++i) {
      bids.emplace_back(c.bids[i], "1250000.12345678");
      asks.emplace_back(c.asks[i], "0.50000000");
      bj += (i ? "," : "") + level_json(c.bids[i], "1250000.12345678");
      aj += (i ? "," : "") + level_json(c.asks[i], "0.50000000");
    }
    Book b;
    apply_v2_levels(b, entry_of(R"({"data":[{"bids":[)" + bj + R"(],"asks":[)" + aj + R"(]}]})"));
    EXPECT_EQ(b.scale, c.scale);
    EXPECT_EQ(b.bids.size(), 3u);
    // The fake takes the asks before the bids. It works from the lists directly, so a level that
    // the book merged or lost would leave the two with different input.
    EXPECT_EQ(book_checksum(b), fakes::KrakenWsFake::checksum(asks, bids)) << c.bids[0];
  }
}

TEST(KrakenBook, HeatListsOfASpotBookAreBucketed) {
  Book b;
  b.apply("buy", 100.00000, 1);
  b.apply("buy", 100.00123, 1.5);
  b.apply("buy", 100.00999, 2.5);
  b.apply("sell", 104.00000, 1);
  auto s = snapshot(b, "X/USD");
  ASSERT_TRUE(s);
  // spot_heat writes the optional heat lists into the snapshot it is given, taking the levels from
  // the book passed beside it.
  spot_heat(*s, b);
  ASSERT_TRUE(s->heat_bids && s->heat_asks);
  // Width 1000 ticks (0.01): everything from 100.00000 to 100.00999 is one bucket.
  ASSERT_EQ(s->heat_bids->size(), 1u);
  // A bucket carries the price of its lower edge: ticks 10000000, 10000123 and 10000999 all give
  // 10000 when divided by 1000, which is 100.0. Their sizes add up to 1 + 1.5 + 2.5 = 5.
  EXPECT_EQ(s->heat_bids->front().price, 100.0);
  EXPECT_EQ(s->heat_bids->front().size, 5.0);
  EXPECT_EQ(s->heat_asks->front().price, 104.0);
  EXPECT_EQ(s->bids.size(), 3u);  // the book lists stay as they were

  Book narrow;  // range below 800 ticks: width 1, every level its own
  narrow.apply("buy", 1.00001, 1);
  narrow.apply("buy", 1.00002, 1);
  narrow.apply("sell", 1.00003, 1);
  auto n = snapshot(narrow, "Y/USD");
  spot_heat(*n, narrow);
  EXPECT_EQ(n->heat_bids->size(), 2u);

  Book wide;  // 60,000 to 70,000: 25.0 a bucket
  wide.apply("buy", 60000, 1);
  // 60024.9 / 25 is 2400.996, so it shares bucket 2400 with 60000. A bid at 60025 would open the
  // next one.
  wide.apply("buy", 60024.9, 1);
  wide.apply("sell", 70000, 1);
  auto w = snapshot(wide, "BTC/USD");
  spot_heat(*w, wide);
  EXPECT_EQ(w->heat_bids->size(), 1u);
  EXPECT_EQ(w->heat_bids->front().size, 2.0);
}

// The spot book is shared by the whole process, so the test empties it first and again at the end.
// Otherwise levels from one test could show up in the heat lists of another.
TEST(KrakenBook, PerpetualHeatMergesTheSpotBook) {
  Book perp;
  perp.apply("buy", 65000, 3.0);
  perp.apply("sell", 65001, 1.0);
  {
    // The inner block frees the lock before densify_snapshot reads the same shared book. A lock
    // taken in there would otherwise wait for one that this thread holds.
    std::lock_guard lk(spot_book().mu);
    spot_book().book.reset();
  }
  auto s = snapshot(perp, "PF_XBTUSD");
  densify_snapshot(*s, perp);
  Json j = to_json(*s);
  // With no spot book to merge, densify_snapshot leaves the heat lists unset, so the JSON has no
  // such keys.
  EXPECT_FALSE(j.contains("heat_bids"));
  EXPECT_FALSE(j.contains("heat_asks"));
  {
    std::lock_guard lk(spot_book().mu);
    spot_book().book.emplace();
    spot_book().book->apply("buy", 65000, 2.0);
    spot_book().book->apply("buy", 64990, 1.0);
    spot_book().book->apply("sell", 65005, 4.0);
  }
  densify_snapshot(*s, perp);
  ASSERT_TRUE(s->heat_bids);
  ASSERT_EQ(s->heat_bids->size(), 2u);
  EXPECT_EQ(s->heat_bids->front().price, 65000.0);
  // The perpetual's 3.0 and the spot book's 2.0 at 65000 are summed. The spot bid at 64990 has no
  // partner and stays a level of its own, while the snapshot's own bids still show the perpetual
  // alone.
  EXPECT_EQ(s->heat_bids->front().size, 5.0);
  EXPECT_EQ(s->heat_asks->size(), 2u);
  EXPECT_EQ(s->bids.size(), 1u);
  std::lock_guard lk(spot_book().mu);
  spot_book().book.reset();
}

TEST(KrakenBook, Trades) {
  // The clock stands at 12:00:00.999 UTC. The odd 999 ms show which trades took their time from
  // the clock: those with no timestamp or an unreadable one.
  lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::milliseconds(1714564800999)); });
  struct Case {
    const char* json;
    // A refusal comes from a side other than "buy" or "sell", a quantity sent as text or a zero
    // price. A readable timestamp is cut to milliseconds, .123456 giving 123, and its offset is
    // applied, so 14:00+02:00 is 12:00 UTC.
    std::optional<std::int64_t> time;  // nullopt: refused
  } cases[] = {
      {R"({"price":65000.1,"qty":0.5,"side":"buy"})", 1714564800999},
      {R"({"price":65000.1,"qty":0.5,"side":"Buy"})", std::nullopt},
      {R"({"price":65000.1,"qty":"0.5","side":"buy"})", std::nullopt},
      {R"({"price":0,"qty":0.5,"side":"buy"})", std::nullopt},
      {R"({"price":1,"qty":0.5,"side":7})", std::nullopt},
      {R"({"price":1,"qty":2,"side":"sell","timestamp":"2024-05-01T12:00:00.123456Z"})", 1714564800123},
      {R"({"price":1,"qty":2,"side":"sell","timestamp":"2024-05-01T14:00:00+02:00"})", 1714564800000},
      {R"({"price":1,"qty":2,"side":"sell","timestamp":"yesterday"})", 1714564800999},
  };
  Json data = Json::array();
  std::size_t accepted = 0;
  for (const auto& c : cases) {
    Json t = Json::parse(c.json);
    data.push_back(t);
    auto got = parse_trade(t, "BTC/USD");
    ASSERT_EQ(got.has_value(), c.time.has_value()) << c.json;
    if (got) {
      ++accepted;
      EXPECT_EQ(got->time, *c.time) << c.json;
      EXPECT_EQ(got->product, "BTC/USD");
    }
  }
  auto list = trades_from(data, "BTC/USD");
  // The list is read trade by trade: four of the eight are accepted, and a refused one does not
  // take its neighbours with it.
  EXPECT_EQ(list.size(), accepted);
  EXPECT_EQ(to_json(list.front()).dump(),
            R"({"product":"BTC/USD","price":65000.1,"qty":0.5,"side":"buy","time":1714564800999})");
  EXPECT_TRUE(trades_from(Json::array({Json::parse(cases[1].json)}), "BTC/USD").empty());
  // The replaced clock is shared by the process and has to be given back before other tests read
  // the time.
  lode::clock::testing::reset();
}

// A pair priced below a tick of 0.00001 (SHIB/USD): the book takes on the venue's decimals,
// so levels never merge, sizes are never overwritten by a neighbour and the book is not
// crossed; levels already held are carried over when the scale widens.
TEST(KrakenBook, TinyPricesKeepTheVenuesPrecision) {
  Book b;
  // At five decimals this is tick 2. Once the frame below widens the book to eight it must be tick
  // 2000, or the later removal would miss it and leave a bid above the ask of 0.00001234.
  b.apply("buy", 0.00002, 7.0);  // on the 5-decimal grid: nothing to widen yet
  EXPECT_EQ(b.scale, 5);
  apply_v2_levels(b, entry_of(R"({"data":[{"bids":[{"price":0.00001233,"qty":1.5},{"price":0.00001229,"qty":2.5}],)"
                              R"("asks":[{"price":0.00001234,"qty":3.5}]}]})"));
  EXPECT_EQ(b.scale, 8);
  b.apply("buy", 0.00002, 0);  // the level from before the widening is still found
  ASSERT_EQ(b.bids.size(), 2u);
  ASSERT_EQ(b.asks.size(), 1u);
  auto s = snapshot(b, "SHIB/USD");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bids[0].price, 0.00001233);
  EXPECT_EQ(s->bids[0].size, 1.5);
  EXPECT_EQ(s->bids[1].price, 0.00001229);
  EXPECT_EQ(s->bids[1].size, 2.5);
  EXPECT_EQ(s->asks[0].price, 0.00001234);
  // The mid lies between ticks 1233 and 1234. It is kept at the half tick and not rounded to
  // either price.
  EXPECT_EQ(s->last, 0.000012335);
  EXPECT_LT(s->bids[0].price, s->asks[0].price);
  spot_heat(*s, b);  // 5 ticks of range: every level its own heat level
  EXPECT_EQ(s->heat_bids->size(), 2u);
  EXPECT_EQ(s->heat_bids->front().price, 0.00001233);

  // A perpetual in 5 decimals and a spot book in 8 are summed in the finer ticks.
  Book perp;
  perp.apply("buy", 0.00001, 1.0);
  perp.apply("sell", 0.00002, 1.0);
  {
    std::lock_guard lk(spot_book().mu);
    // The shared book gets its own copy of b, levels and scale included.
    spot_book().book = b;
  }
  auto ps = snapshot(perp, "PF_SHIBUSD");
  densify_snapshot(*ps, perp);
  {
    std::lock_guard lk(spot_book().mu);
    spot_book().book.reset();
  }
  ASSERT_TRUE(ps->heat_bids && ps->heat_asks);
  // In ticks of eight decimals the bids are 1233, 1229 and the perpetual's 1000. At the
  // perpetual's own five decimals all three would be tick 1.
  ASSERT_EQ(ps->heat_bids->size(), 3u);
  EXPECT_EQ((*ps->heat_bids)[0].price, 0.00001233);
  EXPECT_EQ((*ps->heat_bids)[2].price, 0.00001);
  EXPECT_EQ((*ps->heat_asks)[0].price, 0.00001234);
  EXPECT_EQ((*ps->heat_asks)[1].price, 0.00002);

  // The scale stops where a book's largest price would no longer fit a 64-bit tick.
  Book huge;
  // 9e12 is 9e17 ticks at five decimals. The nine decimals of the next price would make it 9e21,
  // past the 64-bit limit of about 9.2e18, so the scale stays put and 0.123456789 is stored
  // rounded, as tick 12346.
  huge.apply("buy", 9e12, 1.0);
  huge.apply("buy", 0.123456789, 1.0);
  EXPECT_EQ(huge.scale, 5);
  EXPECT_EQ(huge.bids.size(), 2u);
}

}  // namespace
