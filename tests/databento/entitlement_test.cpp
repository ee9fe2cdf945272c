// The entitlement pause's timeline on an injected monotonic clock, and probe_databento.
#include <gtest/gtest.h>

#include <thread>

#include "databento/entitlement.hpp"
#include "databento/probe.hpp"
#include "fixture.hpp"

namespace db = lode::databento;
using namespace dbtest;

namespace {

constexpr const char* kRefusal = "Account requires a subscription to GLBX.MDP3.";
constexpr const char* kWarn =
    "historical entitlement lapsed \u2014 pausing requests, probing every 10m (resubscribe to restore CME data)";

class DatabentoEntitlement : public DatabentoTest {
 protected:
  lode::Result<lode::cmd::Json> probe() { return fakes::run(db::cmd_probe_databento({}, {})); }
};

}  // namespace

TEST(DatabentoEntitlementText, RecognisesOnlyTheServicesExactPhrases) {
  struct Case {
    const char* text;
    bool entitlement;
  } cases[] = {
      {"This dataset requires a subscription.", true},
      {"You need a license to access GLBX.MDP3 data before 2024.", true},
      {"Requires a subscription", false},
      {"License to access", false},
      {"Internal server error", false},
  };
  for (const auto& c : cases) EXPECT_EQ(db::is_entitlement_err(lode::err(c.text)), c.entitlement) << c.text;
}

TEST_F(DatabentoEntitlement, TimelineOfAPauseOnAnInjectedClock) {
  EXPECT_TRUE(db::entitlement_gate().ok());
  // Other errors pass through untouched.
  EXPECT_EQ(db::entitlement_classify(lode::err("timeout")).message, "timeout");
  EXPECT_FALSE(db::entitlement_paused());

  EXPECT_EQ(db::entitlement_classify(lode::err(kRefusal)).message, kRefusal);
  advance(30s);
  db::entitlement_classify(lode::err(kRefusal));  // renews without a second warning
  EXPECT_EQ(logged(kWarn).size(), 1u);
  EXPECT_EQ(logged("[WARN]").size(), 1u);
  EXPECT_EQ(std::u32string(U"historical entitlement lapsed \u2014 pausing requests, probing every 10m "
                           U"(resubscribe to restore CME data)")
                .size(),
            101u);

  // The record holds the second refusal's instant: 599 s after it, still paused.
  advance(599s);
  EXPECT_EQ(db::entitlement_gate().message(), db::kPausedText);
  advance(1s);
  EXPECT_TRUE(db::entitlement_gate().ok());  // the probe
  EXPECT_EQ(db::entitlement_gate().message(), db::kPausedText);
  // A probe that failed for another reason: the next one comes 600 s after it.
  advance(599s);
  EXPECT_FALSE(db::entitlement_gate().ok());
  advance(1s);
  EXPECT_TRUE(db::entitlement_gate().ok());

  db::entitlement_mark_ok();
  EXPECT_FALSE(db::entitlement_paused());
  EXPECT_TRUE(db::entitlement_gate().ok());
  EXPECT_EQ(logged("historical entitlement restored \u2014 connected").size(), 1u);
  db::entitlement_mark_ok();  // nothing to restore: no second line
  EXPECT_EQ(logged("restored").size(), 1u);
}

TEST_F(DatabentoEntitlement, ExactlyOneOfManyConcurrentCallersIsTheProbe) {
  db::entitlement_classify(lode::err(kRefusal));
  advance(600s);
  std::atomic<int> passed{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) ts.emplace_back([&] { passed += db::entitlement_gate().ok() ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(passed.load(), 1);
}

TEST_F(DatabentoEntitlement, ASuccessfulMinuteFetchAsTheProbeEndsThePause) {
  fake.refuse_ranges(403, kRefusal);
  auto r = probe();
  EXPECT_EQ(r.message(), kRefusal);
  const auto after_refusal = fake.http().request_count();

  // Held at the gate: no request reaches the fake.
  advance(599s);
  EXPECT_EQ(probe().message(), db::kPausedText);
  EXPECT_EQ(fake.http().request_count(), after_refusal);

  // The subscription is back; ten minutes after the lapse one probe goes through.
  fake.serve_minutes();
  advance(1s);
  r = probe();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(db::entitlement_paused());
  EXPECT_EQ(logged("historical entitlement restored").size(), 1u);
}

TEST_F(DatabentoEntitlement, ProbeAnswers) {
  auto r = probe();
  ASSERT_TRUE(r.ok()) << r.message();
  // Five days less the 15-minute margin, one bar a minute from the fake.
  EXPECT_EQ(*r, lode::cmd::Json("Connected. 7185 ES 1-min bars in the last 5 days."));
  auto req = fake.range_requests().at(0);
  EXPECT_EQ(fakes::form_nanos(req, "start"), ns(wall - std::chrono::seconds(432'000)));
  auto form = req.form();
  EXPECT_NE(std::find(form.begin(), form.end(), std::pair<std::string, std::string>{"symbols", "ES.c.0"}), form.end());

  fake.serve_bars({});
  EXPECT_EQ(probe().message(), "Key accepted, but no bars came back. Try again on a trading day.");

  set_key(std::nullopt);
  ::unsetenv("DATABENTO_API_KEY");
  const auto before = fake.http().request_count();
  EXPECT_EQ(probe().message(), db::kNoKeyText);
  EXPECT_EQ(fake.http().request_count(), before);
}
