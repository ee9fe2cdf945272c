// Contract resolution without a gateway: roots, explicit contracts, the directory's reply,
// NQ's month, and how long a cached answer holds.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "rithmic/contract.hpp"

namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;
namespace cache = lode::rithmic::front_month_cache;
using namespace std::chrono;

namespace {

// Builds a UTC time from calendar parts, to the minute, so the cases can sit right on either side
// of 22:00.
lode::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi);
}

// The root is the text before the first dot, and it is an explicit contract when it ends in an
// ASCII digit. "ESZ5.v.0" gives ESZ5 for both; "ES.v.0" also ends in a digit, but that one is in
// the suffix, so there is no contract.
TEST(RithmicContract, ExplicitContractsAndRoots) {
  struct Case {
    const char* symbol;
    const char* root;
    std::optional<std::string> contract;
  } cases[] = {
      {"ESZ5", "ESZ5", "ESZ5"},
      {"ESZ5.v.0", "ESZ5", "ESZ5"},
      {"ESZ5.CME", "ESZ5", "ESZ5"},
      {"ES.v.0", "ES", std::nullopt},
      {"ES.c.0", "ES", std::nullopt},
      {"ES", "ES", std::nullopt},
      {"ES\xd9\xa5", "ES\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE is no digit here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rithmic::root_of(c.symbol), c.root) << c.symbol;
    EXPECT_EQ(rithmic::explicit_contract(c.symbol), c.contract) << c.symbol;
  }
}

TEST(RithmicContract, ReplyPrefersTradingSymbol) {
  rti::ResponseFrontMonthContract r;
  r.set_trading_symbol("ESZ5");
  r.set_symbol("ES");
  EXPECT_EQ(*rithmic::contract_from_reply(r, "ES"), "ESZ5");

  rti::ResponseFrontMonthContract only;
  only.set_symbol("ESZ5");
  EXPECT_EQ(*rithmic::contract_from_reply(only, "ES"), "ESZ5");

  rti::ResponseFrontMonthContract empty;
  // Set but empty is not the same as absent: the symbol is not used in its place, and the reply is
  // an error.
  empty.set_trading_symbol("");
  empty.set_symbol("ESZ5");
  auto e = rithmic::contract_from_reply(empty, "ES");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), "rithmic returned no front-month contract for ES: rp=[]");

  rti::ResponseFrontMonthContract none;
  none.add_rp_code("7");
  none.add_rp_code("no data");
  auto n = rithmic::contract_from_reply(none, "CL");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.message(), "rithmic returned no front-month contract for CL: rp=[\"7\", \"no data\"]");
}

// The match is case-sensitive, and NQ itself does not borrow, though MNQ does.
TEST(RithmicContract, OnlyEquityIndexRootsBorrowNqMonth) {
  for (const char* r : {"ES", "MES", "MNQ", "RTY", "M2K", "EMD"}) EXPECT_TRUE(rithmic::borrows_nq_month(r)) << r;
  for (const char* r : {"CL", "ZN", "GC", "NQ", "es", ""}) EXPECT_FALSE(rithmic::borrows_nq_month(r)) << r;
  EXPECT_EQ(rithmic::nq_month("NQZ5"), "Z5");
  // Both leading NQs are dropped, not just the first. With nothing left after the prefix, as in
  // the next line, there is no month.
  EXPECT_EQ(rithmic::nq_month("NQNQH6"), "H6");
  EXPECT_EQ(rithmic::nq_month("NQ"), std::nullopt);
}

// The break is strictly later than the given time: at exactly 22:00 the answer is the next day's,
// across a year's end too.
TEST(RithmicContract, NextDailyBreakIs2200Utc) {
  EXPECT_EQ(rithmic::next_daily_break(at(2025, 12, 14, 21, 59)), at(2025, 12, 14, 22));
  EXPECT_EQ(rithmic::next_daily_break(at(2025, 12, 14, 22, 0)), at(2025, 12, 15, 22));
  EXPECT_EQ(rithmic::next_daily_break(at(2025, 12, 14, 23, 30)), at(2025, 12, 15, 22));
  EXPECT_EQ(rithmic::next_daily_break(at(2025, 12, 31, 22, 1)), at(2026, 1, 1, 22));
}

// Tests move time by assigning now_, which the replaced wall clock reads on each call. The clock
// must be reset in TearDown because its function points into this fixture. The cache outlives a
// test, so it is cleared at both ends.
class RithmicFrontMonthCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::clear();
    lode::clock::testing::set_wall([this] { return now_; });
  }
  void TearDown() override {
    cache::clear();
    lode::clock::testing::reset();
  }
  lode::UtcTime now_ = at(2025, 12, 14, 15);
};

TEST_F(RithmicFrontMonthCache, EntryLapsesAt2200NotBefore) {
  // Stored at 15:00, so it holds until 22:00 the same day; at that very minute it is already gone.
  cache::put("ES", "ESZ5");
  now_ = at(2025, 12, 14, 21, 59);
  EXPECT_EQ(cache::get("ES"), "ESZ5");
  now_ = at(2025, 12, 14, 22);
  EXPECT_EQ(cache::get("ES"), std::nullopt);
  // Stored after the break, it holds until the next day's.
  cache::put("ES", "ESH6");
  now_ = at(2025, 12, 15, 21, 59);
  EXPECT_EQ(cache::get("ES"), "ESH6");
}

TEST_F(RithmicFrontMonthCache, LaterInsertWinsAndClearEmpties) {
  cache::put("ES", "ESZ5");
  cache::put("ES", "ESH6");
  cache::put("NQ", "NQZ5");
  EXPECT_EQ(cache::get("ES"), "ESH6");
  // Entries are keyed by root, so a symbol with a suffix finds its entry once root_of has cut it
  // to ES.
  EXPECT_EQ(cache::get(rithmic::root_of("ES.v.0")), "ESH6");
  cache::clear();
  EXPECT_EQ(cache::get("ES"), std::nullopt);
  EXPECT_EQ(cache::get("NQ"), std::nullopt);
}

}  // namespace
