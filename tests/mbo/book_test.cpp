// The order-by-order book: price keys, ladders, snapshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mbo/book.hpp"

namespace mbo = lode::mbo;

namespace {

TEST(MboPriceKey, RoundsHalfAwayFromZeroAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    double price;
    std::int64_t key;
  } cases[] = {
      {0.0000000025, 3},  // 2.5 -> 3
      {-0.0000000025, -3},
      {100.25, 100250000000},
      {0.0064725, 6472500},              // a yen tick
      {110.015625, 110015625000},        // 1/64
      {4500.0000000004, 4500000000000},  // noise under the unit is rounded away
      {4500.0000000001, 4500000000000},
      {-4500.0000000006, -4500000000001},
      {9e6, 9000000000000000},  // past 2^52: already whole
      {1e300, kMax},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mbo::price_key(c.price), c.key) << c.price;
}

TEST(MboBook, SharedKeyIsOneLevel) {
  mbo::MboBook b;
  b.change("1", 4500.0000000004, mbo::Side::Bid, 2, std::nullopt);
  b.change("2", 4500.0000000001, mbo::Side::Bid, 3, std::nullopt);
  ASSERT_EQ(b.bids().size(), 1u);
  EXPECT_EQ(b.bids().best().key, 4500000000000);
  EXPECT_DOUBLE_EQ(b.bids().best().size, 5);
}

// Every listed tick, from ES's quarter point to the yen's half of a hundred-thousandth and the
// Treasuries' binary fractions, is a level of its own with its exact price, on the dense ladder.
TEST(MboBook, EveryTickOfEveryContractIsItsOwnLevel) {
  // Ticks and best bids in billionths, so each price below is the double nearest its decimal,
  // as a feed sends it.
  struct Contract {
    const char* name;
    std::int64_t tick;
    std::int64_t top;  // the best bid; bids run down from it, asks up from one tick above
  } contracts[] = {
      {"ES", 250000000, 5000000000000},
      {"CL", 10000000, 71370000000},
      {"ZN", 15625000, 110500000000},
      {"ZT", 7812500, 102250000000},
      {"6E", 50000, 1084150000},
      {"6J", 500, 6472500},
      {"J7", 1000, 6473000},
  };
  for (const auto& c : contracts) {
    SCOPED_TRACE(c.name);
    mbo::MboBook b;
    auto at = [&](std::int64_t ticks) { return static_cast<double>(c.top + ticks * c.tick) / 1e9; };
    for (int i = 0; i < 6; ++i) b.change("b" + std::to_string(i), at(-i), mbo::Side::Bid, 10, std::nullopt);
    for (int i = 0; i < 5; ++i) b.change("a" + std::to_string(i), at(i + 1), mbo::Side::Ask, 10, std::nullopt);
    // A far level, as a stray resting order: the ladder keeps to the tick.
    b.change("far", at(-3000), mbo::Side::Bid, 1, std::nullopt);
    EXPECT_TRUE(b.bids().dense());
    EXPECT_TRUE(b.asks().dense());
    auto s = mbo::levels_snapshot(b, 200);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->bids.size(), 7u);
    ASSERT_EQ(s->asks.size(), 5u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(s->bids[i].first, at(-i)) << i;
      EXPECT_EQ(s->bids[i].second, 10) << i;
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(s->asks[i].first, at(i + 1)) << i;
      EXPECT_EQ(s->asks[i].second, 10) << i;
    }
    // The inside market and the mid, half a tick above the best bid.
    EXPECT_EQ(mbo::key_price(b.bids().best().key), at(0));
    EXPECT_EQ(mbo::key_price(b.asks().best().key), at(1));
    EXPECT_EQ(s->mid, static_cast<double>(2 * c.top + c.tick) / 2e9);
    // A cancel at the touch leaves the next tick as the best.
    b.remove("b0");
    EXPECT_EQ(mbo::key_price(b.bids().best().key), at(-1));
  }
}

TEST(MboBook, TextAndNumericIdsStayApart) {
  mbo::MboBook b;
  b.change("7", 100, mbo::Side::Bid, 1, std::nullopt);
  b.change("007", 100, mbo::Side::Bid, 2, std::nullopt);
  b.change("A7", 100, mbo::Side::Bid, 4, std::nullopt);
  b.change("123456789012345678901", 100, mbo::Side::Bid, 8, std::nullopt);
  EXPECT_EQ(b.order_count(), 4u);
  EXPECT_DOUBLE_EQ(b.bids().at(mbo::price_key(100)), 15);
  b.remove("007");
  EXPECT_DOUBLE_EQ(b.bids().at(mbo::price_key(100)), 13);
  EXPECT_TRUE(b.order("7").has_value());
  EXPECT_FALSE(b.order("007").has_value());
}

// A negative size is malformed: the entry changes nothing. Taken from the level at its previous
// price, it would add a size that no order backs.
TEST(MboBook, NegativeSizeChangesNothing) {
  using Levels = std::vector<std::pair<double, double>>;
  for (const char* id : {"999", "X999", "100"}) {  // unknown ids, numeric and text, and a resting one
    SCOPED_TRACE(id);
    mbo::MboBook b;
    b.change("100", 5000, mbo::Side::Bid, 3, std::nullopt);
    b.change("101", 5000.25, mbo::Side::Ask, 4, std::nullopt);
    b.change(id, 4999.5, mbo::Side::Bid, -5, 4999.75);
    auto s = mbo::levels_snapshot(b, 200);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bids, (Levels{{5000, 3}}));
    EXPECT_EQ(s->asks, (Levels{{5000.25, 4}}));
    EXPECT_EQ(b.order_count(), 2u);
    EXPECT_EQ(b.refused(), 1u);
    ASSERT_TRUE(b.order("100"));
    EXPECT_EQ(b.order("100")->size, 3);
  }
}

// A price with no key of its own is malformed: NaN would rest at key 0, under the bids, and pull
// the mid to half the market; 1e12 and the infinities would saturate the key and sit at the end
// of the range, off the ladder's grid. The entry changes nothing and is counted, as is an
// impossible previous price the entry would take a size from.
TEST(MboBook, ImpossiblePriceChangesNothing) {
  using Levels = std::vector<std::pair<double, double>>;
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* id;
    double price;
    mbo::Side side;
    std::optional<double> prev;
  } cases[] = {
      {"102", nan, mbo::Side::Ask, std::nullopt},
      {"102", 1e12, mbo::Side::Ask, std::nullopt},
      {"102", -inf, mbo::Side::Bid, std::nullopt},
      {"102", inf, mbo::Side::Bid, std::nullopt},
      {"102", -1e12, mbo::Side::Bid, std::nullopt},
      {"X102", nan, mbo::Side::Ask, std::nullopt},  // a text id
      {"100", nan, mbo::Side::Bid, std::nullopt},   // a resting order keeps its place
      {"101", 1e12, mbo::Side::Ask, std::nullopt},
      {"102", 4999.75, mbo::Side::Bid, nan},  // an unknown order from an impossible price
      {"X102", 4999.75, mbo::Side::Bid, -inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.price));
    mbo::MboBook b;
    b.change("100", 5000, mbo::Side::Bid, 3, std::nullopt);
    b.change("101", 5000.25, mbo::Side::Ask, 4, std::nullopt);
    b.change(c.id, c.price, c.side, 2, c.prev);
    EXPECT_EQ(b.refused(), 1u);
    auto s = mbo::levels_snapshot(b, 200);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bids, (Levels{{5000, 3}}));
    EXPECT_EQ(s->asks, (Levels{{5000.25, 4}}));
    EXPECT_EQ(s->mid, 5000.125);
    EXPECT_TRUE(b.bids().dense());
    EXPECT_EQ(b.order_count(), 2u);
    EXPECT_FALSE(b.order("102"));
    EXPECT_FALSE(b.order("X102"));
    ASSERT_TRUE(b.order("100") && b.order("101"));
    EXPECT_EQ(b.order("100")->key, mbo::price_key(5000));
    EXPECT_EQ(b.order("101")->key, mbo::price_key(5000.25));
  }
  // The largest and smallest prices with a key of their own still rest.
  mbo::MboBook b;
  b.change("1", 9.2e9, mbo::Side::Ask, 1, std::nullopt);
  b.change("2", -9.2e9, mbo::Side::Bid, 1, std::nullopt);
  EXPECT_EQ(b.refused(), 0u);
  EXPECT_EQ(b.asks().best().key, 9200000000000000000);
  EXPECT_EQ(b.bids().best().key, -9200000000000000000);
}

// A change to size 0 of a known order takes it out whatever its price: the removal needs none,
// so a NaN there must not leave the order resting at its old level. For an order the book does
// not know, the same entry is still malformed.
TEST(MboBook, SizeZeroTakesAKnownOrderOutWhateverItsPrice) {
  using Levels = std::vector<std::pair<double, double>>;
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* id;
    double price;
    std::optional<double> prev;
    bool known;
  } cases[] = {
      {"100", nan, std::nullopt, true},   {"100", inf, std::nullopt, true}, {"100", 1e12, nan, true},
      {"X100", nan, std::nullopt, true},  {"X100", -inf, -inf, true},       {"102", nan, std::nullopt, false},
      {"X102", nan, std::nullopt, false}, {"102", 4999.5, nan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.price));
    mbo::MboBook b;
    b.change("100", 5000, mbo::Side::Bid, 3, std::nullopt);
    b.change("X100", 5000, mbo::Side::Bid, 2, std::nullopt);
    b.change("101", 5000.25, mbo::Side::Ask, 4, std::nullopt);
    b.change(c.id, c.price, mbo::Side::Bid, 0, c.prev);
    auto s = mbo::levels_snapshot(b, 200);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->asks, (Levels{{5000.25, 4}}));
    if (c.known) {
      EXPECT_EQ(b.refused(), 0u);
      EXPECT_FALSE(b.order(c.id));
      EXPECT_EQ(b.order_count(), 2u);
      EXPECT_EQ(s->bids, (Levels{{5000, std::string(c.id) == "100" ? 2 : 3}}));
    } else {
      EXPECT_EQ(b.refused(), 1u);
      EXPECT_EQ(b.order_count(), 3u);
      EXPECT_EQ(s->bids, (Levels{{5000, 5}}));
    }
    EXPECT_TRUE(b.bids().dense());
  }
}

TEST(MboLadder, LevelAtExactlyOneBillionthIsRemoved) {
  mbo::Ladder l(true);
  l.add(5, 2 * mbo::kEmptyLevel);
  ASSERT_EQ(l.size(), 1u);
  l.add(5, -mbo::kEmptyLevel);  // exactly 1e-9 left (an exact halving)
  EXPECT_TRUE(l.empty());
  l.add(5, mbo::kEmptyLevel);  // a new level of exactly 1e-9 never stays
  EXPECT_TRUE(l.empty());
  l.add(5, -3);  // taking from a missing level leaves nothing either
  EXPECT_TRUE(l.empty());
}

TEST(MboLadder, OrderIsBestFirstOnBothSides) {
  mbo::MboBook b;
  for (int i = 0; i < 10; ++i) {
    b.change("b" + std::to_string(i), 100.0 - i * 0.25, mbo::Side::Bid, 1 + i, std::nullopt);
    b.change("a" + std::to_string(i), 100.5 + i * 0.25, mbo::Side::Ask, 1 + i, std::nullopt);
  }
  // Insert out of order too.
  b.change("x", 99.125, mbo::Side::Bid, 7, std::nullopt);
  auto s = mbo::levels_snapshot(b, 3);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->bids.size(), 3u);
  EXPECT_DOUBLE_EQ(s->bids[0].first, 100.0);
  EXPECT_DOUBLE_EQ(s->bids[1].first, 99.75);
  EXPECT_DOUBLE_EQ(s->bids[2].first, 99.5);
  EXPECT_DOUBLE_EQ(s->asks[0].first, 100.5);
  EXPECT_DOUBLE_EQ(s->asks[2].first, 101.0);
  EXPECT_DOUBLE_EQ(s->asks[2].second, 3);
  auto all = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->bids.size(), 11u);
  EXPECT_EQ(all->asks.size(), 10u);
}

TEST(MboSnapshot, MidAndEmptySide) {
  mbo::MboBook b;
  b.change("1", 100.0, mbo::Side::Bid, 1, std::nullopt);
  EXPECT_FALSE(mbo::levels_snapshot(b, 200));  // no asks: nothing
  b.change("2", 100.5, mbo::Side::Ask, 1, std::nullopt);
  auto s = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->mid, 100.25);
}

TEST(MboSnapshot, CrossedBookIsNotCorrected) {
  mbo::MboBook b;
  b.change("1", 101.0, mbo::Side::Bid, 1, std::nullopt);
  b.change("2", 100.0, mbo::Side::Ask, 1, std::nullopt);
  auto s = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->bids[0].first, 101.0);
  EXPECT_DOUBLE_EQ(s->asks[0].first, 100.0);
  EXPECT_DOUBLE_EQ(s->mid, 100.5);
}

}  // namespace

namespace {

// The book's rules written the plainest way (ordered maps, a string-keyed order map), to hold
// the fast book to across every shape of traffic: ticks, prices off the grid, far and
// impossible prices, text and numeric ids, zero and negative sizes, side flips and moves.
struct PlainBook {
  std::map<std::string, mbo::Order> orders;
  std::uint64_t refused = 0;
  std::map<std::int64_t, double> bids, asks;
  std::map<std::int64_t, double>& side(mbo::Side s) { return s == mbo::Side::Bid ? bids : asks; }
  void add(mbo::Side s, std::int64_t key, double delta) {
    auto& m = side(s);
    double t = m[key] + delta;
    if (t <= mbo::kEmptyLevel) {
      m.erase(key);
    } else {
      m[key] = t;
    }
  }
  void remove(const std::string& id) {
    auto it = orders.find(id);
    if (it == orders.end()) return;
    add(it->second.side, it->second.key, -it->second.size);
    orders.erase(it);
  }
  static bool held(double price) { return std::fabs(price * 1e9) < std::ldexp(1.0, 63); }
  void change(const std::string& id, double price, mbo::Side s, int size, std::optional<double> prev) {
    auto it = orders.find(id);
    if (size == 0 && it != orders.end()) return remove(id);  // a removal needs no price
    if (size < 0 || !held(price) || (it == orders.end() && prev && !held(*prev))) {
      ++refused;
      return;
    }
    if (it != orders.end()) {
      add(it->second.side, it->second.key, -it->second.size);
    } else if (prev) {
      add(s, mbo::price_key(*prev), -size);
    }
    if (size > 0) {
      orders[id] = mbo::Order{mbo::price_key(price), static_cast<double>(size), s};
      add(s, mbo::price_key(price), size);
    } else {
      orders.erase(id);
    }
  }
};

void expect_same(const mbo::MboBook& fast, PlainBook& plain, int step) {
  ASSERT_EQ(fast.bids().size(), plain.bids.size()) << "step " << step;
  ASSERT_EQ(fast.asks().size(), plain.asks.size()) << "step " << step;
  ASSERT_EQ(fast.order_count(), plain.orders.size()) << "step " << step;
  ASSERT_EQ(fast.refused(), plain.refused) << "step " << step;
  std::vector<std::pair<double, double>> levels;
  fast.bids().best_n(1'000'000, levels);
  auto b = plain.bids.rbegin();
  for (const auto& [price, size] : levels) {
    ASSERT_EQ(price, mbo::key_price(b->first)) << "step " << step;
    ASSERT_EQ(size, b->second) << "step " << step;
    EXPECT_EQ(fast.bids().at(b->first), b->second);
    ++b;
  }
  fast.asks().best_n(1'000'000, levels);
  auto a = plain.asks.begin();
  for (const auto& [price, size] : levels) {
    ASSERT_EQ(price, mbo::key_price(a->first)) << "step " << step;
    ASSERT_EQ(size, a->second) << "step " << step;
    ++a;
  }
  if (!plain.bids.empty()) EXPECT_EQ(fast.bids().best().key, plain.bids.rbegin()->first);
  if (!plain.asks.empty()) EXPECT_EQ(fast.asks().best().key, plain.asks.begin()->first);
}

TEST(MboBook, MatchesThePlainRulesOnEveryShapeOfTraffic) {
  std::mt19937 rng(7);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 40; ++round) {
    mbo::MboBook fast;
    PlainBook plain;
    // Each round has its own mix: how often prices leave the grid or go far away.
    std::uint32_t odd = pick(4) == 0 ? 0 : 1 + pick(30);
    double tick = round % 3 == 0 ? 0.25 : round % 3 == 1 ? 0.01 : 1e-5;
    for (int step = 0; step < 3000; ++step) {
      std::string id = pick(5) == 0 ? "T" + std::to_string(pick(300)) : std::to_string(1000 + pick(1500));
      std::uint32_t r = pick(1000);
      double price = 5000.0 + (static_cast<int>(pick(161)) - 80) * tick;
      if (r < odd) price = 5000.0 + pick(1000) * 0.000013;  // off the grid
      const double impossible[] = {1e300, -1e300, 1e12, -std::numeric_limits<double>::infinity(), std::nan("")};
      if (r == odd + 1) price = impossible[pick(5)];       // no key of their own
      if (r == odd + 2) price = 4e9 * (pick(2) ? 1 : -1);  // far, on whole numbers
      auto side = pick(2) ? mbo::Side::Bid : mbo::Side::Ask;
      int size = static_cast<int>(pick(12)) - 1;
      std::optional<double> prev;
      if (pick(4) == 0) prev = 5000.0 + (static_cast<int>(pick(161)) - 80) * tick;
      if (prev && pick(50) == 0) prev = impossible[pick(5)];
      if (pick(4) == 0) {
        fast.remove(id);
        plain.remove(id);
      } else {
        fast.change(id, price, side, size, prev);
        plain.change(id, price, side, size, prev);
      }
      if (step % 50 == 0 || step == 2999) {
        expect_same(fast, plain, step);
        if (HasFatalFailure()) return;
      }
    }
    // Emptied, the book starts clean and keeps working.
    for (const auto& [id, o] : std::map(plain.orders)) {
      fast.remove(id);
      plain.remove(id);
    }
    fast.change("1", 100.5, mbo::Side::Ask, 2, std::nullopt);
    plain.change("1", 100.5, mbo::Side::Ask, 2, std::nullopt);
    expect_same(fast, plain, -1);
  }
}

}  // namespace

namespace {

// Ids are read eight digits at a time: every position of a stray character or another digit,
// every length and the largest ids must still tell numbers from text and apart from each other.
TEST(MboBook, DecimalIdsOfEveryLengthAndStrayCharacters) {
  mbo::MboBook b;
  std::vector<std::string> ids;
  for (std::size_t len = 1; len <= 20; ++len) {
    std::string digits;
    for (std::size_t i = 0; i < len; ++i) digits += static_cast<char>('1' + i % 9);
    ids.push_back(digits);
    for (std::size_t at = 0; at < len; ++at) {
      for (char stray : {'/', ':', 'A', ' ', '\0', '\xb9', '0', '5', '9'}) {
        std::string s = digits;
        s[at] = stray;
        ids.push_back(s);
      }
    }
  }
  ids.push_back("9999999999999999999");   // the largest of 19 digits
  ids.push_back("18446744073709551615");  // 20 digits stay text
  ids.push_back("0");
  ids.push_back("00000000");
  // What a reader taking ':' for 10 or '/' for -1 would make of "1234567:" and "1234567/".
  ids.push_back("12345680");
  ids.push_back("12345669");
  ids.push_back("1234567:");
  ids.push_back("1234567/");
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) b.change(ids[i], 100, mbo::Side::Bid, 1, std::nullopt);
  EXPECT_EQ(b.order_count(), ids.size());  // no two ids collided
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(b.order(ids[i])) << i;
    b.remove(ids[i]);
    ASSERT_FALSE(b.order(ids[i])) << i;
  }
  EXPECT_TRUE(b.bids().empty());
}

// Decimal ids live in a table of their own: through growth and a long churn of removals (each
// moving later entries back into place), every id stays found and none comes back.
TEST(MboBook, DecimalIdsStayFoundThroughGrowthAndChurn) {
  std::mt19937_64 rng(81);
  mbo::MboBook b;
  std::map<std::string, int> live;
  auto id_of = [&](std::uint64_t k) {
    switch (k % 3) {
      case 0: return std::to_string(6412000000000 + k);                    // in sequence
      case 1: return std::to_string((k << 20) + 1);                        // sharing their low bits
      default: return std::to_string(rng() % 9999999999999999999ull + 1);  // anywhere
    }
  };
  std::vector<std::string> ids;
  for (std::uint64_t k = 0; k < 30000; ++k) ids.push_back(id_of(k));
  for (int step = 0; step < 120000; ++step) {
    const std::string& id = ids[rng() % ids.size()];
    if (rng() % 3 == 0) {
      b.remove(id);
      live.erase(id);
    } else {
      const int size = 1 + static_cast<int>(rng() % 9);
      b.change(id, 100, mbo::Side::Bid, size, std::nullopt);
      live[id] = size;
    }
  }
  ASSERT_EQ(b.order_count(), live.size());
  double total = 0;
  for (const auto& id : ids) {
    auto o = b.order(id);
    auto it = live.find(id);
    ASSERT_EQ(o.has_value(), it != live.end()) << id;
    if (!o) continue;
    EXPECT_EQ(o->size, it->second) << id;
    total += o->size;
  }
  EXPECT_EQ(b.bids().at(mbo::price_key(100)), total);
}

}  // namespace
