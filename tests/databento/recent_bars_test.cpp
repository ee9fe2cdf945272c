#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/row_lookup.hpp"
#include "databento/recent_bars.hpp"

namespace {

using lode::databento::recent_bars;
using lode::databento::recent_fold;
using lode::databento::recent_fold_trade;
using lode::databento::ReplayCursor;
using lode::market::Candle;

constexpr std::int64_t kT = 1'709'737'200;  // a minute's start
constexpr std::uint64_t kSec = 1'000'000'000ull;

class RecentBarsTest : public ::testing::Test {
 protected:
  void SetUp() override { lode::databento::recent_testing::reset(); }
  void TearDown() override { lode::databento::recent_testing::reset(); }
};

TEST_F(RecentBarsTest, FoldsTradesOfOneMinuteIntoOneBar) {
  struct Step {
    double price, size;
    Candle want;
  };
  const std::vector<Step> steps = {
      {100.0, 1, {kT, 100, 100, 100, 100, 1}},
      {101.5, 2, {kT, 100, 101.5, 100, 101.5, 3}},
      {99.0, 1, {kT, 100, 101.5, 99, 99, 4}},
      {100.25, 0.5, {kT, 100, 101.5, 99, 100.25, 4.5}},
  };
  for (const auto& s : steps) {
    recent_fold("ES.v.0", kT, s.price, s.size);
    ASSERT_EQ(recent_bars("ES.v.0"), std::vector<Candle>{s.want}) << "after price " << s.price;
  }
}

TEST_F(RecentBarsTest, KeepsThirtyMinutesBeforeTheNewestFoldInAscendingOrder) {
  // Every other minute over 40 minutes, out of order: a minute without trades has no bar.
  for (std::int64_t m = 0; m <= 40; m += 2) recent_fold("ES.v.0", kT + (40 - m) * 60, 10.0 + static_cast<double>(m), 1);
  recent_fold("ES.v.0", kT + 40 * 60, 99, 1);  // the newest minute again: trims from 40 min
  auto bars = recent_bars("ES.v.0");
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front().time, kT + 10 * 60);  // exactly 1,800 s before the newest stays
  EXPECT_EQ(bars.back().time, kT + 40 * 60);
  EXPECT_EQ(bars.size(), 16u);
  for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_LT(bars[i - 1].time, bars[i].time);

  // Minute by minute the window holds 31 bars at most.
  for (std::int64_t m = 0; m < 45; ++m) recent_fold("NQ.v.0", kT + m * 60, 1, 1);
  bars = recent_bars("NQ.v.0");
  ASSERT_EQ(bars.size(), 31u);
  EXPECT_EQ(bars.front().time, kT + 14 * 60);
}

TEST_F(RecentBarsTest, SixtyFifthSymbolEvictsTheStalestOtherSymbol) {
  for (int i = 0; i < 64; ++i) recent_fold("S" + std::to_string(i), kT + (i == 17 ? -600 : i * 60), 1, 1);
  EXPECT_EQ(lode::databento::recent_testing::symbol_count(), 64u);
  // The new symbol's own bar is the oldest of all, yet another symbol goes.
  recent_fold("NEW.v.0", kT - 3600, 1, 1);
  EXPECT_EQ(lode::databento::recent_testing::symbol_count(), 64u);
  EXPECT_TRUE(recent_bars("S17").empty());
  EXPECT_EQ(recent_bars("NEW.v.0").size(), 1u);
  EXPECT_EQ(recent_bars("S0").size(), 1u);
}

TEST_F(RecentBarsTest, UnknownOrDifferentlySpelledSymbolsHaveNoBars) {
  recent_fold("ES.v.0", kT, 1, 1);
  EXPECT_TRUE(recent_bars("ES.c.0").empty());
  EXPECT_TRUE(recent_bars("es.v.0").empty());
  EXPECT_TRUE(recent_bars("").empty());
}

TEST_F(RecentBarsTest, CommandAnswersTheBarsAsCandleJson) {
  recent_fold("ES.v.0", kT + 60, 2.5, 3);
  recent_fold("ES.v.0", kT, 2, 1);
  lode::cmd::Ctx ctx;
  lode::cmd::Args args;
  args.values = {lode::cmd::Json("ES.v.0")};
  args.byte_values.resize(1);
  auto r = testcmd::sync_fn("databento_recent_bars")(ctx, args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), R"([{"time":1709737200,"open":2.0,"high":2.0,"low":2.0,"close":2.0,"volume":1.0},)"
                       R"({"time":1709737260,"open":2.5,"high":2.5,"low":2.5,"close":2.5,"volume":3.0}])");
  args.values = {lode::cmd::Json("ES.c.0")};
  EXPECT_EQ(testcmd::sync_fn("databento_recent_bars")(ctx, args)->dump(), "[]");
}

TEST_F(RecentBarsTest, ReplayedTradesAreFoldedOnce) {
  // Event times in seconds; three trades share the second 30.
  const std::vector<std::pair<std::uint64_t, double>> first = {{10, 1}, {30, 2}, {30, 3}, {70, 4}, {70, 5}};
  ReplayCursor s1;
  for (auto [t, size] : first) EXPECT_TRUE(recent_fold_trade("ES.v.0", (kT + t) * kSec, 100, size, s1));

  // The next session replays from before the first trade and then goes on: a third trade
  // at second 70 and a later one are new.
  const std::vector<std::pair<std::uint64_t, double>> replay = {{10, 1}, {30, 2}, {30, 3}, {70, 4},
                                                                {70, 5}, {70, 6}, {90, 7}};
  ReplayCursor s2;
  std::vector<bool> folded;
  for (auto [t, size] : replay) folded.push_back(recent_fold_trade("ES.v.0", (kT + t) * kSec, 100, size, s2));
  EXPECT_EQ(folded, (std::vector<bool>{false, false, false, false, false, true, true}));

  auto bars = recent_bars("ES.v.0");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].volume, 1 + 2 + 3);
  EXPECT_EQ(bars[1].volume, 4 + 5 + 6 + 7);

  // A symbol no session has folded takes every trade; so does a replay that starts after
  // the newest folded trade.
  ReplayCursor s3;
  EXPECT_TRUE(recent_fold_trade("NQ.v.0", kT * kSec, 1, 1, s3));
  ReplayCursor s4;
  EXPECT_TRUE(recent_fold_trade("ES.v.0", (kT + 600) * kSec, 100, 1, s4));
}

}  // namespace
