// Orders, cancels and closes never wait behind other work: with forty chart-history loads,
// forty AI questions or forty Kraken chart loads held by servers that do not answer, each
// of them reaches the broker while all forty still hang; nor behind another broker's
// orders that its server holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "coinbase/coinbase.hpp"
#include "config/config.hpp"
#include "databento/bars.hpp"
#include "fakes/coinbase_fake.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "kraken/candles.hpp"
#include "kraken/fixture.hpp"
#include "llm/llm.hpp"
#include "net/endpoints.hpp"
#include "net/net_test_util.hpp"
#include "oauth/oauth_fixture.hpp"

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

namespace {

// One broker's trouble never delays another's orders: a Coinbase that takes thirty-two
// orders and answers none holds every place it has on the order lane, and a Kraken market
// order still reaches Kraken at once.
using Json = nlohmann::ordered_json;

class OrderLaneAcrossBrokers : public oauthtest::OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(lode::oauth::store("coinbase", {fakes::CoinbaseFake::kToken, std::nullopt, 0}).ok());
    lode::net::endpoints().set("coinbase", coinbase.url());
    lode::net::endpoints().set(lode::kraken::endpoints::kFuturesLive, kraken.live_url());
    lode::net::endpoints().set(lode::kraken::endpoints::kFuturesDemo, kraken.demo_url());
    // A demo pair, kept in memory: no dialog, no keyring item left behind.
    lode::kraken::testing::reset_cache();
    lode::keychain::testing::fail_writes(true);
    (void)lode::kraken::store(fakes::KrakenFake::kKey, fakes::KrakenFake::kSecret, true);
    lode::keychain::testing::fail_writes(false);
    // Longer than the test: the held orders stay held.
    lode::coinbase::testing::set_timeout(600s);
    // Shorter than any held order's own limit: a Kraken order waiting behind them fails.
    lode::kraken::testing::set_timeout(5s);
  }
  void TearDown() override {
    lode::coinbase::testing::set_timeout(15s);
    lode::kraken::testing::set_timeout(lode::kraken::kRequestTimeout);
    lode::kraken::testing::reset_cache();
    OauthTest::TearDown();
  }
  // Sends a command as a window does and hands back its answer to come.
  std::future<lode::Result<Json>> send(const std::string& name, const Json& args) {
    lode::rt::start();
    auto done = std::make_shared<std::promise<lode::Result<Json>>>();
    auto fut = done->get_future();
    const lode::cmd::Entry* e = lode::cmd::find(name);
    EXPECT_NE(e, nullptr) << name;
    lode::cmd::dispatch(*e, lode::cmd::Ctx{&shell}, lode::cmd::Request{name, args.dump()},
                        [done](lode::Result<Json> r) { done->set_value(std::move(r)); });
    return fut;
  }

  fakes::CoinbaseFake coinbase;
  fakes::KrakenFake kraken;
};

TEST_F(OrderLaneAcrossBrokers, AKrakenOrderBesideThirtyTwoHeldCoinbaseOrders) {
  coinbase.script("POST", "/orders", {fakes::Resp::json({{"success", true}}).after(24h)});
  const std::size_t held = 32;
  std::vector<std::future<lode::Result<Json>>> stuck;
  for (std::size_t i = 0; i < held; ++i)
    stuck.push_back(
        send("cb_place_order", {{"symbol", "BTC"}, {"side", "buy"}, {"qty", 0.01}, {"orderType", "market"}}));
  ASSERT_TRUE(testutil::eventually([&] { return coinbase.count("POST", "/orders") >= held; }))
      << coinbase.count("POST", "/orders");

  const auto asked = std::chrono::steady_clock::now();
  auto placed = oauthtest::call(&shell, "kraken_place_order",
                                {{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 0.5}, {"orderType", "market"}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(placed.ok()) << placed.message();
  std::size_t sent = 0;
  for (const auto& c : kraken.calls()) sent += c.path.ends_with("/sendorder");
  EXPECT_EQ(sent, 1u);
  std::printf("Kraken market order beside %zu held Coinbase orders: at Kraken within %lld ms\n", held,
              static_cast<long long>(took.count()));
  for (auto& f : stuck) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);  // all still held
}

}  // namespace
