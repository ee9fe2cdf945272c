// The one-minute fetch: lag margins, the remembered margin, the dataset-range fallback
// and how its final error drives the entitlement pause.
#include <gtest/gtest.h>

#include "net/endpoints.hpp"
#include "databento/bars.hpp"
#include "databento/entitlement.hpp"
#include "fixture.hpp"

namespace db = lode::databento;
using namespace dbtest;

namespace {

constexpr const char* kRefusal = "Your account requires a subscription to GLBX.MDP3 for this range.";

class DatabentoFetchOhlcv : public DatabentoTest {
 protected:
  // The end each range request asked for, relative to `wall`, in minutes.
  std::vector<std::int64_t> requested_margins() {
    std::vector<std::int64_t> out;
    for (const auto& r : fake.range_requests()) {
      auto end = fakes::form_nanos(r, "end");
      out.push_back(end ? static_cast<std::int64_t>((ns(wall) - *end) / kMinuteNs) : -1);
    }
    return out;
  }
  // Refuses the next `n` range requests with `text`.
  void refuse_first(int n, std::string text, int status = 403) {
    const int base = static_cast<int>(fake.range_count());
    fake.script([=](const fakes::Req&, int i) -> std::optional<fakes::Resp> {
      if (i - base < n) return fakes::Resp::json({{"detail", text}}, status);
      return std::nullopt;
    });
  }
  lode::Result<std::vector<lode::market::Candle>> fetch(UtcTime start, UtcTime end) {
    return fakes::run(db::fetch_ohlcv("ES.c.0", start, end));
  }
};

}  // namespace

TEST_F(DatabentoFetchOhlcv, HoldsBackFifteenMinutesThenRemembersTwentyAfterItWorked) {
  auto bars = fetch(wall - 2h, wall);
  ASSERT_TRUE(bars.ok()) << bars.message();
  EXPECT_EQ(bars->size(), 105u);  // two hours less the 15-minute margin
  EXPECT_EQ(requested_margins(), (std::vector<std::int64_t>{15}));
  EXPECT_EQ(logged("fetch_ohlcv ES.c.0: 105 bars in").size(), 1u);
  EXPECT_EQ(logged("(end=now-15m)").size(), 1u);

  refuse_first(1, "Internal hiccup.", 500);
  bars = fetch(wall - 2h, wall);
  ASSERT_TRUE(bars.ok()) << bars.message();
  EXPECT_EQ(bars->size(), 100u);
  EXPECT_EQ(requested_margins(), (std::vector<std::int64_t>{15, 15, 20}));
  EXPECT_EQ(db::last_good_margin().load(), 20);
  EXPECT_EQ(logged("fetch_ohlcv ES.c.0: end=now-15m failed in").size(), 1u);
  EXPECT_EQ(logged("(Internal hiccup.)").size(), 1u);

  // 20 first from now on, until a fetch succeeds at 15.
  fake.script(nullptr);
  ASSERT_TRUE(fetch(wall - 2h, wall).ok());
  EXPECT_EQ(requested_margins().back(), 20);
  refuse_first(1, "Internal hiccup.", 500);
  ASSERT_TRUE(fetch(wall - 2h, wall).ok());
  EXPECT_EQ(requested_margins(), (std::vector<std::int64_t>{15, 15, 20, 20, 20, 15}));
  EXPECT_EQ(db::last_good_margin().load(), 15);
}

TEST_F(DatabentoFetchOhlcv, AnEndInThePastIsUsedAsIsAndTheLogNamesTheMargin) {
  auto bars = fetch(wall - 3h, wall - 1h);
  ASSERT_TRUE(bars.ok());
  EXPECT_EQ(bars->size(), 120u);
  EXPECT_EQ(requested_margins(), (std::vector<std::int64_t>{60}));
  EXPECT_EQ(logged("(end=now-15m)").size(), 1u);
}

TEST_F(DatabentoFetchOhlcv, AStartInsideTheMarginAnswersEmptyWithoutARequest) {
  auto bars = fetch(wall - 10min, wall);
  ASSERT_TRUE(bars.ok());
  EXPECT_TRUE(bars->empty());
  EXPECT_EQ(fake.range_count() + fake.dataset_range_count(), 0u);

  // The second margin's empty answer also ends the call: no fallback.
  refuse_first(1, "Internal hiccup.", 500);
  bars = fetch(wall - 17min, wall);
  ASSERT_TRUE(bars.ok());
  EXPECT_TRUE(bars->empty());
  EXPECT_EQ(fake.range_count(), 1u);
  EXPECT_EQ(fake.dataset_range_count(), 0u);
}

TEST_F(DatabentoFetchOhlcv, BothMarginsFailingFallsBackToTheAvailableEnd) {
  refuse_first(2, "Internal hiccup.", 500);
  fake.dataset_end("2024-03-06T13:30:00.000000000Z");
  auto bars = fetch(wall - 2h, wall);
  ASSERT_TRUE(bars.ok()) << bars.message();
  EXPECT_EQ(bars->size(), 30u);
  EXPECT_EQ(requested_margins(), (std::vector<std::int64_t>{15, 20, 90}));
  EXPECT_EQ(db::last_good_margin().load(), 15);
  EXPECT_EQ(logged("fetch_ohlcv ES.c.0: 30 bars in").size(), 1u);
  EXPECT_EQ(logged("(end=available_edge 2024-03-06 13:30:00 +00:00)").size(), 1u);

  // An available end not after the start: empty, successfully.
  refuse_first(2, "Internal hiccup.", 500);
  fake.dataset_end("2024-03-06T12:00:00Z");
  bars = fetch(wall - 2h, wall);
  ASSERT_TRUE(bars.ok());
  EXPECT_TRUE(bars->empty());
}

TEST_F(DatabentoFetchOhlcv, FallbackFailuresAreClassifiedAndOnlyThenPause) {
  // Both margins and the fallback refused for entitlement: the refusal is the answer,
  // the pause begins, and the next call is held at the gate without a request.
  fake.refuse_ranges(403, kRefusal);
  auto r = fetch(wall - 2h, wall);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kRefusal);
  EXPECT_EQ(fake.range_count(), 3u);
  EXPECT_EQ(fake.dataset_range_count(), 1u);
  EXPECT_TRUE(db::entitlement_paused());
  EXPECT_EQ(logged("[WARN]").size(), 1u);
  // Per-margin entitlement failures log at debug, below the info threshold.
  EXPECT_TRUE(logged("failed in").empty());

  r = fetch(wall - 2h, wall);
  EXPECT_EQ(r.message(), "databento entitlement lapsed (requests paused; probing every 10m)");
  EXPECT_EQ(fake.range_count(), 3u);
  EXPECT_EQ(fake.dataset_range_count(), 1u);
}

TEST_F(DatabentoFetchOhlcv, ALookupFailureAnswersTheSecondMarginsErrorClassified) {
  fake.script([](const fakes::Req&, int i) -> std::optional<fakes::Resp> {
    return fakes::Resp::json({{"detail", i == 0 ? "first failure" : "Needs a license to access this."}}, 403);
  });
  fake.refuse_dataset_range(500, "range service down");
  auto r = fetch(wall - 2h, wall);
  EXPECT_EQ(r.message(), "Needs a license to access this.");
  EXPECT_EQ(logged("fetch_ohlcv ES.c.0: get_dataset_range fallback failed (range service down)").size(), 1u);
  EXPECT_TRUE(db::entitlement_paused());
}

TEST_F(DatabentoFetchOhlcv, OtherFallbackErrorsDoNotPause) {
  fake.refuse_ranges(500, "Internal hiccup.");
  auto r = fetch(wall - 2h, wall);
  EXPECT_EQ(r.message(), "Internal hiccup.");
  EXPECT_FALSE(db::entitlement_paused());
  EXPECT_EQ(logged("failed in").size(), 2u);  // both margins, at info
}

TEST_F(DatabentoFetchOhlcv, KeyChecksComeBeforeAnyRequest) {
  set_key("   ");
  EXPECT_EQ(fetch(wall - 2h, wall).message(), "DATABENTO_API_KEY not set");
  set_key("not-32-characters");
  EXPECT_EQ(fetch(wall - 2h, wall).message(), "invalid Databento key: expected 32 characters, got 17");
  EXPECT_EQ(fake.http().request_count(), 0u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(DatabentoFetchOhlcv, AConnectionFailureIsTheHttpClientsText) {
  {
    fakes::HttpServer gone;
    lode::net::endpoints().set("databento.historical", gone.url());
  }  // closed: nothing listens there any more
  auto r = fetch(wall - 2h, wall);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.message().empty());
  EXPECT_EQ(logged("get_dataset_range fallback failed").size(), 1u);
  EXPECT_FALSE(db::entitlement_paused());
}
