// Orders, cancels and closes never wait behind other work: with forty chart-history loads,
// forty AI questions or forty Kraken chart loads held by servers that do not answer, each
// of them reaches the broker while all forty still hang.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "databento/bars.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "kraken/candles.hpp"
#include "kraken/fixture.hpp"
#include "llm/llm.hpp"
#include "net/endpoints.hpp"
#include "net/net_test_util.hpp"

namespace {

namespace db = lode::databento;
using namespace std::chrono_literals;

constexpr std::size_t kHeld = 40;

class OrderLane : public krakentest::KrakenTest {
 protected:
  void SetUp() override {
    KrakenTest::SetUp();
    lode::config::testing::reset();
    // A live account: the charts API shares its host. Every dialog is answered OK.
    use_test_pair(false);
    // Shorter than any held request's own limit: an order waiting behind them fails.
    lode::kraken::testing::set_timeout(5s);
  }
  void TearDown() override {
    lode::config::testing::reset();
    KrakenTest::TearDown();
  }

  // An order, a cancel and a close, one after the other, each answered by the broker.
  void expect_orders_go_out(const nettest::Pending& held) {
    auto placed = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "market", nullptr});
    ASSERT_TRUE(placed) << placed.message();
    auto cancelled = command("kraken_cancel_order", {"ord-1"});
    ASSERT_TRUE(cancelled) << cancelled.message();
    auto closed = command("kraken_close_position", {"PF_XBTUSD"});
    ASSERT_TRUE(closed) << closed.message();
    EXPECT_EQ(calls_to("sendorder").size(), 2u);
    EXPECT_EQ(calls_to("cancelorder").size(), 1u);
    EXPECT_EQ(calls_to("openpositions").size(), 1u);
    EXPECT_EQ(nettest::ended(held), 0u);  // all forty still hang
  }
};

TEST_F(OrderLane, FortyHistoryLoadsHeld) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  lode::net::endpoints().set(db::kHistEndpoint, silent.url());
  auto client = db::HistClient::make("db-0123456789abcdefghijklmnopqrs");
  ASSERT_TRUE(client.ok()) << client.message();
  nettest::Pending held;
  for (std::size_t i = 0; i < kHeld; ++i)
    held.push_back(fakes::start([](db::HistClient c) -> lode::rt::awaitable<lode::Result<lode::net::Response>> {
      auto bars = co_await db::fetch_range(c, "ES.v.0", lode::UtcTime(std::chrono::seconds(1'700'000'000)),
                                           lode::UtcTime(std::chrono::seconds(1'700'086'400)), db::BarSchema::Ohlcv1m);
      if (!bars) co_return bars.error();
      co_return lode::net::Response{};
    }(*client)));
  ASSERT_TRUE(silent.wait_for_requests(4, 60s)) << silent.request_count();
  expect_orders_go_out(held);
}

TEST_F(OrderLane, FortyAiQuestionsHeld) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  lode::config::set_llm(silent.url("/v1/chat/completions"), "model");
  nettest::Pending held;
  for (std::size_t i = 0; i < kHeld; ++i)
    held.push_back(fakes::start([]() -> lode::rt::awaitable<lode::Result<lode::net::Response>> {
      auto reply = co_await lode::llm::chat("You are terse.", "my account holds 40 ES; should I hedge?");
      if (!reply) co_return reply.error();
      co_return lode::net::Response{};
    }()));
  ASSERT_TRUE(silent.wait_for_requests(4, 60s)) << silent.request_count();
  expect_orders_go_out(held);
}

// The charts API lives on the live Futures host: the close's position read shares the
// server with the charts, never their queue.
TEST_F(OrderLane, FortyKrakenChartLoadsHeld) {
  fake.public_delay(24h);
  nettest::Pending held;
  for (std::size_t i = 0; i < kHeld; ++i)
    held.push_back(fakes::start([]() -> lode::rt::awaitable<lode::Result<lode::net::Response>> {
      auto bars = co_await lode::kraken::candles("PF_XBTUSD", 1);
      if (!bars) co_return bars.error();
      co_return lode::net::Response{};
    }()));
  ASSERT_TRUE(testutil::eventually([&] { return fake.call_count() >= 4; })) << fake.call_count();
  expect_orders_go_out(held);
}

}  // namespace
