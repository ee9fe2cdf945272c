// The bar replay against the fake gateway's history plant: windows, bars kept by time, the
// kept socket and its long-idle retry, the deadline and replies of earlier requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "fakes/run.hpp"
#include "rithmic/fixture.hpp"
#include "rithmic/history.hpp"
#include "rithmic/state.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;

namespace {

const rithmic::Creds kLogin{"demo", "demo-pass", "Rithmic Test"};
constexpr std::int64_t kY2001 = 978'307'200;

struct RithmicHistory : rithmictest::Gateway {
  void SetUp() override {
    Gateway::SetUp();
    forget_socket();
    rithmic::Timing t = rithmic::timing();
    t.replay_quiet = 300ms;
    rithmic::testing::set_timing(t);
  }
  void TearDown() override {
    forget_socket();
    lode::clock::testing::reset();
    Gateway::TearDown();
  }
  static void forget_socket() {
    auto& h = rithmic::history_ws();
    h.feed.reset();
    if (h.ws) h.ws->close_detached();
    h.ws.reset();
    std::lock_guard lk(rithmic::history_last_use().mu);
    rithmic::history_last_use().at.reset();
  }
  lode::Result<std::vector<lode::market::Candle>> replay(std::int64_t minutes, bool daily = false) {
    return fakes::run(rithmic::replay_bars(kLogin, "ES.v.0", minutes, daily));
  }
  // The replay requests the fake received, decoded.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : gw.messages())
      if (m.template_id == rti::kRequestTimeBarReplay) out.push_back(nlohmann::json::parse(m.json));
    return out;
  }
};

TEST_F(RithmicHistory, WindowsAsSent) {
  rithmictest::TestLog log;
  gw.history_script({.bar_limit = 3});
  struct Case {
    std::int64_t minutes;
    bool daily;
    std::int64_t span_minutes;
    int bar_type;
  } cases[] = {
      {1'440, false, 1'440, 2},
      {0, false, 1, 2},
      {-5, false, 1, 2},
      {200'000, false, 129'600, 2},
      {rithmic::daily_window_minutes(0u), true, 525'600, 3},
      {rithmic::daily_window_minutes(50u), true, 20 * 525'600, 3},
      {rithmic::daily_window_minutes(std::nullopt), true, 2 * 525'600, 3},
  };
  for (const auto& c : cases) {
    auto r = replay(c.minutes, c.daily);
    ASSERT_TRUE(r.ok()) << r.message();
    auto req = requests().back();
    EXPECT_EQ(req["finish_index"].get<std::int64_t>() - req["start_index"].get<std::int64_t>(), c.span_minutes * 60)
        << c.minutes;
    EXPECT_EQ(req["bar_type"], c.bar_type);
    EXPECT_EQ(req["symbol"], "ESZ5");
    EXPECT_EQ(req["exchange"], "CME");
    EXPECT_EQ(req["bar_type_period"], 1);
    EXPECT_EQ(req["direction"], 1);
    EXPECT_EQ(req["time_order"], 1);
    ASSERT_EQ(req["user_msg"].size(), 1u);
    EXPECT_TRUE(log.has(fmt::format("history ES.v.0 -> ESZ5: {} bars ({}m window)", r->size(), c.minutes)))
        << c.minutes;
  }
  // One login served every request; each request had a tag of its own.
  EXPECT_EQ(gw.logins("history"), 1);
  auto all = requests();
  EXPECT_NE(all[0]["user_msg"][0], all[1]["user_msg"][0]);
}

TEST_F(RithmicHistory, BarsByTimeTheLaterWins) {
  auto reply = [](std::int32_t marker, double close, bool with_close = true, bool with_volume = true) {
    rti::ResponseTimeBarReplay r;
    r.set_symbol("ESZ5");
    r.set_type(2);
    r.set_marker(marker);
    r.set_open_price(1);
    r.set_high_price(2);
    r.set_low_price(0.5);
    if (with_close) r.set_close_price(close);
    if (with_volume) r.set_volume(7);
    return rti::encode(std::move(r));
  };
  gw.history_script({.bar_limit = 0,
                     .extra = {reply(1'700'000'040, 1.5), reply(1'700'000'000, 1.25), reply(1'700'000'040, 1.75),
                               reply(1'700'000'100, 9, false), reply(1'700'000'160, 1.0, true, false)}});
  auto r = replay(60);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].time, 1'700'000'000);
  EXPECT_EQ((*r)[1].time, 1'700'000'040);
  EXPECT_EQ((*r)[1].close, 1.75);  // the later of the two
  EXPECT_EQ((*r)[2].time, 1'700'000'160);
  EXPECT_EQ((*r)[2].volume, 0);
}

TEST_F(RithmicHistory, MinuteAndDailyBarsInOrder) {
  auto m = replay(1'440);
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->size(), 1'440u);
  for (std::size_t i = 1; i < m->size(); ++i) ASSERT_LT((*m)[i - 1].time, (*m)[i].time);
  auto d = replay(rithmic::daily_window_minutes(2u), true);
  ASSERT_TRUE(d.ok()) << d.message();
  EXPECT_GT(d->size(), 400u);
  for (const auto& c : *d) EXPECT_EQ(c.time % 86'400, 0);
}

TEST_F(RithmicHistory, EmptyAnswersAndTheLongIdleRetry) {
  rithmictest::TestLog log;
  gw.history_script({.bar_limit = 0});
  // The first request logs in: an empty answer is returned at once.
  auto first = replay(60);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(gw.logins("history"), 1);
  // Used 30 s ago: not long idle, no retry.
  lode::clock::testing::advance(30s);
  ASSERT_TRUE(replay(60).ok());
  EXPECT_EQ(gw.logins("history"), 1);
  // Used 91 s ago: a second attempt on a fresh login.
  lode::clock::testing::advance(91s);
  gw.history_script({.bar_limit = 2});
  auto retried = replay(60);
  ASSERT_TRUE(retried.ok()) << retried.message();
  EXPECT_EQ(gw.logins("history"), 1);  // bars came on the old socket: no retry
  gw.history_script({.bar_limit = 0});
  lode::clock::testing::advance(91s);
  auto empty = replay(60);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(gw.logins("history"), 2);
  EXPECT_TRUE(log.has("[rithmic][WARN] history ES.v.0: empty on a long-idle socket -- retrying on a fresh login"));
}

TEST_F(RithmicHistory, RepliesOfEarlierRequestsNeverReachTheNext) {
  rithmictest::TestLog log;
  struct Case {
    const char* name;
    fakes::RithmicHistoryScript script;
    std::chrono::milliseconds deadline, quiet;  // of the first request
    int new_logins;                             // by the request after it
  } cases[] = {
      // The late replies are held back until the first replay has ended, then sent ahead
      // of the next request.
      {"leftovers of another tag", {.bar_limit = 2, .leftovers = true, .hold_leftovers = true}, 60s, 300ms, 0},
      {"leftovers of a refused request", {.refuse = true, .leftovers = true, .hold_leftovers = true}, 60s, 300ms, 0},
      // Cut off at the deadline: logged out, so the next request logs in afresh. The fake
      // talks for far longer than the deadline, and no pause in its talk on a busy machine
      // can pass for the replay's end.
      {"a replay cut off", {.bar_limit = 2, .talk_for = 5000ms, .talk_gap = 50ms}, 700ms, 60s, 1},
  };
  const rithmic::Timing usual = rithmic::timing();
  for (const auto& c : cases) {
    rithmic::Timing t = usual;
    t.replay_deadline = c.deadline;
    t.replay_quiet = c.quiet;
    rithmic::testing::set_timing(t);
    forget_socket();
    gw.history_script(c.script);
    auto first = replay(60);
    ASSERT_TRUE(first.ok()) << c.name << ": " << first.message();
    const int logins = gw.logins("history");
    rithmic::testing::set_timing(usual);
    gw.history_script({.bar_limit = 3});
    gw.send_leftovers();
    auto next = replay(60);
    ASSERT_TRUE(next.ok()) << c.name << ": " << next.message();
    EXPECT_EQ(next->size(), 3u) << c.name;
    for (const auto& bar : *next) EXPECT_GE(bar.time, kY2001) << c.name;
    EXPECT_EQ(gw.logins("history") - logins, c.new_logins) << c.name;
  }
  EXPECT_TRUE(log.has(", 5 leftover replies dropped"));
}

TEST(RithmicHistoryReplies, MatchedByTagElseBySymbolAndType) {
  auto reply = [](std::vector<std::string> tags, std::optional<std::string> symbol, std::optional<int> type) {
    rti::ResponseTimeBarReplay r;
    for (auto& t : tags) r.add_user_msg(t);
    if (symbol) r.set_symbol(*symbol);
    if (type) r.set_type(*type);
    return r;
  };
  struct Case {
    rti::ResponseTimeBarReplay r;
    bool ours;
  } cases[] = {
      {reply({"t1"}, "ESZ5", 2), true}, {reply({"t0"}, "ESZ5", 2), false},
      {reply({}, "ESZ5", 2), true},     {reply({}, std::nullopt, std::nullopt), true},
      {reply({}, "NQZ5", 2), false},    {reply({}, "ESZ5", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rithmic::reply_is_ours(c.r, "ESZ5", 2, "t1"), c.ours) << c.r.DebugString();
}

}  // namespace
