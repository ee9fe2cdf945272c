// The order-by-order book: price keys, ladders, snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
      {0.000025, 3},  // 2.5 -> 3
      {-0.000025, -3},
      {100.25, 10025000},
      {4500.000004, 450000000},
      {4500.000001, 450000000},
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
  b.change("1", 4500.000004, mbo::Side::Bid, 2, std::nullopt);
  b.change("2", 4500.000001, mbo::Side::Bid, 3, std::nullopt);
  ASSERT_EQ(b.bids().size(), 1u);
  EXPECT_EQ(b.bids().best().key, 450000000);
  EXPECT_DOUBLE_EQ(b.bids().best().size, 5);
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
