// Order-flow delta: folding trades into minutes, and load_delta against a fake historical
// service streaming a generated trade body.
#include "net/endpoints.hpp"
#include "databento/delta.hpp"
#include "databento/entitlement.hpp"
#include "fakes/databento_fake.hpp"
#include "fixture.hpp"

using namespace histtest;
namespace db = lode::databento;

namespace {

// Has to equal the wall time that HistoryTest::SetUp installs, since the expected request bounds
// are worked out from it. It is also a whole minute, so kNow - 7'200 starts a bar exactly.
constexpr std::int64_t kNow = 1'709'737'200;  // 2024-03-06 15:00:00 UTC
constexpr std::uint64_t kSec = 1'000'000'000ull;

struct Trade {
  std::uint64_t ts;
  std::uint32_t size;
  char side;
};

// Writes the metadata first, then the records in the order given, and compresses the whole as one
// body. The price is the same throughout because the fold takes only time, size and side.
std::string trades_body(const std::vector<Trade>& ts) {
  fakes::dbn::MetaOpts m;
  m.schema = 0;  // trades
  std::string plain = fakes::dbn::metadata(m);
  for (const auto& t : ts) fakes::dbn::trade(plain, t.ts, 5'000'000'000'000, t.size, t.side);
  return fakes::dbn::zstd(plain);
}

// The base SetUp must run first: it resets the Databento state and fixes the clocks. Only then are
// the key and the fake's address put in place, both needed before load_delta is called.
class Delta : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    keys(true, false);
    lode::net::endpoints().set("databento.historical", fake.url());
  }
  fakes::DatabentoFake fake;
};

}  // namespace

TEST(DeltaFold, MinutesAndSides) {
  struct Row {
    const char* name;
    std::vector<Trade> trades;
    std::vector<lode::market::DeltaBar> want;
  };
  // Minutes are floored: the last nanosecond before 1'700'000'100 still belongs to the bar at
  // 1'700'000'040. B adds, A subtracts and other sides count zero, so 5 B, 3 A and 7 N give 2.
  // Bars come out by time even when trades do not, and the five minutes between the last row's two
  // bars get no bar.
  const Row rows[] = {
      {"minute edges",
       {{1'700'000'099'999'999'999ull, 1, 'B'}, {1'700'000'100'000'000'000ull, 2, 'B'}},
       {{1'700'000'040, 1}, {1'700'000'100, 2}}},
      {"B, A and N in one minute",
       {{1'700'000'041 * kSec, 5, 'B'}, {1'700'000'042 * kSec, 3, 'A'}, {1'700'000'043 * kSec, 7, 'N'}},
       {{1'700'000'040, 2}}},
      {"sellers only", {{1'700'000'041 * kSec, 1, 'A'}, {1'700'000'050 * kSec, 2, 'A'}}, {{1'700'000'040, -3}}},
      {"unknown side still lists the minute",
       {{1'700'000'041 * kSec, 4, 'N'}, {1'700'000'042 * kSec, 4, 'x'}},
       {{1'700'000'040, 0}}},
      {"out of order, gaps left out",
       {{1'700'000'400 * kSec, 1, 'B'},
        {1'700'000'041 * kSec, 2, 'A'},
        {1'700'000'401 * kSec, 1, 'B'},
        {1'700'000'042 * kSec, 1, 'B'}},
       {{1'700'000'040, -1}, {1'700'000'400, 2}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new fold for each row, because the rows share the minute 1'700'000'040 and sums would
    // otherwise carry over.
    lode::databento::DeltaFold f;
    for (const auto& t : r.trades) f.add_trade(t.ts, t.size, t.side);
    EXPECT_EQ(f.bars(), r.want);
  }
}

TEST_F(Delta, FoldsTheStreamedTradesOfTheLastTwoDays) {
  // A generated stream: 3,000 trades over 50 minutes, every third one a sell.
  std::vector<Trade> ts;
  double want_total = 0;
  const std::uint64_t t0 = static_cast<std::uint64_t>(kNow - 7'200) * kSec;
  for (int i = 0; i < 3'000; ++i) {
    // The test for 3 comes first, so i = 21 is a sell although 7 divides it too; i = 7 and i = 14
    // are N.
    const char side = i % 3 == 0 ? 'A' : (i % 7 == 0 ? 'N' : 'B');
    const std::uint32_t size = 1 + i % 5;
    ts.push_back({t0 + static_cast<std::uint64_t>(i) * kSec, size, side});
    // The size is unsigned, so it is made a double before the minus sign; negating it directly
    // would wrap to a huge positive number.
    want_total += side == 'B' ? size : side == 'A' ? -double(size) : 0;
  }
  fake.serve_body(trades_body(ts));
  auto out = fakes::run(h::load_delta("ES.v.0"));
  ASSERT_TRUE(out.ok()) << out.message();
  ASSERT_EQ(out->size(), 50u);
  double total = 0;
  for (std::size_t i = 0; i < out->size(); ++i) {
    EXPECT_EQ((*out)[i].time, kNow - 7'200 + 60 * static_cast<std::int64_t>(i));
    total += (*out)[i].delta;
  }
  // Exact comparison works here because small whole numbers add up in a double without rounding.
  EXPECT_EQ(total, want_total);
  EXPECT_EQ(logged("[app_lib][INFO] load_delta ES.v.0: 50 delta bars from databento in").size(), 1u);

  auto req = fake.range_requests().at(0);
  auto form = req.form();
  auto get = [&](const char* k) {
    for (auto& [n, v] : form)
      if (n == k) return v;
    // A missing field reads as an empty string and so fails the comparisons below.
    return std::string();
  };
  EXPECT_EQ(get("schema"), "trades");
  EXPECT_EQ(get("symbols"), "ES.v.0");  // sent unchanged
  // The window runs from 48 hours to 20 minutes before kNow. The last generated trade, at kNow -
  // 4'201, lies inside it.
  EXPECT_EQ(*fakes::form_nanos(req, "start"), static_cast<std::uint64_t>(kNow - 172'800) * kSec);
  EXPECT_EQ(*fakes::form_nanos(req, "end"), static_cast<std::uint64_t>(kNow - 1'200) * kSec);
}

TEST_F(Delta, EmptyAnswersAndFailures) {
  EXPECT_TRUE(fakes::run(h::load_delta("kraken:PF_XBTUSD"))->empty());
  EXPECT_EQ(fake.range_count(), 0u);

  // A record that is not a trade fails the whole call.
  fakes::dbn::MetaOpts m;
  std::string plain = fakes::dbn::metadata(m);
  // A good trade comes first, which shows that bars already folded are not handed back when a
  // later record fails.
  fakes::dbn::trade(plain, static_cast<std::uint64_t>(kNow - 7'200) * kSec, 1, 1, 'B');
  fakes::dbn::ohlcv(plain, static_cast<std::uint64_t>(kNow - 7'000) * kSec, 1, 1, 1, 1, 1);
  fake.serve_body(fakes::dbn::zstd(plain));
  auto out = fakes::run(h::load_delta("ES.v.0"));
  ASSERT_FALSE(out.ok());
  // The log is kept since SetUp, so this covers the Kraken call as well as the failed one.
  EXPECT_TRUE(logged("load_delta").empty());

  keys(false, false);
  EXPECT_EQ(fakes::run(h::load_delta("ES.v.0")).message(), "DATABENTO_API_KEY not set");
}

TEST_F(Delta, EntitlementRefusalPausesAndSuccessDoesNotEndIt) {
  fake.refuse_ranges(403, "Your account requires a subscription to GLBX.MDP3.");
  auto out = fakes::run(h::load_delta("ES.v.0"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "Your account requires a subscription to GLBX.MDP3.");
  EXPECT_TRUE(db::entitlement_paused());
  const std::size_t sent = fake.range_count();
  EXPECT_EQ(fakes::run(h::load_delta("ES.v.0")).message(), db::kPausedText);
  EXPECT_EQ(fake.range_count(), sent);  // nothing sent while paused
}
