// The ticker session against the fake gateway's ticker plant: events named by the chart's
// symbol, the paced book, reconnect waits, the stop, heartbeats and pings, and failures
// that end a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/run.hpp"
#include "fakes/tcp_proxy.hpp"
#include "platform/shell.hpp"
#include "rithmic/connect.hpp"
#include "rithmic/fixture.hpp"
#include "rithmic/state.hpp"
#include "rithmic/ticker.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;
using Kind = rithmic::AfterSession::Kind;
using Steady = std::chrono::steady_clock;

namespace {

using rithmictest::EventShell;

struct RithmicTicker : rithmictest::StoredLogin {
  EventShell shell;
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;

  void SetUp() override {
    StoredLogin::SetUp();
    if (IsSkipped()) return;
    lode::rt::start();
    gw.ticker_script({.rate = 0});
    rithmic::testing::set_reconnect_sleep([this](std::chrono::milliseconds asked) {
      std::lock_guard lk(mu);
      waits.push_back(asked);
      return std::chrono::milliseconds(5);
    });
  }
  void TearDown() override {
    EXPECT_TRUE(rithmictest::stop_and_wait(rithmic::ticker_task()));
    rithmic::testing::set_reconnect_sleep(nullptr);
    rithmic::testing::set_frame_hook(nullptr);
    StoredLogin::TearDown();
  }
  std::vector<std::chrono::milliseconds> recorded() {
    std::lock_guard lk(mu);
    return waits;
  }
  bool ended() {
    std::lock_guard lk(rithmic::ticker_task().mu);
    auto& e = rithmic::ticker_task().entry;
    return e && e->task.finished();
  }
  bool wait_up(std::size_t n = 1) {
    return shell.wait_for([&] {
      std::size_t ups = 0;
      for (const auto& s : shell.states()) ups += s == "up" ? 1 : 0;
      return ups >= n;
    });
  }
  std::vector<fakes::RithmicMessage> of_template(std::int32_t id) const {
    std::vector<fakes::RithmicMessage> out;
    for (const auto& m : gw.messages())
      if (m.template_id == id) out.push_back(m);
    return out;
  }
};

TEST(RithmicTickerPolicy, WhatFollowsASession) {
  const auto cool = std::chrono::milliseconds(120'000);
  struct Case {
    const char* message;
    int remembered_ms;
    std::chrono::seconds lived;
    Kind kind;
    int wait_ms;
  } cases[] = {
      {"stream ended", 500, 1s, Kind::Retry, 1'000},
      {"stream ended", 1'000, 1s, Kind::Retry, 2'000},
      {"stream ended", 2'000, 1s, Kind::Retry, 4'000},
      {"stream ended", 4'000, 1s, Kind::Retry, 8'000},
      {"stream ended", 8'000, 1s, Kind::Retry, 15'000},
      {"stream ended", 15'000, 29s, Kind::Retry, 15'000},
      {"server closed the connection", 15'000, 45s, Kind::Retry, 500},
      {"server closed the connection", 8'000, 30s, Kind::Retry, 500},
      {"rithmic login rejected: rp_code=[\"13\", \"permission denied\"] msg=[]", 4'000, 1s, Kind::Cooldown, 120'000},
      {"no contract for CL.v.0 on CME: rithmic returned no front-month contract for CL: rp=[]", 500, 1s, Kind::Final,
       0},
      {"front-month resolve failed for NQ.v.0: timed out waiting for the front month for NQ", 500, 1s, Kind::Retry,
       1'000},
      {"session stopped", 500, 100s, Kind::Stopped, 0},
  };
  for (const auto& c : cases) {
    auto a = rithmic::after_session(c.message, std::chrono::milliseconds(c.remembered_ms), c.lived, cool);
    EXPECT_EQ(a.kind, c.kind) << c.message;
    EXPECT_EQ(a.wait.count(), c.wait_ms) << c.message << " after " << c.remembered_ms;
  }
}

TEST(RithmicTickerPolicy, SnapshotsPacedWithATrailingOne) {
  const Steady::time_point t0{};
  rithmic::SnapshotGate gate(t0);  // the subscriptions went out at t0
  EXPECT_FALSE(gate.on_depth(t0 + 40ms));
  EXPECT_FALSE(gate.on_depth(t0 + 80ms));
  EXPECT_EQ(gate.trailing_at(), t0 + 100ms);
  EXPECT_TRUE(gate.on_depth(t0 + 120ms));
  gate.sent(t0 + 120ms);
  EXPECT_EQ(gate.trailing_at(), std::nullopt);
  EXPECT_FALSE(gate.on_depth(t0 + 219ms + 999us));  // 99 whole milliseconds
  EXPECT_EQ(gate.trailing_at(), t0 + 220ms);        // the end of the burst, 100 ms after the last
  gate.sent(t0 + 220ms);
  EXPECT_TRUE(gate.on_depth(t0 + 320ms));
  gate.skipped();  // a side was empty: nothing sent, nothing held
  EXPECT_EQ(gate.trailing_at(), std::nullopt);
  EXPECT_TRUE(gate.on_depth(t0 + 321ms));
}

TEST_F(RithmicTicker, EventsCarryTheChartsSymbol) {
  gw.ticker_script({.rate = 120});
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(wait_up());
  ASSERT_TRUE(shell.wait_for([&] {
    return shell.count("rithmic-book") >= 5 && shell.count("rithmic-trade") >= 3 && shell.count("rithmic-quote") >= 3;
  }));
  auto fm = of_template(rti::kRequestFrontMonthContract);
  ASSERT_EQ(fm.size(), 1u);
  EXPECT_NE(fm[0].json.find("\"symbol\":\"ES\""), std::string::npos) << fm[0].json;
  for (auto id : {rti::kRequestMarketDataUpdate, rti::kRequestDepthByOrderUpdates}) {
    auto subs = of_template(id);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].plant, "ticker");
    auto j = nlohmann::json::parse(subs[0].json);
    EXPECT_EQ(j["symbol"], "ESZ5");
    EXPECT_EQ(j["exchange"], "CME");
    EXPECT_EQ(j["request"], 1);
    EXPECT_FALSE(j.contains("user_msg"));
    EXPECT_FALSE(j.contains("depth_price"));
  }
  EXPECT_EQ(nlohmann::json::parse(of_template(rti::kRequestMarketDataUpdate)[0].json)["update_bits"], 7);
  for (const auto& e : shell.events("rithmic-trade")) {
    EXPECT_EQ(e.payload["symbol"], "ES.v.0");
    std::vector<std::string> keys;
    for (auto it = e.payload.begin(); it != e.payload.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"price", "side", "size", "symbol", "time"}));  // nlohmann sorts
  }
  for (const auto& e : shell.events("rithmic-quote")) EXPECT_EQ(e.payload["symbol"], "ES.v.0");
  auto books = shell.events("rithmic-book");
  for (std::size_t i = 0; i < books.size(); ++i) {
    EXPECT_EQ(books[i].payload["product"], "ES.v.0");
    EXPECT_FALSE(books[i].payload["bids"].empty());
    EXPECT_FALSE(books[i].payload["asks"].empty());
    EXPECT_LE(books[i].payload["bids"].size(), 200u);
    if (i > 0) EXPECT_GE(books[i].at - books[i - 1].at, 90ms) << i;
  }

  // A stop while up: a logout, one "down", the task ends.
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::ticker_task()));
  EXPECT_EQ(shell.states(), (std::vector<std::string>{"up", "down"}));
  EXPECT_TRUE(shell.wait_for([&] { return of_template(rti::kRequestLogout).size() == 1; }));
}

TEST_F(RithmicTicker, BookOnlyWithBothSidesAndTheEndOfABurstShown) {
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ESZ5").ok());
  ASSERT_TRUE(wait_up());
  const int conn = gw.conn_of("ticker");
  std::this_thread::sleep_for(150ms);
  gw.push(conn, fakes::WsFrame::binary(fakes::depth_frame("ESZ5", {{"1700000000001", 1, 1, 5000.00, 3}})));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell.count("rithmic-book"), 0u);  // no asks yet
  gw.push(conn, fakes::WsFrame::binary(fakes::depth_frame("ESZ5", {{"1700000000002", 1, 2, 5000.25, 4}})));
  ASSERT_TRUE(shell.wait_for([&] { return shell.count("rithmic-book") == 1; }));
  // A burst right after the snapshot: held back, then shown once by the trailing snapshot.
  for (int i = 0; i < 3; ++i)
    gw.push(conn, fakes::WsFrame::binary(
                      fakes::depth_frame("ESZ5", {{"17000000001" + std::to_string(i), 1, 1, 4999.75, 1 + i}})));
  ASSERT_TRUE(shell.wait_for([&] {
    auto b = shell.events("rithmic-book");
    return b.size() >= 2 && b.back().payload["bids"].size() == 2u && b.back().payload["bids"][1]["size"] == 6.0;
  }));
  auto books = shell.events("rithmic-book");
  ASSERT_GE(books.size(), 2u);
  EXPECT_LE(books.size(), 3u);
  for (std::size_t i = 1; i < books.size(); ++i) EXPECT_GE(books[i].at - books[i - 1].at, 90ms);
  const auto& last = books.back().payload;
  ASSERT_EQ(last["bids"].size(), 2u);
  EXPECT_EQ(last["bids"][1]["price"], 4999.75);
  EXPECT_EQ(last["bids"][1]["size"], 6.0);  // 1 + 2 + 3: the whole burst
  EXPECT_EQ(last["last"], 5000.125);
}

TEST_F(RithmicTicker, QuickFailuresWaitLongerEachTime) {
  gw.login_script({.mode = fakes::RithmicLoginScript::Mode::Close});
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(shell.wait_for([&] { return recorded().size() >= 6; }));
  auto w = recorded();
  std::vector<long> ms;
  for (std::size_t i = 0; i < 6; ++i) ms.push_back(static_cast<long>(w[i].count()));
  EXPECT_EQ(ms, (std::vector<long>{1'000, 2'000, 4'000, 8'000, 15'000, 15'000}));
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::ticker_task()));
  // One "down" per ended session, never an "up".
  for (const auto& s : shell.states()) EXPECT_EQ(s, "down");
  EXPECT_GE(shell.states().size(), 6u);
}

TEST_F(RithmicTicker, ThrottledLoginCoolsDownThenDoublesTheRememberedWait) {
  rithmictest::TestLog log;
  gw.throttle(true);
  rithmic::testing::set_reconnect_sleep([this](std::chrono::milliseconds asked) {
    std::lock_guard lk(mu);
    waits.push_back(asked);
    if (waits.size() == 1) {  // after the cool-down the gateway just drops the line
      gw.throttle(false);
      gw.login_script({.mode = fakes::RithmicLoginScript::Mode::Close});
    }
    return std::chrono::milliseconds(5);
  });
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(shell.wait_for([&] { return recorded().size() >= 3; }));
  auto w = recorded();
  EXPECT_EQ(w[0], 120'000ms);
  EXPECT_EQ(w[1], 1'000ms);
  EXPECT_EQ(w[2], 2'000ms);
  EXPECT_TRUE(log.has("[rithmic][WARN] login throttled -- cooling down for 2 minutes"));
  EXPECT_TRUE(
      log.has("[rithmic][WARN] ticker session error: rithmic login rejected: rp_code=[\"13\", \"permission "
              "denied\"]"));
}

TEST_F(RithmicTicker, UnknownContractEndsAfterOneDown) {
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "CL.v.0").ok());
  ASSERT_TRUE(shell.wait_for([&] { return ended(); }));  // it can tell nothing more
  EXPECT_EQ(shell.states(), std::vector<std::string>{"down"});
  EXPECT_TRUE(recorded().empty());
}

TEST_F(RithmicTicker, BorrowedMonthComesUp) {
  rithmictest::TestLog log;
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "RTY.v.0").ok());
  ASSERT_TRUE(wait_up());
  EXPECT_TRUE(log.has("front-month directory has no RTY; borrowing Z5 from NQ"));
  EXPECT_TRUE(log.has("[rithmic][INFO] ticker subscribed: RTYZ5/CME (incl. MBO)"));
}

TEST_F(RithmicTicker, HeartbeatsPingsAndANewStartReplacesTheSession) {
  rithmic::Timing t = rithmic::timing();
  t.min_heartbeat = 150ms;
  rithmic::testing::set_timing(t);
  gw.login_script({.heartbeat = 9.0});  // below 10 s: the shortest period
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(wait_up());
  const int conn = gw.conn_of("ticker");
  gw.push(conn, fakes::WsFrame::ping("are-you-there"));
  ASSERT_TRUE(shell.wait_for([&] { return gw.heartbeat_gaps(conn).size() >= 3; }));
  auto gaps = gw.heartbeat_gaps(conn);
  for (auto g : gaps) EXPECT_GE(g, 120ms);
  // Paced by the minimum, not by half the interval (4.5 s): a late timer on a busy machine
  // stretches a gap, but not every one of them that far.
  EXPECT_LT(*std::min_element(gaps.begin(), gaps.end()), 4s);
  EXPECT_TRUE(shell.wait_for([&] {
    for (const auto& f : gw.server().received())
      if (f.is_pong() && f.data == "are-you-there") return true;
    return false;
  }));

  // Starting again replaces the session: the old one logs out without a word, so the
  // stream's last event is the new session's "up" (the events carry no symbol).
  auto replaced = rithmictest::task_of(rithmic::ticker_task());
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "NQ.v.0").ok());
  ASSERT_TRUE(wait_up(2));
  ASSERT_TRUE(shell.wait_for([&] { return of_template(rti::kRequestLogout).size() == 1; }));
  ASSERT_TRUE(rithmictest::ended(replaced));
  EXPECT_EQ(shell.states(), (std::vector<std::string>{"up", "up"}));

  // Without a stored login the command fails and the running session goes on.
  lode::rithmic::forget_creds();
  auto refused = rithmic::rithmic_start(&shell, "ES.v.0");
  EXPECT_EQ(refused.ok() ? "" : refused.message(), "connect Rithmic first");
  // A wrong stop shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell.states().size(), 2u);
  EXPECT_EQ(of_template(rti::kRequestLogout).size(), 1u);

  // Stopping is not a replacement: the session says "down".
  rithmic::stop_ticker();
  ASSERT_TRUE(shell.wait_for([&] { return shell.states().size() == 3; }));
  EXPECT_EQ(shell.states().back(), "down");
}

TEST_F(RithmicTicker, FailuresInsideTheSessionReconnect) {
  rithmictest::TestLog log;
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(wait_up());
  gw.push(gw.conn_of("ticker"), fakes::WsFrame::binary(fakes::undecodable_depth_frame()));
  ASSERT_TRUE(wait_up(2));
  EXPECT_EQ(shell.states(), (std::vector<std::string>{"up", "down", "up"}));
  EXPECT_TRUE(log.has("[rithmic][WARN] ticker session error: DepthByOrder"));

  rithmic::testing::set_frame_hook([](std::int32_t id) {
    if (id == rti::kBestBidOffer) throw std::runtime_error("injected failure");
  });
  rti::BestBidOffer q;
  q.set_bid_price(1);
  q.set_ask_price(2);
  gw.push(gw.conn_of("ticker"), fakes::WsFrame::binary(rti::encode(q)));
  ASSERT_TRUE(wait_up(3));
  EXPECT_EQ(shell.states(), (std::vector<std::string>{"up", "down", "up", "down", "up"}));
  EXPECT_TRUE(log.has("[rithmic][WARN] ticker session error: injected failure"));

  gw.kill();  // dropped without a close frame
  ASSERT_TRUE(wait_up(4));
  EXPECT_TRUE(log.has("[rithmic][WARN] ticker session error: stream ended"));
}

// A path that stops forwarding both ways while both sockets stay open: the plant answers
// every heartbeat, so three heartbeat periods without a frame end the session, and the
// usual reconnect makes a new connection.
TEST_F(RithmicTicker, AQuietLinkIsTakenForLostAndMadeAgain) {
  rithmictest::TestLog log;
  fakes::TcpProxy path(gw.server().port());
  lode::net::endpoints().set("rithmic", path.url("ws"));
  rithmictest::FrozenClock clock;  // silence is only what the test says passed
  ASSERT_TRUE(rithmic::rithmic_start(&shell, "ES.v.0").ok());
  ASSERT_TRUE(wait_up());
  path.stall();
  lode::clock::testing::advance(91s);  // the login's 60 s interval beats every 30 s: 90 s
  ASSERT_TRUE(shell.wait_for([&] { return shell.states().size() >= 3; }, 60s)) << log.text();
  EXPECT_EQ(shell.states(), (std::vector<std::string>{"up", "down", "up"}));
  EXPECT_TRUE(log.has("[rithmic][WARN] ticker session error: idle timeout: no frames for 90s (half-open socket)"));
  EXPECT_EQ(path.connections(), 2u);
}

}  // namespace
