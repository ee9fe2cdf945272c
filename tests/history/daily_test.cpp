// Daily history: the span and window arithmetic, the routing of load_daily, the window
// fetches against a fake historical service, and the overall time-out.
#include "net/endpoints.hpp"
#include "databento/daily.hpp"
#include "fakes/databento_fake.hpp"
#include "fixture.hpp"

using namespace histtest;
using namespace std::chrono_literals;
using lode::databento::UtcTime;

namespace {

UtcTime at(std::int64_t unix_secs) { return UtcTime(std::chrono::seconds(unix_secs)); }
UtcTime date(int y, unsigned m, unsigned d) { return UtcTime(std::chrono::sys_days(std::chrono::year(y) / m / d)); }
constexpr std::int64_t kNow = 1'709'737'200;  // 2024-03-06 15:00:00 UTC
// 366 days of 86,400 seconds, so a span of whole years never falls short of the calendar.
constexpr std::int64_t kYear = 31'622'400;
constexpr std::uint64_t kDayNs = 86'400'000'000'000ull;

class Daily : public HistoryTest {};

// The fake answers each window with one daily bar per day of its range.
class DailyFetch : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    keys(true, false);
    lode::net::endpoints().set("databento.historical", fake.url());
    // The test's own hook sees each request first. When it is unset or returns nothing, the
    // request gets the regular daily bars.
    fake.script([this](const fakes::Req& r, int i) -> std::optional<fakes::Resp> {
      if (auto s = extra ? extra(r, i) : std::nullopt) return s;
      return days_between(*fakes::form_nanos(r, "start"), *fakes::form_nanos(r, "end"));
    });
  }
  static fakes::Resp days_between(std::uint64_t start, std::uint64_t end) {
    fakes::dbn::MetaOpts m;
    m.schema = 9;  // ohlcv-1d
    std::string plain = fakes::dbn::metadata(m);
    // Rounds the start up to the next UTC midnight and stops before the end: a start at 01:30
    // gives its first bar on the following day, while a start at midnight keeps that day.
    for (std::uint64_t t = (start + kDayNs - 1) / kDayNs * kDayNs; t < end; t += kDayNs)
      fakes::dbn::ohlcv(plain, t, 5'000'000'000'000, 5'010'000'000'000, 4'990'000'000'000, 5'005'000'000'000, 1000,
                        0x23);
    return fakes::Resp::text(fakes::dbn::zstd(plain)).header("Content-Type", "application/octet-stream");
  }
  // The end of each range request, as days before today's midnight, in request order.
  std::vector<std::int64_t> ends() {
    std::vector<std::int64_t> out;
    // The integer division drops the time of day, 15:00 for kNow, before the value is scaled to
    // nanoseconds.
    const std::uint64_t midnight = static_cast<std::uint64_t>(kNow) / 86'400 * 86'400 * 1'000'000'000ull;
    // Both sides are made signed before subtracting, so an end later than midnight would show as a
    // negative number and not wrap around.
    for (const auto& r : fake.range_requests())
      out.push_back((static_cast<std::int64_t>(midnight) - static_cast<std::int64_t>(*fakes::form_nanos(r, "end"))) /
                    static_cast<std::int64_t>(kDayNs));
    return out;
  }
  fakes::DatabentoFake fake;
  std::function<std::optional<fakes::Resp>(const fakes::Req&, int)> extra;
};

}  // namespace

TEST(DailyArithmetic, SpanOfYears) {
  const UtcTime now = at(kNow);
  struct Row {
    std::optional<std::uint32_t> years;
    std::int64_t n;
  };
  // No value means 15 years, and a given one is held between 1 and 20, so 0 becomes 1 and 25
  // becomes 20.
  for (const Row r : {Row{std::nullopt, 15}, Row{0, 1}, Row{1, 1}, Row{20, 20}, Row{25, 20}})
    EXPECT_EQ(h::daily_span_start(r.years, now), now - std::chrono::seconds(r.n * kYear)) << r.n;
}

TEST(DailyArithmetic, WindowsAreClampedAndCut) {
  const UtcTime now = at(kNow);
  const UtcTime midnight = date(2024, 3, 6);
  // Ends at today's midnight, never inside the current day.
  auto w = lode::databento::daily_windows(midnight - 10 * 24h, now, now);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (lode::databento::DailyWindow{midnight - 10 * 24h, midnight}));
  // Exactly 732 days: one window; 733: two, the newest one day long.
  EXPECT_EQ(lode::databento::daily_windows(midnight - 732 * 24h, now, now).size(), 1u);
  w = lode::databento::daily_windows(midnight - 733 * 24h, now, now);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (lode::databento::DailyWindow{midnight - 733 * 24h, midnight - 24h}));
  EXPECT_EQ(w[1], (lode::databento::DailyWindow{midnight - 24h, midnight}));
  // Twenty years reach before 2010-06-06 and start there; the time of day is kept.
  w = lode::databento::daily_windows(h::daily_span_start(20, now), now, now);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front().start, date(2010, 6, 6));
  // From 2010-06-06 to 2024-03-06 is 5,022 days, which makes seven windows of at most 732 days.
  // Without the clamp, 20 years of 366 days would make exactly ten.
  EXPECT_LE(w.size(), 10u);
  // Windows are cut from the oldest end, so each one but the last has full length and starts where
  // the one before it ended. The remainder falls to the newest.
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    EXPECT_EQ(w[i].end - w[i].start, lode::databento::kDailyWindow);
    EXPECT_EQ(w[i].end, w[i + 1].start);
  }
  EXPECT_EQ(w.back().end, midnight);
  // Nothing to ask: a span ending before it starts after clamping.
  EXPECT_TRUE(lode::databento::daily_windows(midnight, now, now).empty());
  // The whole span lies before the first day with data, so clamping moves the start past the end.
  EXPECT_TRUE(lode::databento::daily_windows(date(2001, 1, 1), date(2009, 1, 1), now).empty());
}

TEST_F(Daily, Routing) {
  struct Row {
    const char* name;
    std::string symbol;
    std::optional<std::uint32_t> years;
    std::optional<std::string> via;
    bool db_key, rithmic;
    std::vector<Result<Bars>> rithmic_ans;
    std::vector<std::string> calls;
    // Tells which source answered, since each has its own last close: 8 for Kraken, 5 for
    // Databento, 4 for Rithmic. None means an empty result.
    std::optional<double> close;
  };
  const std::int64_t fifteen = 15 * kYear;
  // Rithmic is tried first when "via" is absent or exactly "rithmic"; the capitalised form skips
  // it. An empty or failed answer falls through to Databento, which is asked for the .c.0 form of
  // the symbol. Rithmic receives the years as given, 25, whereas Databento receives the clamped
  // span, 20 years in seconds. Kraken perpetuals and tt pairs go to Kraken whatever "via" says,
  // and other prefixed symbols ask no source.
  const Row rows[] = {
      {"kraken perpetual", "kraken:PF_XBTUSD", {}, "databento", true, true, {}, {"kraken_daily XBTUSD"}, 8},
      {"tt pair", "tt:BTC/USD", {}, "rithmic", true, true, {}, {"kraken_daily XBTUSD"}, 8},
      {"other kraken", "kraken:FI_XBTUSD_240329", {}, {}, true, true, {}, {}, {}},
      {"stock", "stock:AAPL", {}, {}, true, true, {}, {}, {}},
      {"rithmic first", "ES.v.0", 3, {}, true, true, {bars(4)}, {"rithmic_daily ES.v.0 3"}, 4},
      {"rithmic empty",
       "ES.v.0",
       {},
       "rithmic",
       true,
       true,
       {Bars{}},
       {"rithmic_daily ES.v.0 -", "databento_daily ES.c.0 " + std::to_string(fifteen)},
       5},
      {"capital Rithmic skips it",
       "ES.v.0",
       0,
       "Rithmic",
       true,
       true,
       {},
       {"databento_daily ES.c.0 " + std::to_string(kYear)},
       5},
      {"rithmic error",
       "NQ.v.0",
       25,
       {},
       true,
       true,
       {lode::err("replay refused")},
       {"rithmic_daily NQ.v.0 25", "databento_daily NQ.c.0 " + std::to_string(20 * kYear)},
       5},
      {"no key, no rithmic", "ES.v.0", {}, {}, false, false, {}, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    keys(r.db_key, false);
    {
      // The inner block releases the lock before load_daily runs; held any longer, it could stall
      // a fake source that needs it.
      std::lock_guard lk(mu);
      creds.reset();
      if (r.rithmic) creds = lode::rithmic::Creds{"trader", "pw", "x"};
      // The queues are replaced, not added to, because a row that never asks a source leaves its
      // answer unused.
      rithmic.queue.assign(r.rithmic_ans.begin(), r.rithmic_ans.end());
      kraken_daily.queue = {bars(8)};
      databento.queue = {bars(5)};
    }
    auto out = fakes::run(h::load_daily(r.symbol, r.years, r.via));
    ASSERT_TRUE(out.ok()) << out.message();
    // Checks the order of the calls as well as the calls themselves, and for rows with an empty
    // list that no source was asked.
    EXPECT_EQ(take_calls(), r.calls);
    if (r.close) {
      ASSERT_FALSE(out->empty());
      EXPECT_EQ(out->back().close, *r.close);
    } else {
      EXPECT_TRUE(out->empty());
    }
  }
  EXPECT_EQ(logged("[rithmic][WARN] load_daily NQ.v.0: rithmic failed (replay refused), falling back").size(), 1u);
  // Two rows reach Databento for ES: the empty Rithmic answer and the capitalised "via". The
  // argument of bars() is the last close, not a count, hence 2 bars from bars(5).
  EXPECT_EQ(logged("[databento][INFO] load_daily ES.c.0: 2 daily bars from databento in").size(), 2u);
}

TEST_F(Daily, KrakenErrorAndTimeOut) {
  keys(true, false);
  kraken_daily.queue = {lode::err("Kraken OHLC: EQuery:Unknown asset pair")};
  // A Kraken failure is passed on unchanged, with no fallback to Databento even though its key is
  // set.
  EXPECT_EQ(fakes::run(h::load_daily("tt:FOO", {}, {})).message(), "Kraken OHLC: EQuery:Unknown asset pair");

  h::testing::set_daily_bound(150ms);
  daily_delay = 5s;
  // "tasty" keeps Rithmic out, so the load goes straight to the delayed Databento source and the
  // 150 ms bound expires long before its 5 seconds.
  auto out = fakes::run(h::load_daily("ES.v.0", {}, "tasty"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "daily history timed out");
  auto l = logged("load_daily ES.c.0: TIMED OUT after ");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("ms (>90s)"), std::string::npos);
}

TEST_F(DailyFetch, WindowsMergeInTimeOrderWithoutRepeats) {
  const UtcTime now = at(kNow);
  // Overlapping windows are impossible by construction, so make the fake repeat a day.
  extra = [](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    const auto s = *fakes::form_nanos(r, "start");
    return days_between(s - kDayNs, *fakes::form_nanos(r, "end"));  // one day before the window too
  };
  auto out = fakes::run(lode::databento::fetch_daily("ES.c.0", date(2024, 3, 6) - 800 * 24h, now));
  ASSERT_TRUE(out.ok()) << out.message();
  // 800 days are cut into 732 and 68. The extra day in the newer answer is also the last day of
  // the older one, and the merge has to drop that repeat.
  EXPECT_EQ(fake.range_count(), 2u);
  ASSERT_EQ(out->size(), 801u);  // 800 days and the one before the span, each once
  for (std::size_t i = 1; i < out->size(); ++i) ASSERT_LT((*out)[i - 1].time, (*out)[i].time);
  // The newest bar belongs to yesterday, because the range ends at today's midnight and excludes
  // it.
  EXPECT_EQ(out->back().time, kNow / 86'400 * 86'400 - 86'400);
  EXPECT_EQ(out->back().close, 5005);
}

TEST_F(DailyFetch, NewestWindowStepsItsEndBack) {
  const UtcTime now = at(kNow);
  // The newest window is refused until its end is two days earlier.
  extra = [](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    const std::uint64_t midnight = static_cast<std::uint64_t>(kNow) / 86'400 * 86'400 * 1'000'000'000ull;
    // The comparison is strict, so ends 0 and 1 days back are refused and an end exactly 2 days
    // back is served. Of the 30 days asked for, 28 remain.
    if (*fakes::form_nanos(r, "end") > midnight - 2 * kDayNs)
      return fakes::Resp::json({{"detail", "data for this day is not available yet"}}, 422);
    return std::nullopt;
  };
  auto out = fakes::run(lode::databento::fetch_daily("ES.c.0", date(2024, 3, 6) - 30 * 24h, now));
  ASSERT_TRUE(out.ok()) << out.message();
  EXPECT_EQ(ends(), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(out->size(), 28u);

  // A newest window 1.5 days long is tried at most twice, then fails with the last error.
  extra = [](const fakes::Req&, int) -> std::optional<fakes::Resp> {
    return fakes::Resp::json({{"detail", "not yet"}}, 422);
  };
  const std::size_t before = fake.range_count();
  // After one step back of a day, half a day is left; a second step would put the end before the
  // start, so the attempts stop at two.
  out = fakes::run(lode::databento::fetch_daily("ES.c.0", date(2024, 3, 6) - 36h, now));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "not yet");
  EXPECT_EQ(fake.range_count() - before, 2u);
}

TEST_F(DailyFetch, OneFailedWindowFailsTheLoad) {
  extra = [](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    // The 2000 days make windows of 732, 732 and 536 days, which end 1268, 536 and 0 days before
    // midnight. The two older ones are refused and the newest succeeds, yet its bars are not
    // returned as a partial result.
    if (*fakes::form_nanos(r, "end") < static_cast<std::uint64_t>(kNow - 100 * 86'400) * 1'000'000'000ull)
      return fakes::Resp::json({{"detail", "old window refused"}}, 500);
    return std::nullopt;
  };
  auto out = fakes::run(lode::databento::fetch_daily("ES.c.0", date(2024, 3, 6) - 2000 * 24h, at(kNow)));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "old window refused");
  // One request per window: the step back seen for the newest window is not applied to these older
  // ones.
  EXPECT_EQ(fake.range_count(), 3u);
}

TEST_F(DailyFetch, TimeOutDropsEveryWindowInFlight) {
  // The scripted sources of the fixture would never reach the HTTP fake, whose requests are
  // counted below.
  h::testing::set_sources(std::nullopt);  // the real Databento route
  h::testing::set_daily_bound(300ms);
  extra = [](const fakes::Req& r, int) -> std::optional<fakes::Resp> {
    auto resp = days_between(*fakes::form_nanos(r, "start"), *fakes::form_nanos(r, "end"));
    // Ten times the bound, so no window can finish before the load is abandoned.
    return resp.after(3s);
  };
  auto out = fakes::run(h::load_daily("ES.v.0", 20, "tasty"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "daily history timed out");
  // Twenty years from 2010-06-06 make seven windows, all in flight at once.
  EXPECT_TRUE(fake.http().wait_for_requests(7));
  EXPECT_EQ(fake.range_count(), 7u);
}
