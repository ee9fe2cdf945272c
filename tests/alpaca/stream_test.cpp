// The live trade stream: the throttle that carries what it holds back, the trade checks,
// which symbols start a stream, and whole sessions against the fake's stream server.
#include <chrono>
#include <thread>

#include "alpaca/stream.hpp"
#include "fixture.hpp"

namespace {

using namespace alpacatest;
using namespace std::chrono_literals;
using lode::clock::Mono;

ap::Trade trade(double price, double size, std::int64_t time) { return {"AAPL", price, size, time}; }
std::string dump(const std::vector<ap::TradeTick>& ticks) {
  std::string out;
  for (const auto& t : ticks) out += ap::to_json(t).dump() + "\n";
  return out;
}

TEST(AlpacaThrottle, CarriesWhatItHoldsBackAndNeverSpansAMinute) {
  const Mono t0{};
  ap::TradeThrottle th;
  std::string got;
  // A burst within one instant: the first goes, the rest are carried.
  for (double p : {10.0, 12.0, 9.0, 11.0, 10.5}) got += dump(th.on_trade(trade(p, 1, 1709303405), t0));
  EXPECT_EQ(got, R"({"symbol":"AAPL","price":10.0,"size":1.0,"time":1709303405,"high":10.0,"low":10.0})"
                 "\n");
  // 39 ms later still held; at 40 ms it goes with everything carried.
  EXPECT_EQ(dump(th.on_trade(trade(10.1, 2, 1709303405), t0 + 39ms)), "");
  EXPECT_EQ(dump(th.on_trade(trade(10.25, 2, 1709303405), t0 + 40ms)),
            R"({"symbol":"AAPL","price":10.25,"size":8.0,"time":1709303405,"high":12.0,"low":9.0})"
            "\n");
  // Carried trades of one minute go out on their own when the next minute's trade comes.
  EXPECT_EQ(dump(th.on_trade(trade(11, 3, 1709303459), t0 + 50ms)), "");
  EXPECT_EQ(dump(th.on_trade(trade(11.5, 1, 1709303460), t0 + 60ms)),
            R"({"symbol":"AAPL","price":11.0,"size":3.0,"time":1709303459,"high":11.0,"low":11.0})"
            "\n");
  EXPECT_EQ(dump(th.on_trade(trade(11.7, 1, 1709303461), t0 + 100ms)),
            R"({"symbol":"AAPL","price":11.7,"size":2.0,"time":1709303461,"high":11.7,"low":11.5})"
            "\n");
}

TEST(AlpacaThrottle, TradeChecks) {
  struct Case {
    const char* json;
    bool kept;
    std::int64_t time;
    double size;
  };
  const Case cases[] = {
      {R"({"T":"t","S":"AAPL","p":10,"s":1,"t":"2024-03-01T14:30:05.900Z"})", true, 1709303405, 1},
      {R"({"T":"t","S":"AAPL","p":10,"s":1,"t":"2024-03-01T09:30:05.900-05:00"})", true, 1709303405, 1},
      {R"({"T":"t","S":"AAPL","p":10,"t":"2024-03-01T14:30:05Z"})", true, 1709303405, 0},
      {R"({"T":"t","S":"AAPL","p":0,"s":1,"t":"2024-03-01T14:30:05Z"})", false, 0, 0},
      {R"({"T":"t","p":10,"s":1,"t":"2024-03-01T14:30:05Z"})", false, 0, 0},
      {R"({"T":"t","S":7,"p":10,"s":1,"t":"2024-03-01T14:30:05Z"})", false, 0, 0},
      {R"({"T":"t","S":"AAPL","p":10,"s":1,"t":"yesterday"})", false, 0, 0},
      {R"({"T":"t","S":"AAPL","p":"10","s":1,"t":"2024-03-01T14:30:05Z"})", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto t = ap::read_trade(Json::parse(c.json));
    ASSERT_EQ(t.has_value(), c.kept);
    if (!t) continue;
    EXPECT_EQ(t->time, c.time);
    EXPECT_EQ(t->size, c.size);
  }
  EXPECT_EQ(ap::auth_message(kPaper), R"({"action":"auth","key":"PKTEST","secret":"paper-secret"})");
  EXPECT_EQ(ap::subscribe_message("AAPL"), R"({"action":"subscribe","trades":["AAPL"]})");
}

class AlpacaStream : public AlpacaTest {
 protected:
  void SetUp() override {
    lode::rt::start();
    AlpacaTest::SetUp();
  }
  void TearDown() override {
    ap::stop_stream();
    ap::testing::set_backoff_scale(1);
    AlpacaTest::TearDown();
  }
  bool wait_events(std::size_t n) {
    return testutil::eventually([&] { return shell.events().size() >= n; });
  }
};

TEST_F(AlpacaStream, PaperStreamSendsUpAndTheCarriedTicks) {
  // The throttle's gap is on the process clock, held still here: the burst is one instant
  // however slowly it is read, and only the test's move lets the last trade go.
  const Mono frozen = lode::clock::mono();
  lode::clock::testing::set_mono([frozen] { return frozen; });
  use(kPaper, std::nullopt, true);
  ASSERT_TRUE(command("alpaca_stream_start", {"stock:AAPL"}));
  ASSERT_TRUE(wait_events(2));
  // A ping is answered by the read after the burst's: once its pong is in, every trade of
  // the burst was judged at the still instant.
  fake.stream().push(fakes::WsFrame::ping("burst read"));
  ASSERT_TRUE(testutil::eventually([&] {
    for (const auto& f : fake.stream().received())
      if (f.is_pong() && f.data == "burst read") return true;
    return false;
  }));
  lode::clock::testing::advance(40ms);
  fake.stream_last_trade();
  ASSERT_TRUE(wait_events(3));
  // Stray events show in these windows; a slow machine only makes them look at less.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(command("alpaca_stream_stop"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell.events(),
            (std::vector<std::string>{
                R"(alpaca-stream "up")",
                R"(alpaca-trade {"symbol":"AAPL","price":10.0,"size":1.0,"time":1709303405,"high":10.0,"low":10.0})",
                R"(alpaca-trade {"symbol":"AAPL","price":10.25,"size":16.0,"time":1709303405,"high":12.0,"low":9.0})",
            }));
  EXPECT_FALSE(ap::stream_running());
  bool opened = false;
  for (const auto& l : log_lines()) {
    opened |= l.find("trade stream open (AAPL)") != std::string::npos;
    EXPECT_EQ(l.find("paper-secret"), std::string::npos) << l;
  }
  EXPECT_TRUE(opened);
  ASSERT_EQ(fake.stream().handshakes().size(), 1u);
  EXPECT_EQ(fake.stream().handshakes()[0].target, "/v2/iex");
}

TEST_F(AlpacaStream, OnlyStockSymbolsWithAPairStart) {
  use(kPaper, std::nullopt, true);
  for (const char* s : {"AAPL", "STOCK:AAPL", "polygon:AAPL", "kraken:PF_XBTUSD"}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(command("alpaca_stream_start", {s}));
    EXPECT_FALSE(ap::stream_running());
  }
  // A running stream survives a start of another prefix; a start without a pair stops it.
  ASSERT_TRUE(command("alpaca_stream_start", {"stock:AAPL"}));
  EXPECT_TRUE(ap::stream_running());
  ASSERT_TRUE(command("alpaca_stream_start", {"fx:EURUSD"}));
  EXPECT_TRUE(ap::stream_running());
  use(kPaper, std::nullopt, false);
  ASSERT_TRUE(command("alpaca_stream_start", {"stock:AAPL"}));
  EXPECT_FALSE(ap::stream_running());
}

TEST_F(AlpacaStream, RefusedAuthGoesDownAndRetriesAndDisconnectSaysDown) {
  ap::testing::set_backoff_scale(100);
  use(ap::Pair{"PKTEST", "wrong"}, std::nullopt, true);
  ASSERT_TRUE(command("alpaca_stream_start", {"stock:AAPL"}));
  ASSERT_TRUE(fake.stream().wait_for_handshakes(3));
  bool warned = false;
  for (const auto& l : log_lines())
    warned |= l.find("trade stream down: alpaca error frame code=402 msg=auth failed") != std::string::npos;
  EXPECT_TRUE(warned);
  auto ev = shell.events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0], R"(alpaca-stream "up")");
  EXPECT_EQ(ev[1], R"(alpaca-stream "down")");
  ASSERT_TRUE(command("alpaca_disconnect"));
  EXPECT_FALSE(ap::stream_running());
  EXPECT_EQ(shell.events().back(), R"(alpaca-stream "down")");
}

}  // namespace
