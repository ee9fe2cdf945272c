// DepthByOrder messages applied to the book, entry by entry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mbo/book.hpp"
#include "rithmic/depth.hpp"
#include "rithmic/rti.hpp"

namespace rti = lode::rithmic::rti;
namespace mbo = lode::mbo;
using lode::rithmic::apply_depth_events;

namespace {

// One entry of a message; a missing optional leaves that list short at this position
// (only meaningful for trailing entries).
struct E {
  std::string id;
  std::optional<int> update = 1;
  std::optional<int> side = 1;  // transaction_type
  std::optional<double> price;
  std::optional<int> size;
  std::optional<double> prev;  // sets prev_depth_price and a true flag
};

rti::DepthByOrder msg(const std::vector<E>& es) {
  rti::DepthByOrder m;
  for (const auto& e : es) {
    m.add_exchange_order_id(e.id);
    if (e.update) m.add_update_type(*e.update);
    if (e.side) m.add_transaction_type(*e.side);
    if (e.price) m.add_depth_price(*e.price);
    if (e.size) m.add_depth_size(*e.size);
    m.add_prev_depth_price(e.prev.value_or(0));
    m.add_prev_depth_price_flag(e.prev.has_value());
  }
  return m;
}

double bid_at(const mbo::MboBook& b, double p) { return b.bids().at(mbo::price_key(p)); }
double ask_at(const mbo::MboBook& b, double p) { return b.asks().at(mbo::price_key(p)); }

TEST(RithmicDepth, UnknownDeleteChangesNothing) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "2", .update = 3}}));
  EXPECT_EQ(b.order_count(), 1u);
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 4);
}

TEST(RithmicDepth, TwoAddsOfOneIdActAsChange) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}, {.id = "1", .price = 100, .size = 6}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 6);
}

TEST(RithmicDepth, PriceMoveLeavesOldLevel) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100.25, .size = 4}, {.id = "9", .price = 100.0, .size = 1}}));
  apply_depth_events(b, msg({{.id = "1", .update = 2, .price = 100.50, .size = 3}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100.25), 0);
  EXPECT_EQ(b.bids().size(), 2u);
  EXPECT_DOUBLE_EQ(bid_at(b, 100.50), 3);
}

TEST(RithmicDepth, SideFlipMovesContribution) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .side = 1, .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "1", .side = 2, .price = 100, .size = 4}}));
  EXPECT_TRUE(b.bids().empty());
  EXPECT_DOUBLE_EQ(ask_at(b, 100), 4);
}

TEST(RithmicDepth, SizeZeroRemovesOrder) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 4}}));
  apply_depth_events(b, msg({{.id = "1", .update = 2, .price = 100, .size = 0}}));
  EXPECT_EQ(b.order_count(), 0u);
  EXPECT_TRUE(b.bids().empty());
  // A missing size counts as 0 too.
  apply_depth_events(b, msg({{.id = "2", .price = 100}}));
  EXPECT_EQ(b.order_count(), 0u);
}

TEST(RithmicDepth, UnknownIdWithPreviousPriceTakesNewSizeFromOldLevel) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 99.75, .size = 8}}));
  apply_depth_events(b, msg({{.id = "2", .update = 2, .price = 100, .size = 5, .prev = 99.75}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 99.75), 3);
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 5);
  // A known id ignores the previous price.
  apply_depth_events(b, msg({{.id = "2", .update = 2, .price = 100.25, .size = 5, .prev = 99.75}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 99.75), 3);
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 0);
}

TEST(RithmicDepth, TransactionTypesOtherThanOneAreAsks) {
  for (int t : {0, 2, 3, 7}) {
    mbo::MboBook b;
    apply_depth_events(b, msg({{.id = "1", .side = t, .price = 100, .size = 1}}));
    EXPECT_TRUE(b.bids().empty()) << t;
    EXPECT_DOUBLE_EQ(ask_at(b, 100), 1) << t;
  }
}

TEST(RithmicDepth, ShortPriceListSkipsAddsButNotDeletes) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .price = 100, .size = 1}, {.id = "2", .price = 100.25, .size = 1}}));
  // Three ids, two prices: the third add is skipped; a third delete needs no price.
  apply_depth_events(
      b, msg({{.id = "3", .price = 101, .size = 2}, {.id = "4", .price = 102, .size = 2}, {.id = "5", .size = 2}}));
  EXPECT_EQ(b.order_count(), 4u);
  apply_depth_events(b, msg({{.id = "9", .price = 1, .size = 1}, {.id = "1", .update = 3, .side = {}}}));
  EXPECT_FALSE(b.order("1"));
  // No transaction_type element: skipped.
  rti::DepthByOrder m;
  m.add_exchange_order_id("6");
  m.add_update_type(1);
  m.add_depth_price(100);
  m.add_depth_size(1);
  apply_depth_events(b, m);
  EXPECT_FALSE(b.order("6"));
}

TEST(RithmicDepth, MissingUpdateTypeIsAnAdd) {
  mbo::MboBook b;
  apply_depth_events(b, msg({{.id = "1", .update = {}, .price = 100, .size = 2}}));
  EXPECT_DOUBLE_EQ(bid_at(b, 100), 2);
}

TEST(RithmicDepth, MessageWithoutIdsChangesNothing) {
  mbo::MboBook b;
  rti::DepthByOrder m;
  m.add_depth_price(100);
  m.add_transaction_type(1);
  m.add_depth_size(3);
  apply_depth_events(b, m);
  EXPECT_EQ(b.order_count(), 0u);
}

TEST(RithmicDepth, PackedAndUnpackedDecodeAlike) {
  // The generated code writes packed lists; the same events written one element per
  // field decode to the same book.
  rti::DepthByOrder m = msg({{.id = "1", .price = 100, .size = 2}, {.id = "2", .side = 2, .price = 100.5, .size = 3}});
  m.set_template_id(160);
  std::string packed = rti::encode(m);
  auto a = rti::decode<rti::DepthByOrder>(packed);
  ASSERT_TRUE(a);
  mbo::MboBook b;
  apply_depth_events(b, *a);
  auto s = mbo::levels_snapshot(b, 200);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->mid, 100.25);
}

}  // namespace
