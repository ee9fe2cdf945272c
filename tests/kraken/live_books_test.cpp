// Live books against the fake Kraken WebSockets: spot sessions, eviction and the recorded
// pairs, the start-up recorders, events and their rates, the checksum's reconnect, the
// reconnect waits, and the perpetual's book stream with its spot feed.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/busy_pool.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "fakes/kraken_ws_fake.hpp"
#include "fakes/tcp_proxy.hpp"
#include "kraken/book_log.hpp"
#include "kraken/book_log_testing.hpp"
#include "kraken/endpoints.hpp"
#include "kraken/kraken.hpp"
#include "kraken/live_books.hpp"
#include "net/endpoints.hpp"
#include "platform/shell.hpp"
#include "testutil.hpp"

namespace {

using namespace std::chrono_literals;
using lode::Json;
namespace kr = lode::kraken;
namespace fs = std::filesystem;

class EventShell : public lode::Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu);
    events.push_back({std::string(event), payload});
  }
  lode::rt::awaitable<bool> confirm(std::string, std::string) override { co_return false; }
  lode::Status open_url(const std::string&) override { return {}; }
  lode::Status reveal(const fs::path&, bool) override { return {}; }
  void exit(int) override {}
  void restart() override {}

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
};

class LiveBooks : public ::testing::Test {
 protected:
  fakes::KrakenWsFake fake;
  EventShell shell;
  testutil::TempDir tmp;
  std::string saved_data;
  std::mutex mu;
  std::vector<std::string> lines;
  int saved_level = 0;

  void SetUp() override {
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_data = v;
    ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
    lode::net::endpoints().set(kr::endpoints::kSpotWs, fake.spot_url());
    lode::net::endpoints().set(kr::endpoints::kFuturesWs, fake.futures_url());
    lode::set_shell(&shell);
    kr::testing::set_wait_scale(0.01);
    saved_level = lode::log::g_min_level.load();
    lode::log::g_min_level = static_cast<int>(lode::log::Level::Info);
    lode::log::Options o;
    o.dir = tmp.path / "logs";
    o.console = nullptr;
    o.window = [this](const std::string& line, int) {
      std::lock_guard lk(mu);
      lines.push_back(line);
    };
    ASSERT_TRUE(lode::log::install(std::move(o)).ok());
    lode::rt::start();
  }
  void TearDown() override {
    kr::testing::reset_books();
    kr::testing::set_wait_scale(1.0);
    lode::log::uninstall();
    lode::log::g_min_level = saved_level;
    lode::net::endpoints().reset();
    lode::clock::testing::reset();
    if (saved_data.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  }

  fs::path data() const { return tmp.path / "com.lodestone.desktop"; }
  std::string sticky() const { return testutil::read_file(data() / "recorded-pairs.json"); }

  std::size_t count_lines(const std::string& text) {
    std::lock_guard lk(mu);
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<Json> events_of(const std::string& name, const std::string& product = "") {
    std::lock_guard lk(shell.mu);
    std::vector<Json> out;
    for (const auto& [e, p] : shell.events) {
      if (e != name) continue;
      if (!product.empty()) {
        const Json& first = p.is_array() && !p.empty() ? p[0] : p;
        if (!first.is_object() || first.value("product", "") != product) continue;
      }
      out.push_back(p);
    }
    return out;
  }
  template <class F>
  static bool eventually(F f, std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return f();
  }
};

TEST_F(LiveBooks, AddressesAndSubscriptions) {
  struct Case {
    const char* base;
    bool ok;
  } cases[] = {{"wss://ws.kraken.com", true},    {"ws://127.0.0.1:9000/", true},
               {"ws://localhost:1", true},       {"ws://[::1]:9000", true},
               {"ws://ws.kraken.com", false},    {"ws://127.0.0.1.evil.com", false},
               {"https://ws.kraken.com", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(kr::ws_url(c.base, "/v2").ok(), c.ok) << c.base;
  EXPECT_EQ(*kr::ws_url("ws://127.0.0.1:9000/", "/v2"), "ws://127.0.0.1:9000/v2");
  EXPECT_EQ(kr::spot_book_subscription("BTC/USD"),
            R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":["BTC/USD"]}})");
  EXPECT_EQ(kr::spot_trade_subscription("BTC/USD"),
            R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USD"]}})");
  EXPECT_EQ(kr::futures_book_subscription("PF_XBTUSD"),
            R"({"event":"subscribe","feed":"book","product_ids":["PF_XBTUSD"]})");
  struct Map {
    const char* product;
    std::optional<std::string> pair;
  } maps[] = {{"PF_XBTUSD", "BTC/USD"},    {"PF_ETHUSD", "ETH/USD"},    {"PF_USD", std::nullopt},
              {"pf_xbtusd", std::nullopt}, {"PI_XBTUSD", std::nullopt}, {"PF_SOLUSDT", std::nullopt}};
  for (const auto& m : maps) EXPECT_EQ(kr::spot_pair_of(m.product), m.pair) << m.product;
}

TEST_F(LiveBooks, SessionsEvictTheLeastRecentlyTouchedAndRecordThePairs) {
  kr::ensure_session("BTC/USD", true);
  kr::ensure_session("ETH/USD", true);
  for (int i = 1; i <= 6; ++i) {
    lode::clock::testing::advance(1s);
    kr::ensure_session("P" + std::to_string(i) + "/USD", false);
  }
  EXPECT_EQ(kr::testing::session_pairs().size(), 8u);
  std::string before = sticky();
  // A live pair: touched, pinned for good, nothing started, logged or written.
  std::size_t ups = count_lines("spot session up");
  kr::ensure_session("P1/USD", true);
  kr::ensure_session("P1/USD", false);
  EXPECT_EQ(count_lines("spot session up"), ups);
  EXPECT_EQ(sticky(), before);
  // P1 is pinned now and P2 is the oldest; charting P2 protects it, so P3 goes.
  lode::clock::testing::advance(1s);
  kr::book_start("P2/USD");
  lode::clock::testing::advance(1s);
  kr::book_start("NEW/USD");
  EXPECT_EQ(count_lines("spot session evicted (P3/USD) -- 8 live"), 1u);
  EXPECT_EQ(count_lines("spot session up (NEW/USD) -- 8 live"), 1u);
  auto pairs = kr::testing::session_pairs();
  EXPECT_EQ(pairs.size(), 8u);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "P3/USD"), 0);
  EXPECT_EQ(std::count(pairs.begin(), pairs.end(), "BTC/USD"), 1);
  Json file = Json::parse(sticky());
  EXPECT_EQ(file.size(), 5u);  // the unpinned: P2, P4, P5, P6, NEW
  EXPECT_EQ(sticky().find(' '), std::string::npos);
}

TEST_F(LiveBooks, RecordersStartOnlyWhenSomePairWasRecorded) {
  struct Case {
    std::optional<std::string> file;
  } idle[] = {{std::nullopt}, {""}, {"[]"}, {R"(["BTC/USD"])"}, {R"({"a":1})"}, {R"(["SOL/USD",7])"}};
  for (const auto& c : idle) {
    fs::create_directories(data());
    fs::remove(data() / "recorded-pairs.json");
    if (c.file) testutil::write_file(data() / "recorded-pairs.json", *c.file);
    kr::start_recorders();
    EXPECT_TRUE(kr::testing::session_pairs().empty()) << c.file.value_or("(none)");
  }
  EXPECT_EQ(count_lines("background book recorders idle: no crypto pair charted on this install (flagships start "
                        "with the first one)"),
            std::size(idle));

  testutil::write_file(data() / "recorded-pairs.json", R"(["SOL/USD","PF_XBTUSD","ETH/USD","SOL/USD"])");
  kr::start_recorders();
  EXPECT_EQ(count_lines(R"(background book recorders up: 3 pairs (flagships ["BTC/USD", "ETH/USD"]))"), 1u);
  EXPECT_EQ(sticky(), R"(["SOL/USD"])");
  kr::testing::reset_books();

  testutil::write_file(data() / "recorded-pairs.json", R"(["A/USD","B/USD","C/USD","D/USD","E/USD","F/USD","G/USD"])");
  kr::start_recorders();
  EXPECT_EQ(count_lines("spot session evicted (A/USD) -- 8 live"), 1u);
  EXPECT_EQ(kr::testing::session_pairs().size(), 8u);
  EXPECT_EQ(Json::parse(sticky()).size(), 6u);
}

TEST_F(LiveBooks, AChartedSessionSendsAndAnUnchartedOneOnlyRecords) {
  kr::ensure_session("ETH/USD", false);
  kr::book_start("BTC/USD");
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "BTC/USD").size() >= 3; }));
  ASSERT_TRUE(eventually([&] { return !events_of("kraken-trade", "BTC/USD").empty(); }));
  auto books = events_of("kraken-book", "BTC/USD");
  EXPECT_TRUE(books[0].contains("heat_bids"));
  EXPECT_TRUE(books[0].contains("heat_asks"));
  EXPECT_EQ(books[0]["bids"].size(), 30u);
  EXPECT_GT(books[0]["last"].get<double>(), 64990.0);
  auto status = events_of("kraken-book-status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0], Json("up"));
  EXPECT_TRUE(eventually([&] { return kr::read_book_log(data() / "book-ETHUSD.bin").size() == 1; }));
  EXPECT_TRUE(events_of("kraken-book", "ETH/USD").empty());
  EXPECT_TRUE(events_of("kraken-trade", "ETH/USD").empty());
  EXPECT_EQ(fake.refused(), 0u);
}

TEST_F(LiveBooks, EventsAndRecordsKeepTheirRates) {
  // The monotonic clock stands still: after the first snapshot nothing more is due.
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([&] { return frozen; });
  // The fake sends a trade after every fourth update on the same connection, so two more
  // trades mean the session has taken at least four more updates, however slow the machine.
  const auto updates_pass = [&] {
    const std::size_t trades = events_of("kraken-trade", "BTC/USD").size();
    return eventually([&] { return events_of("kraken-trade", "BTC/USD").size() >= trades + 2; });
  };
  kr::book_start("BTC/USD");
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "BTC/USD").size() == 1; }));
  ASSERT_TRUE(updates_pass());
  EXPECT_EQ(events_of("kraken-book", "BTC/USD").size(), 1u);
  lode::clock::testing::advance(100ms);
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "BTC/USD").size() == 2; }));
  ASSERT_TRUE(updates_pass());
  EXPECT_EQ(events_of("kraken-book", "BTC/USD").size(), 2u);
  EXPECT_EQ(kr::read_book_log(data() / "book-BTCUSD.bin").size(), 1u);
  lode::clock::testing::advance(5s);
  EXPECT_TRUE(eventually([&] { return kr::read_book_log(data() / "book-BTCUSD.bin").size() == 2; }));
}

TEST_F(LiveBooks, WritersPruneHourly) {
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([&] { return frozen; });
  kr::book_start("BTC/USD");
  auto log = data() / "book-BTCUSD.bin";
  ASSERT_TRUE(eventually([&] { return kr::read_book_log(log).size() == 1; }));
  std::int64_t first = kr::read_book_log(log)[0].t;
  // A day and a half later by the wall clock, an hour later by the session's: the first
  // record is pruned before the next is appended.
  std::int64_t later = first + kr::kBookKeepMs + 3'600'000;
  lode::clock::testing::set_wall([later] { return lode::UtcTime(std::chrono::milliseconds(later)); });
  lode::clock::testing::advance(std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] {
    auto cols = kr::read_book_log(log);
    return cols.size() == 1 && cols[0].t == later;
  }));
}

// Every thread of the blocking pool held, as by chart requests waiting on a keyring that
// does not answer: the spot book and the perpetual's still stream and record, and no
// healthy link is taken for a quiet one.
TEST_F(LiveBooks, ABusyBlockingPoolFreezesNoBook) {
  testutil::BusyBlockingPool busy;
  kr::book_start("BTC/USD");
  kr::book_start("PF_XBTUSD");
  for (const char* product : {"BTC/USD", "PF_XBTUSD"}) {
    EXPECT_TRUE(eventually([&] { return events_of("kraken-book", product).size() >= 10; })) << product;
    EXPECT_TRUE(eventually([&] { return !kr::read_book_log(data() / kr::book_log_name(product)).empty(); })) << product;
  }
  EXPECT_EQ(count_lines("error ("), 0u);
}

// A book log that cannot keep up loses records, never frames: the book goes on, the log
// says so once for the whole spell and once when recording goes on.
TEST_F(LiveBooks, ABookLogBehindDropsRecordsNotTheBook) {
  // The log's writer is held in the prune the session starts with (its one record is two
  // days old); recorded-pairs.json, replaced on this thread, goes through.
  fs::create_directories(data());
  std::string old_log("ZQH1", 4);
  const std::int64_t t = 1;
  const float mid = 1;
  const std::uint16_t n = 0;
  old_log.append(reinterpret_cast<const char*>(&t), 8).append(reinterpret_cast<const char*>(&mid), 4);
  old_log.append(reinterpret_cast<const char*>(&n), 2);
  testutil::write_file(data() / "book-BTCUSD.bin", old_log);
  std::mutex hold_mu;
  std::condition_variable hold_cv;
  bool held = false, freed = false;
  const auto me = std::this_thread::get_id();
  kr::testing::set_before_rename([&] {
    if (std::this_thread::get_id() == me) return;
    std::unique_lock lk(hold_mu);
    held = true;
    hold_cv.wait(lk, [&] { return freed; });
  });
  const auto free_writer = [&] {
    {
      std::lock_guard lk(hold_mu);
      freed = true;
    }
    hold_cv.notify_all();
  };
  struct Release {
    std::function<void()> fn;
    ~Release() {
      fn();
      kr::testing::set_before_rename(nullptr);
    }
  } release{free_writer};

  // The books' clock stands still: a record (and an event) is due only when the test moves it.
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([&] { return frozen; });
  kr::book_start("BTC/USD");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(hold_mu);
    return held;
  }));
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "BTC/USD").size() == 1; }));
  const auto next_record = [&] {
    const std::size_t before = events_of("kraken-book", "BTC/USD").size();
    lode::clock::testing::advance(5s);
    return eventually([&] { return events_of("kraken-book", "BTC/USD").size() > before; });
  };
  // Far more records than the writer's queue holds.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(next_record()) << i;
  EXPECT_EQ(count_lines("book log behind (BTC/USD): records are dropped until it catches up; the book goes on"), 1u);
  EXPECT_EQ(count_lines("spot session error"), 0u);

  free_writer();
  ASSERT_TRUE(eventually([&] { return kr::read_book_log(data() / "book-BTCUSD.bin").size() >= 30; }));
  ASSERT_TRUE(next_record());
  ASSERT_TRUE(eventually([&] { return count_lines("book log caught up (BTC/USD): ") == 1; }));
  EXPECT_EQ(count_lines("book log behind"), 1u);
  EXPECT_GT(kr::read_book_log(data() / "book-BTCUSD.bin")[0].t, 1);  // the old record pruned first
}

// Every book's checksum is verified, those of pairs priced finer than 0.00001 too.
TEST_F(LiveBooks, ACorruptedUpdateReconnectsWithAFreshBook) {
  for (std::string pair : {"BTC/USD", "SHIB/USD"}) {
    SCOPED_TRACE(pair);
    kr::book_start(pair);
    ASSERT_TRUE(eventually([&] { return count_lines("spot session open (" + pair + ")") == 1; }));
    ASSERT_TRUE(eventually([&] { return !events_of("kraken-book", pair).empty(); }));
    fake.corrupt();
    ASSERT_TRUE(
        eventually([&] { return count_lines("spot session error (" + pair + "): book checksum mismatch") == 1; }, 60s));
    ASSERT_TRUE(eventually([&] { return count_lines("spot session open (" + pair + ")") == 2; }, 60s));
    std::size_t before = events_of("kraken-book", pair).size();
    ASSERT_TRUE(eventually([&] { return events_of("kraken-book", pair).size() > before + 2; }, 60s));
    // The new book agrees with Kraken's.
    EXPECT_EQ(count_lines("spot session error (" + pair + "): book checksum mismatch"), 1u);
  }
  auto status = events_of("kraken-book-status");
  EXPECT_NE(std::find(status.begin(), status.end(), Json("down")), status.end());
  EXPECT_EQ(count_lines("not verified"), 0u);
}

TEST_F(LiveBooks, PricesFinerThanATickAreVerified) {
  using Levels = std::vector<std::pair<std::string, std::string>>;
  const auto sum = [](const Levels& asks, const Levels& bids) {
    return std::to_string(fakes::KrakenWsFake::checksum(asks, bids));
  };
  fakes::WsServer spot;
  spot.on_message([&](const fakes::WsFrame& f) {
    if (f.data.find("\"book\"") == std::string::npos) return std::vector<fakes::WsFrame>{};
    return std::vector{
        fakes::WsFrame::text(R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":0.123456,"qty":1.0}],)"
                             R"("asks":[{"price":0.123457,"qty":1.0}],"checksum":)" +
                             sum({{"0.123457", "1.0"}}, {{"0.123456", "1.0"}}) + "}]}")};
  });
  lode::net::endpoints().set(kr::endpoints::kSpotWs, spot.url());
  kr::book_start("TINY/USD");
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "TINY/USD").size() == 1; }, 60s));
  // The update comes a whole event period later on the books' own clock, however slowly
  // this machine delivered the snapshot, so the second book is due.
  lode::clock::testing::advance(150ms);
  spot.push(fakes::WsFrame::text(R"({"channel":"book","type":"update","data":[{"bids":[{"price":0.1234565,"qty":2.0}],)"
                                 R"("asks":[],"checksum":)" +
                                 sum({{"0.123457", "1.0"}}, {{"0.1234565", "2.0"}, {"0.123456", "1.0"}}) + "}]}"));
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "TINY/USD").size() >= 2; }, 60s));
  EXPECT_EQ(events_of("kraken-book", "TINY/USD").back()["bids"].size(), 2u);
  // A wrong checksum on such a book is caught like on any other.
  lode::clock::testing::advance(150ms);
  spot.push(fakes::WsFrame::text(R"({"channel":"book","type":"update","data":[{"bids":[{"price":0.1234561,"qty":2.0}],)"
                                 R"("asks":[],"checksum":7}]})"));
  ASSERT_TRUE(
      eventually([&] { return count_lines("spot session error (TINY/USD): book checksum mismatch") == 1; }, 60s));
  EXPECT_EQ(count_lines("not verified"), 0u);
  EXPECT_EQ(spot.handshakes()[0].target, "/v2");
}

// A pair priced below 0.00001 keeps the venue's eight decimals: its levels stay apart,
// sizes are its own, the book is never crossed and the record keeps every level.
TEST_F(LiveBooks, TinyPricesKeepTheVenuesPrecision) {
  kr::book_start("SHIB/USD");
  ASSERT_TRUE(eventually([&] { return events_of("kraken-book", "SHIB/USD").size() >= 5; }));
  auto books = events_of("kraken-book", "SHIB/USD");
  EXPECT_EQ(books[0]["last"].get<double>(), 0.00001234);
  EXPECT_EQ(books[0]["bids"][0]["price"].get<double>(), 0.00001233);
  EXPECT_EQ(books[0]["asks"][0]["price"].get<double>(), 0.00001235);
  for (const auto& b : books) {
    ASSERT_EQ(b["bids"].size(), 30u) << b.dump();  // none merged
    ASSERT_EQ(b["asks"].size(), 30u);
    EXPECT_LT(b["bids"][0]["price"].get<double>(), b["asks"][0]["price"].get<double>());  // not crossed
    EXPECT_EQ(b["heat_bids"].size(), 30u);
    for (const char* side : {"bids", "asks"})
      for (std::size_t i = 0; i < b[side].size(); ++i) {
        double units = b[side][i]["price"].get<double>() * 1e8;
        EXPECT_NEAR(units, std::round(units), 1e-6);  // on the venue's 0.00000001 grid
        if (i > 0) EXPECT_NE(b[side][i]["price"], b[side][i - 1]["price"]);
      }
  }
  std::vector<kr::RawCol> cols;
  ASSERT_TRUE(eventually([&] {
    cols = kr::read_book_log(data() / "book-SHIBUSD.bin");
    return !cols.empty();
  }));
  EXPECT_EQ(cols[0].levels.size(), 60u);
  EXPECT_FLOAT_EQ(cols[0].mid, 0.00001234f);
  EXPECT_FLOAT_EQ(cols[0].levels[0].first, 0.00001233f);
}

// Kraken Futures drops a client that does not ping; the book stream pings on its own.
TEST_F(LiveBooks, TheFuturesStreamPingsToStayConnected) {
  fake.ping_limit(1500ms);
  kr::testing::set_futures_ping_every(100ms);
  kr::book_start("PI_XBTUSD");
  ASSERT_TRUE(eventually([&] { return count_lines("book stream open (PI_XBTUSD)") == 1; }));
  // Pings for well past the fake's limit (25 at 100 ms apart), however slowly they come.
  EXPECT_TRUE(eventually([&] { return fake.futures().pings(0) >= 25; }));
  kr::testing::set_futures_ping_every(30'000ms);
  EXPECT_EQ(count_lines("book stream open (PI_XBTUSD)"), 1u);
  EXPECT_EQ(count_lines("book stream error"), 0u);
  EXPECT_EQ(count_lines("book stream closed"), 0u);
  EXPECT_EQ(events_of("kraken-book-status"), (std::vector<Json>{Json("up")}));
}

// Paths that stop forwarding both ways while their sockets stay open: the spot feeds hear a
// heartbeat every second and the Futures feed a pong for every ping, so silence past the
// limit is a lost connection: "down", then a new connection.
TEST_F(LiveBooks, AQuietConnectionIsTakenForLostAndMadeAgain) {
  fakes::TcpProxy spot_path(fake.spot().port()), futures_path(fake.futures().port());
  lode::net::endpoints().set(kr::endpoints::kSpotWs, spot_path.url("ws"));
  lode::net::endpoints().set(kr::endpoints::kFuturesWs, futures_path.url("ws"));
  // Silence is measured on the process's clock, which stands still until the test moves it.
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([frozen] { return frozen; });
  kr::book_start("BTC/USD");
  kr::book_start("PF_XBTUSD");
  const std::vector<std::string> opened = {"spot session open (BTC/USD)", "spot book stream open (BTC/USD)",
                                           "book stream open (PF_XBTUSD)"};
  for (const auto& o : opened) ASSERT_TRUE(eventually([&] { return count_lines(o) == 1; }, 60s)) << o;
  spot_path.stall();
  futures_path.stall();
  const std::vector<std::string> lost = {
      "spot session error (BTC/USD): idle timeout: no frames for 10s (half-open socket)",
      "spot book stream error (BTC/USD): idle timeout: no frames for 10s (half-open socket)",
      "book stream error (PF_XBTUSD): idle timeout: no frames for 60s (half-open socket)"};
  // The clock moves on until every link has been given up.
  ASSERT_TRUE(testutil::eventually_advancing(61s, [&] {
    return std::all_of(lost.begin(), lost.end(), [&](const std::string& e) { return count_lines(e) >= 1; });
  }));
  for (const auto& e : lost) EXPECT_EQ(count_lines(e), 1u) << e;
  for (const auto& o : opened) ASSERT_TRUE(eventually([&] { return count_lines(o) == 2; }, 60s)) << o;
  auto status = events_of("kraken-book-status");
  EXPECT_GE(std::count(status.begin(), status.end(), Json("down")), 2);
  EXPECT_TRUE(eventually([&] { return events_of("kraken-book-status").back() == Json("up"); }, 60s));
  EXPECT_EQ(spot_path.connections(), 4u);
  EXPECT_EQ(futures_path.connections(), 2u);
}

TEST_F(LiveBooks, QuickFailuresWaitLongerEachTime) {
  fake.spot().refuse_handshakes(503);
  kr::testing::set_wait_scale(0.001);
  kr::ensure_session("X/USD", false);
  ASSERT_TRUE(eventually([] { return kr::testing::waits().size() >= 6; }));
  auto w = kr::testing::waits();
  std::vector<std::chrono::milliseconds> want = {1000ms, 2000ms, 4000ms, 8000ms, 15000ms, 15000ms};
  EXPECT_EQ(std::vector(w.begin(), w.begin() + 6), want);
  EXPECT_GE(count_lines("spot session error (X/USD)"), 6u);
}

TEST_F(LiveBooks, APerpetualStreamsItsBookWithTheSpotHeat) {
  kr::book_start("BTC/USD");
  kr::book_start("PF_XBTUSD");
  ASSERT_TRUE(eventually([&] {
    for (const auto& b : events_of("kraken-book", "PF_XBTUSD"))
      if (b.contains("heat_bids") && b.contains("heat_asks")) return true;
    return false;
  }));
  EXPECT_EQ(count_lines("book stream open (PF_XBTUSD)"), 1u);
  EXPECT_EQ(count_lines("spot book stream open (BTC/USD)"), 1u);
  EXPECT_TRUE(kr::is_charted("BTC/USD"));  // the spot pair stays charted
  EXPECT_TRUE(eventually([&] { return kr::read_book_log(data() / "book-PF_XBTUSD.bin").size() == 1; }));
  EXPECT_TRUE(events_of("kraken-trade", "PF_XBTUSD").empty());
  kr::book_stop();
  // The stop closes the perpetual's stream; once the fake sees it closed, nothing more is sent.
  ASSERT_TRUE(eventually([&] { return fake.futures().open_connections() == 0; }));
  std::size_t n = events_of("kraken-book", "PF_XBTUSD").size();
  // A late event shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_of("kraken-book", "PF_XBTUSD").size(), n);
  EXPECT_TRUE(kr::is_charted("BTC/USD"));
}

TEST_F(LiveBooks, FuturesChangesBeforeTheFirstSnapshotAreDropped) {
  fakes::WsServer futures;
  futures.on_message([](const fakes::WsFrame&) {
    return std::vector{
        fakes::WsFrame::text(R"({"feed":"book","side":"buy","price":100,"qty":5})"),
        fakes::WsFrame::text(
            R"({"feed":"book_snapshot","bids":[{"price":99,"qty":1}],"asks":[{"price":101,"qty":1}]})"),
        fakes::WsFrame::text(R"({"feed":"book","side":"Buy","price":98,"qty":5})").after(150ms),
        fakes::WsFrame::text(R"({"feed":"book","side":"sell","price":101,"qty":0})").after(150ms),
        fakes::WsFrame::text(R"({"feed":"book","side":"sell","price":102,"qty":2})").after(150ms),
    };
  });
  lode::net::endpoints().set(kr::endpoints::kFuturesWs, futures.url());
  kr::book_start("PI_XBTUSD");
  // The last change leaves 102 as the only ask.
  ASSERT_TRUE(eventually([&] {
    auto b = events_of("kraken-book", "PI_XBTUSD");
    return !b.empty() && b.back()["asks"].dump() == R"([{"price":102.0,"size":2.0}])";
  }));
  auto books = events_of("kraken-book", "PI_XBTUSD");
  EXPECT_EQ(books[0]["bids"].dump(), R"([{"price":99.0,"size":1.0}])");
  EXPECT_FALSE(books[0].contains("heat_bids"));  // no spot pair for PI_
  ASSERT_TRUE(futures.wait_for_frames(1));
  EXPECT_EQ(futures.received()[0].data, R"({"event":"subscribe","feed":"book","product_ids":["PI_XBTUSD"]})");
  EXPECT_EQ(futures.handshakes()[0].target, "/ws/v1");
}

}  // namespace
