// The live trade stream against a fake gateway on 127.0.0.1, and its record routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "cmd/row_lookup.hpp"
#include "app/commands.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "databento/live.hpp"
#include "databento/recent_bars.hpp"
#include "fakes/databento_live_fake.hpp"
#include "testutil.hpp"

namespace {

using namespace std::chrono_literals;
namespace db = lode::databento;
namespace dbn = fakes::dbn;
using lode::Json;
using Millis = std::chrono::milliseconds;

constexpr const char* kKey = "db-0123456789abcdefghijklmnopqrs";  // 32 characters
constexpr std::int64_t kNow = 1'709'737'200;                      // a minute's start, in seconds
constexpr std::uint64_t kSec = 1'000'000'000ull;
constexpr std::int64_t kPx = 1'000'000'000;  // one price unit

std::uint64_t at(std::int64_t unix_seconds) { return static_cast<std::uint64_t>(unix_seconds) * kSec; }

// Events as the windows would see them.
class RecordingShell : public lode::Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(event), payload});
    }
    cv_.notify_all();
  }
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const std::filesystem::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}

  std::vector<Event> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Json> payloads(std::string_view name) const {
    std::vector<Json> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (auto& p : payloads(db::kStreamEvent)) out.push_back(p.get<std::string>());
    return out;
  }
  // Waits until `pred(events)` holds; false on time-out.
  template <class P>
  bool wait(P pred, Millis timeout = 10s) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
  }
  bool wait_count(std::string_view name, std::size_t n, Millis timeout = 10s) const {
    return wait(
        [&](const std::vector<Event>& ev) {
          return static_cast<std::size_t>(
                     std::count_if(ev.begin(), ev.end(), [&](auto& e) { return e.name == name; })) >= n;
        },
        timeout);
  }
  bool wait_status(std::size_t n_up, std::size_t n_down, Millis timeout = 10s) const {
    return wait(
        [&](const std::vector<Event>& ev) {
          std::size_t up = 0, down = 0;
          for (auto& e : ev)
            if (e.name == db::kStreamEvent) (e.payload == "up" ? up : down)++;
          return up >= n_up && down >= n_down;
        },
        timeout);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

// Polls a condition that another thread makes true.
template <class P>
bool eventually(P pred, Millis timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

double volume(const std::string& symbol) {
  double v = 0;
  for (auto& c : db::recent_bars(symbol)) v += c.volume;
  return v;
}

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::rt::start();
    lode::config::testing::reset();
    set_key(kKey);
    db::live_testing::reset();
    db::recent_testing::reset();
    lode::net::endpoints().set("databento.live", gw.host() + ":" + std::to_string(gw.port()));
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::nanoseconds(at(kNow))); });
    lode::clock::testing::set_mono([this] {
      std::lock_guard lk(mu);
      return mono;
    });
    db::live_testing::set_time_scale(100);
    lode::log::Options o;
    o.dir = tmp.path;
    o.console = nullptr;
    o.window = [this](const std::string& line, int level) {
      std::lock_guard lk(mu);
      lines.emplace_back(level, line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
  }
  void TearDown() override {
    db::stop_live_stream();
    db::live_testing::reset();
    db::recent_testing::reset();
    lode::log::uninstall();
    lode::config::testing::reset();
    lode::clock::testing::reset();
  }

  static void set_key(std::optional<std::string> key) {
    auto& c = lode::config::CONFIG();
    std::lock_guard lk(c.mu);
    c.cfg.databento_key = std::move(key);
  }
  void advance(Millis d) {
    std::lock_guard lk(mu);
    mono += d;
  }
  // Log lines containing `needle`, with their level.
  std::vector<std::pair<int, std::string>> logged(std::string_view needle) {
    std::lock_guard lk(mu);
    std::vector<std::pair<int, std::string>> out;
    for (auto& l : lines)
      if (l.second.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  bool wait_logged(std::string_view needle, std::size_t n = 1) {
    return eventually([&] { return logged(needle).size() >= n; });
  }
  void start(std::vector<std::string> symbols) { db::start_live_stream(shell, std::move(symbols)); }

  testutil::TempDir tmp;
  fakes::DatabentoLiveFake gw{kKey};
  RecordingShell shell;
  std::mutex mu;
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::vector<std::pair<int, std::string>> lines;
};

constexpr int kWarn = static_cast<int>(lode::log::Level::Warn);
constexpr int kInfo = static_cast<int>(lode::log::Level::Info);

// ---- a whole session, per DBN version --------------------------------------------------

class LiveVersionTest : public LiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(LiveVersionTest, StreamsUpTicksAndFoldedBars) {
  const auto v = static_cast<std::uint8_t>(GetParam());
  gw.script([v](const fakes::LiveSession& s) {
    const std::uint64_t t0 = s.start_ns();
    std::string b = fakes::live_metadata(s, v);
    dbn::trade(b, t0 + 5 * kSec, 4990 * kPx, 9, 'B', 7);  // before its mapping: skipped
    dbn::symbol_mapping(b, v, 7, "ES.c.0", "ESH4", t0, 0);
    dbn::symbol_mapping(b, v, 9, "ESH4-ESM4", "ESH4-ESM4", t0, 0);
    dbn::system_msg(b, v, "Heartbeat", 0);
    dbn::error_msg(b, v, "Failed to resolve symbol: ZZ.c.0");
    dbn::system_msg(b, v, "Subscription request for trades data succeeded", 1);
    // Replayed, older than 90 s before the session: folded, no tick.
    dbn::trade(b, t0 + 10 * kSec, 5000 * kPx, 1, 'B', 7);
    dbn::trade(b, t0 + 20 * kSec, 5001 * kPx, 2, 'A', 7);
    dbn::trade(b, t0 + 25 * kSec, 4000 * kPx, 50, 'A', 9);            // spread: ignored
    dbn::trade(b, db::dbn::kUndefTimestamp, 4000 * kPx, 50, 'A', 7);  // undefined time: ignored
    dbn::trade(b, t0 + 26 * kSec, 0, 50, 'A', 7);                     // no price: ignored
    // Within 90 s: the first ticks, the second is throttled (same instant).
    dbn::trade(b, at(kNow - 80), 5002 * kPx, 1, 'B', 7);
    dbn::trade(b, at(kNow - 80) + 1000, 5003 * kPx, 1, 'B', 7);
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });
  start({"ES.c.0"});
  ASSERT_TRUE(shell.wait_count(db::kTradeEvent, 1));
  ASSERT_TRUE(eventually([] { return volume("ES.c.0") == 5; }));

  // 40 ms later by the monotonic clock a live trade ticks again.
  advance(40ms);
  std::string live;
  dbn::trade(live, at(kNow - 10), 5004 * kPx, 3, 'B', 7);
  gw.push(live);
  ASSERT_TRUE(shell.wait_count(db::kTradeEvent, 2));

  EXPECT_EQ(shell.statuses(), std::vector<std::string>{"up"});
  auto ticks = shell.payloads(db::kTradeEvent);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].dump(), R"({"symbol":"ES.c.0","price":5002.0,"size":1.0,"time":1709737120})");
  EXPECT_EQ(ticks[1].dump(), R"({"symbol":"ES.c.0","price":5004.0,"size":3.0,"time":1709737190})");
  // The first event is "up", before any tick.
  EXPECT_EQ(shell.events().front().name, db::kStreamEvent);

  ASSERT_TRUE(eventually([] { return volume("ES.c.0") == 8; }));
  const std::vector<lode::market::Candle> want = {
      {kNow - 1200, 5000, 5001, 5000, 5001, 3},
      {kNow - 120, 5002, 5003, 5002, 5003, 2},
      {kNow - 60, 5004, 5004, 5004, 5004, 3},
  };
  EXPECT_EQ(db::recent_bars("ES.c.0"), want);

  // What the gateway saw: CRAM answer, dataset, the subscription with its replay start.
  auto sessions = gw.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].authenticated);
  EXPECT_EQ(sessions[0].auth_line.find(kKey), std::string::npos);
  EXPECT_EQ(sessions[0].dataset, "GLBX.MDP3");
  EXPECT_EQ(sessions[0].encoding, "dbn");
  EXPECT_EQ(sessions[0].heartbeat, "30");
  ASSERT_EQ(sessions[0].subscriptions.size(), 1u);
  const auto& sub = sessions[0].subscriptions[0];
  EXPECT_EQ(sub.schema, "trades");
  EXPECT_EQ(sub.stype_in, "continuous");
  EXPECT_EQ(sub.symbols, std::vector<std::string>{"ES.c.0"});
  EXPECT_EQ(sub.start, at(kNow - 1200));
  EXPECT_FALSE(sub.snapshot);

  EXPECT_EQ(logged("live stream open (1 symbols)").size(), 1u);
  auto gw_err = logged("live gateway error: Failed to resolve symbol: ZZ.c.0");
  ASSERT_EQ(gw_err.size(), 1u);
  EXPECT_EQ(gw_err[0].first, kWarn);
  EXPECT_EQ(logged("live gateway: Subscription request for trades data succeeded").size(), 1u);
  EXPECT_TRUE(logged("Heartbeat").empty());
  EXPECT_TRUE(logged("symbol map update skipped").empty());
}

INSTANTIATE_TEST_SUITE_P(DbnVersions, LiveVersionTest, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// ---- ends of a session and the reconnect ------------------------------------------------

TEST_F(LiveTest, StallEndsTheSessionWithAnErrorAndReconnects) {
  db::live_testing::set_silence_timeout(150ms);
  gw.script([](const fakes::LiveSession& s) { return std::vector{fakes::LiveStep::send(fakes::live_metadata(s, 2))}; });
  start({"ES.v.0"});
  ASSERT_TRUE(gw.wait_for_started(2));
  ASSERT_TRUE(shell.wait_status(2, 1));
  ASSERT_TRUE(wait_logged("live stream down: no data from the live gateway for 150 ms"));
  EXPECT_EQ(shell.statuses()[0], "up");
  EXPECT_EQ(shell.statuses()[1], "down");
  EXPECT_EQ(logged("live stream down: no data from the live gateway for 150 ms")[0].first, kWarn);
  EXPECT_FALSE(logged("reconnecting in").empty());
}

TEST_F(LiveTest, GatewayCloseGivesDownWithoutAnErrorAndAReconnectDoesNotDoubleTheVolume) {
  // Each session replays the same trades; the second goes on with one more.
  gw.script([](const fakes::LiveSession& s) {
    const std::uint64_t t0 = s.start_ns();
    std::string b = fakes::live_metadata(s, 3);
    dbn::symbol_mapping(b, 3, 7, "ES.v.0", "ESH4", t0, 0);
    dbn::trade(b, t0 + 30 * kSec, 5000 * kPx, 2, 'B', 7);
    dbn::trade(b, t0 + 30 * kSec, 5000 * kPx, 3, 'B', 7);  // same instant, a second trade
    dbn::trade(b, at(kNow - 30), 5001 * kPx, 4, 'B', 7);
    if (s.index == 0) return std::vector{fakes::LiveStep::send(std::move(b)), fakes::LiveStep::hangup()};
    dbn::trade(b, at(kNow - 5), 5002 * kPx, 5, 'B', 7);
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });
  start({"ES.v.0"});
  ASSERT_TRUE(shell.wait_status(2, 1));
  ASSERT_TRUE(eventually([] { return volume("ES.v.0") == 14; }));
  EXPECT_EQ(shell.statuses(), (std::vector<std::string>{"up", "down", "up"}));
  EXPECT_TRUE(logged("live stream down").empty());
  EXPECT_EQ(logged("reconnecting in 2000ms").size(), 1u);
  auto bars = db::recent_bars("ES.v.0");
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].volume, 5);
  EXPECT_EQ(bars[1].volume, 9);
  // Killing the gateway drops the session too.
  gw.close_all();
  ASSERT_TRUE(shell.wait_status(3, 2));
  ASSERT_TRUE(gw.wait_for_started(3));
  // A trade counted twice shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(volume("ES.v.0"), 14);
}

// Without a key the stream used to log "DATABENTO_API_KEY not set" and retry every 15 s
// for good. A missing key is no fault: said once, and the stream starts once a key is set.
TEST_F(LiveTest, NoKeyIsSaidOnceAndTheStreamStartsWhenAKeyIsSet) {
  set_key(std::nullopt);
  ::unsetenv("DATABENTO_API_KEY");
  start({"ES.v.0"});
  ASSERT_TRUE(wait_logged("live stream waits for a Databento key"));
  ASSERT_TRUE(shell.wait_status(0, 1));
  EXPECT_TRUE(gw.sessions().empty());

  set_key(kKey);
  ASSERT_TRUE(gw.wait_for_started(1, 30s));
  ASSERT_TRUE(shell.wait_status(1, 1));
  EXPECT_EQ(shell.statuses(), (std::vector<std::string>{"down", "up"}));
  auto waited = logged("live stream waits for a Databento key (DATABENTO_API_KEY not set)");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0].first, kInfo);
  EXPECT_TRUE(logged("reconnecting in").empty());
  EXPECT_TRUE(logged("live stream down").empty());
}

TEST_F(LiveTest, WrongKeyIsRefusedAndNeverLogged) {
  const std::string wrong = "db-zyxwvutsrqponmlkjihgfedcba987";
  set_key(wrong);
  start({"ES.v.0"});
  ASSERT_TRUE(wait_logged("live stream down: live gateway refused authentication: Authentication failed."));
  ASSERT_TRUE(shell.wait_status(0, 1));
  EXPECT_TRUE(shell.statuses().front() == "down");
  auto sessions = gw.sessions();
  ASSERT_FALSE(sessions.empty());
  EXPECT_FALSE(sessions[0].authenticated);
  EXPECT_FALSE(sessions[0].started);
  std::lock_guard lk(mu);
  for (auto& [lvl, l] : lines) {
    EXPECT_EQ(l.find(wrong), std::string::npos) << l;
    EXPECT_EQ(l.find(kKey), std::string::npos) << l;
  }
}

TEST_F(LiveTest, SymbolsSharingARootKeepTheirOwnContracts) {
  gw.script([](const fakes::LiveSession& s) {
    const std::uint64_t t0 = s.start_ns();
    std::string b = fakes::live_metadata(s, 2);
    // During a roll the calendar and volume ranks name different contracts.
    dbn::symbol_mapping(b, 2, 7, "ES.c.0", "ESH4", t0, 0);
    dbn::symbol_mapping(b, 2, 8, "ES.v.0", "ESM4", t0, 0);
    dbn::trade(b, t0 + 1 * kSec, 5000 * kPx, 1, 'B', 7);
    dbn::trade(b, t0 + 2 * kSec, 5050 * kPx, 2, 'B', 8);
    // The volume rank rolls onto the calendar contract: from here both take its trades.
    dbn::symbol_mapping(b, 2, 7, "ES.v.0", "ESH4", t0 + 3 * kSec, 0);
    dbn::trade(b, t0 + 4 * kSec, 5001 * kPx, 4, 'B', 7);
    dbn::trade(b, t0 + 5 * kSec, 5051 * kPx, 8, 'B', 8);  // no longer anybody's
    return std::vector{fakes::LiveStep::send(std::move(b))};
  });
  start({"ES.c.0", "ES.v.0"});
  ASSERT_TRUE(eventually([] { return volume("ES.c.0") == 5 && volume("ES.v.0") == 6; }));
  // The last trade, wrongly kept, shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(db::recent_bars("ES.c.0"), (std::vector<lode::market::Candle>{{kNow - 1200, 5000, 5001, 5000, 5001, 5}}));
  EXPECT_EQ(db::recent_bars("ES.v.0"), (std::vector<lode::market::Candle>{{kNow - 1200, 5050, 5050, 5001, 5001, 6}}));
}

// ---- the slot -----------------------------------------------------------------------------

TEST_F(LiveTest, SameListRestartsTheSessionAnotherReplacesItAndEmptyStops) {
  start({"ES.v.0", "NQ.v.0"});
  ASSERT_TRUE(shell.wait_status(1, 0));
  // The same list again: a fresh session and a second "up", the old one dropped.
  start({"ES.v.0", "NQ.v.0"});
  ASSERT_TRUE(shell.wait_status(2, 0));
  ASSERT_TRUE(gw.wait_for_started(2));
  ASSERT_TRUE(gw.wait_for_client_closed(1));
  EXPECT_EQ(gw.sessions()[1].symbols(), (std::vector<std::string>{"ES.v.0", "NQ.v.0"}));
  EXPECT_EQ(shell.statuses(), (std::vector<std::string>{"up", "up"}));

  // Another list: the old session is dropped without "down", the new one says "up".
  start({"ES.v.0"});
  ASSERT_TRUE(shell.wait_status(3, 0));
  ASSERT_TRUE(gw.wait_for_started(3));
  ASSERT_TRUE(gw.wait_for_client_closed(2));
  EXPECT_EQ(gw.sessions()[2].symbols(), std::vector<std::string>{"ES.v.0"});

  // Venue-prefixed symbols only: the command stops the stream and answers null.
  lode::cmd::Ctx ctx{&shell};
  lode::cmd::Args args;
  args.values = {Json::array({"kraken:PF_XBTUSD", "stock:AAPL"})};
  args.byte_values.resize(1);
  auto r = testcmd::sync_fn("databento_stream_start")(ctx, args);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  ASSERT_TRUE(gw.wait_for_client_closed(3));
  EXPECT_FALSE(db::live_stream_running());
  // A late status shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell.statuses(), (std::vector<std::string>{"up", "up", "up"}));
  EXPECT_TRUE(logged("live stream down").empty());
  EXPECT_TRUE(logged("reconnecting").empty());
}

TEST_F(LiveTest, CommandKeepsPlainSymbolsInOrder) {
  // Arguments read as the command table reads them.
  const lode::cmd::Entry* e = lode::cmd::find("databento_stream_start");
  ASSERT_NE(e, nullptr);
  auto args = lode::cmd::read_args(
      *e, {"databento_stream_start", R"({"symbols":["ES.v.0","fx:EURUSD","MES.v.0","ES.v.0|x=1","NQ.c.0"]})"});
  ASSERT_TRUE(args.ok()) << args.message();
  lode::cmd::Ctx ctx{&shell};
  ASSERT_TRUE(testcmd::sync_fn("databento_stream_start")(ctx, *args).ok());
  ASSERT_TRUE(gw.wait_for_started(1));
  ASSERT_EQ(gw.sessions()[0].subscriptions.size(), 1u);
  EXPECT_EQ(gw.sessions()[0].subscriptions[0].symbols, (std::vector<std::string>{"ES.v.0", "MES.v.0", "NQ.c.0"}));
  ASSERT_TRUE(wait_logged("live stream open (3 symbols)"));
}

// ---- record routing without a gateway ---------------------------------------------------

// Hands every record in `bytes` to the router.
std::vector<db::LiveTick> feed(db::TradeRouter& r, std::uint8_t version, const std::string& bytes) {
  std::vector<db::LiveTick> ticks;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto len = static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at])) * 4;
    r.on_record(lode::databento::dbn::RecordRef{reinterpret_cast<const std::uint8_t*>(bytes.data() + at), len, version},
                ticks);
    at += len;
  }
  return ticks;
}

TEST_F(LiveTest, RoutingByRootWhenTheGatewayDoesNotNameTheSymbol) {
  struct Case {
    std::vector<std::string> requested;
    std::string raw;
    std::string want;  // "" for none
  };
  const std::vector<Case> cases = {
      {{"ES.v.0", "MES.v.0"}, "MESH4", "MES.v.0"},
      {{"ES.v.0", "MES.v.0"}, "ESH4", "ES.v.0"},
      {{"E.v.0", "ES.v.0"}, "ESH4", "ES.v.0"},   // the longer root wins whatever the order
      {{"ES.c.0", "ES.v.0"}, "ESH4", "ES.c.0"},  // equal roots: the first requested
      {{"ES.v.0", ".x"}, "NQH4", ".x"},          // an empty root takes what nothing else matched
      {{"ES.v.0"}, "NQH4", ""},
  };
  for (const auto& c : cases) {
    db::TradeRouter r(c.requested, 0);
    const int idx = r.route("not-requested", c.raw);
    EXPECT_EQ(idx < 0 ? std::string() : r.symbols()[static_cast<std::size_t>(idx)], c.want) << c.raw;
  }
}

TEST_F(LiveTest, TicksAreThrottledPerSymbolAndCutOffBeforeTheSession) {
  const std::int64_t cutoff = static_cast<std::int64_t>(at(kNow - 90));
  db::TradeRouter r({"ES.v.0", "NQ.v.0"}, cutoff);
  std::string maps;
  dbn::symbol_mapping(maps, 2, 1, "ES.v.0", "ESH4", 0, 0);
  dbn::symbol_mapping(maps, 2, 2, "NQ.v.0", "NQH4", 0, 0);
  EXPECT_TRUE(feed(r, 2, maps).empty());

  auto trade = [](std::uint32_t inst, std::int64_t secs) {
    std::string b;
    dbn::trade(b, at(secs), 100 * kPx, 1, 'B', inst);
    return b;
  };
  EXPECT_TRUE(feed(r, 2, trade(1, kNow - 100)).empty());  // folded, but too old for a tick
  EXPECT_EQ(feed(r, 2, trade(1, kNow - 80)).size(), 1u);
  EXPECT_EQ(feed(r, 2, trade(2, kNow - 80)).size(), 1u);  // another symbol has its own throttle
  advance(39ms);
  EXPECT_TRUE(feed(r, 2, trade(1, kNow - 79)).empty());
  advance(1ms);
  auto ticks = feed(r, 2, trade(1, kNow - 79));
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].symbol, "ES.v.0");
  EXPECT_EQ(ticks[0].time, kNow - 79);
  EXPECT_EQ(r.folded(), 5u);
  EXPECT_EQ(volume("ES.v.0"), 4);
}

TEST_F(LiveTest, UnreadableMappingIsLoggedAndTheSessionGoesOn) {
  db::TradeRouter r({"ES.v.0"}, 0);
  std::string b;
  dbn::symbol_mapping(b, 1, 1, "ES.v.0", "ESH4", 0, 0);  // a version-1 record in a version-2 stream
  EXPECT_TRUE(feed(r, 2, b).empty());
  auto skipped = logged("symbol map update skipped: ");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].first, kWarn);
  std::string ok;
  dbn::symbol_mapping(ok, 2, 1, "ES.v.0", "ESH4", 0, 0);
  dbn::trade(ok, at(kNow), 100 * kPx, 1, 'B', 1);
  EXPECT_EQ(feed(r, 2, ok).size(), 1u);
}

}  // namespace
