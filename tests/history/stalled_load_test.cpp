// One-minute history from a Databento server that does not answer: the load as a whole,
// both attempts with every request in them, ends at its bound and says why.
#include "net/endpoints.hpp"
#include "fakes/databento_fake.hpp"
#include "fixture.hpp"

using namespace histtest;
using namespace std::chrono_literals;
using Hold = fakes::DatabentoFake::Hold;

namespace {

class StalledLoad : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    keys(true, false);
    h::testing::set_sources(std::nullopt);  // the real Databento route
    lode::net::endpoints().set("databento.historical", fake.url());
  }
  fakes::DatabentoFake fake;
};

}  // namespace

// A server that never answers, and one that answers only the dataset range: the trader
// hears at the bound, and the request still waiting is called off.
TEST_F(StalledLoad, AServerThatDoesNotAnswerIsNamedAtTheBound) {
  h::testing::set_history_bound(500ms);
  for (Hold hold : {Hold::All, Hold::Ranges}) {
    SCOPED_TRACE(hold == Hold::All ? "held" : "range only");
    fake.hold(hold);
    const std::size_t before = fake.range_count();
    auto out = fakes::run(h::load_history("ESZ5", std::nullopt, "databento"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), "no history for ESZ5 (Databento did not answer in 0.5 s)");
    // At most the first margin's request went out: the bound came before its own time-out.
    EXPECT_LE(fake.range_count() - before, 1u);
  }
  EXPECT_EQ(fake.dataset_range_count(), 0u);
  EXPECT_EQ(logged("[app_lib][WARN] load_history ESZ5: databento did not answer in 500ms, load given up").size(), 2u);

  // The same server answering again serves the next load at once (with the usual bound,
  // so a busy machine's slow serving is not taken for a stall).
  fake.hold(Hold::None);
  h::testing::set_history_bound(h::kHistoryBound);
  auto again = fakes::run(h::load_history("ESZ5", std::nullopt, "databento"));
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_FALSE(again->empty());
}

// The bound covers the second attempt too: a first attempt that fails at once does not
// give the second a time of its own.
TEST_F(StalledLoad, TheBoundCoversBothAttempts) {
  h::testing::set_sources(sources());
  h::testing::set_history_bound(300ms);
  std::atomic<int> asked{0};
  auto s = sources();
  s.databento_ohlcv = [&asked](std::string, h::UtcTime, h::UtcTime) -> h::Aw<Bars> {
    if (++asked == 1) co_return lode::err("Databento returned HTTP 502");
    co_await lode::rt::sleep(std::chrono::hours(1));
    co_return Bars{};
  };
  h::testing::set_sources(s);
  auto out = fakes::run(h::load_history("ESZ5", std::nullopt, "databento"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "no history for ESZ5 (Databento did not answer in 0.3 s)");
  EXPECT_EQ(asked.load(), 2);
}

TEST(HistoryBound, IsAMinute) { EXPECT_EQ(h::kHistoryBound, std::chrono::seconds(60)); }
