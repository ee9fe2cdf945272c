// The two lanes: a request waits for a connection by what it does, not by its method.
// Reads (history ranges and AI questions are POSTs) queue per server; the order lane carries
// orders, cancels, closes and the reads they make on the way, never behind the reads, and
// with places of its own for each server. An order goes out with its whole time to answer,
// or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <regex>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "fakes/tcp_proxy.hpp"
#include "fakes/tls_certs.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"
#include "net/net_test_util.hpp"

namespace {

namespace net = lode::net;
using fakes::Req;
using fakes::Resp;
using namespace std::chrono_literals;

TEST(HttpLanes, ReadsThatArePostsNeverHoldAnOrder) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  fakes::HttpServer broker;
  broker.on("POST", "/orders", [](const Req&) { return Resp::json({{"order_id", "o-1"}}, 201); });
  broker.on("DELETE", "/orders/o-1", [](const Req&) { return Resp::json({{"cancelled", true}}); });
  broker.on("GET", "/positions", [](const Req&) { return Resp::json({{"positions", 1}}); });

  // Forty history loads or AI questions on a server that holds them: more than the order
  // lane has places, were they on it.
  auto held = nettest::hang_on(silent, 40, net::Method::Post);
  ASSERT_TRUE(silent.wait_for_requests(4, 60s)) << silent.request_count();

  // An order, a cancel and a close's position read: each reaches the broker while all
  // forty still hang. A time limit shorter than the held ones' makes waiting behind them
  // fail.
  net::Request steps[] = {net::post(broker.url("/orders")).json({{"side", "BUY"}}), net::del(broker.url("/orders/o-1")),
                          net::get(broker.url("/positions"))};
  for (auto& step : steps) {
    const std::string what = std::string(net::method_name(step.method));
    auto r = fakes::run(net::fetch(std::move(step.for_order().timeout_secs(5))));
    ASSERT_TRUE(r.ok()) << what << ": " << r.message();
    EXPECT_TRUE(r->success()) << what;
  }
  EXPECT_EQ(broker.request_count(), 3u);
  EXPECT_EQ(nettest::ended(held), 0u);
}

// The orders ahead hold every place their server has on the lane until they time out
// (10 s); the next one to that server goes out then, with its whole 14 s to answer from that
// moment, so the broker's answer after 6 s comes inside it. Counted from when it was asked,
// only 4 s would be left. The margins are seconds wide either way, so a busy machine does
// not decide the outcome.
TEST(HttpLanes, AnOrderGetsItsWholeTimeFromWhenItIsSent) {
  fakes::HttpServer broker;
  nettest::never_answer(broker);
  broker.on("POST", "/orders", [](const Req&) { return Resp::json({{"order_id", "o-9"}}, 201).after(6s); });

  const auto places = net::testing::order_places_per_server();
  auto ahead = nettest::hang_on(broker, places, net::Method::Post, net::Lane::Order, 10);
  ASSERT_TRUE(broker.wait_for_requests(places, 60s)) << broker.request_count() << " of " << places;

  auto order = fakes::start(
      net::fetch_attempt(net::post(broker.url("/orders")).json({{"side", "BUY"}}).for_order().timeout_secs(14)));
  ASSERT_EQ(order.wait_for(120s), std::future_status::ready);
  auto a = order.get();
  ASSERT_TRUE(a.result.ok()) << a.result.message();
  EXPECT_EQ(a.result->status, 201);
  EXPECT_EQ(broker.request_count(), places + 1);
  // Those ahead were sent and never answered.
  ASSERT_EQ(nettest::ended(ahead), places);
  for (auto& f : ahead) {
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    // On a busy machine making the connection may itself take a second or more, and the
    // text then says so.
    EXPECT_THAT(r.message(),
                testing::AnyOf(testing::Eq("timed out after 10 s waiting for an answer from 127.0.0.1"),
                               testing::MatchesRegex("timed out waiting for an answer from 127\\.0\\.0\\.1: "
                                                     "connecting took [0-9]+\\.[0-9] s; no answer in 10 s")));
  }
}

// With every place its server has on the lane held, an order whose wait runs out never
// leaves the machine: certain not to be placed, so the trader may send it again.
TEST(HttpLanes, AnOrderWithNoFreeConnectionIsNotSent) {
  fakes::HttpServer broker;
  nettest::never_answer(broker);
  broker.on("POST", "/orders", [](const Req&) { return Resp::json({{"order_id", "o-1"}}, 201); });

  const auto places = net::testing::order_places_per_server();
  auto ahead = nettest::hang_on(broker, places, net::Method::Post, net::Lane::Order);
  ASSERT_TRUE(broker.wait_for_requests(places, 60s)) << broker.request_count() << " of " << places;

  auto a = fakes::run(
      net::fetch_attempt(net::post(broker.url("/orders")).json({{"side", "BUY"}}).for_order().timeout_secs(1)));
  ASSERT_FALSE(a.result.ok());
  EXPECT_FALSE(a.reached_wire);
  EXPECT_EQ(a.kind, net::FailKind::Timeout);
  EXPECT_EQ(a.result.message(), "timed out after 1 s waiting for a free connection to 127.0.0.1");
  EXPECT_EQ(broker.request_count(), places);
  EXPECT_EQ(nettest::ended(ahead), 0u);
}

// One broker holding every order sent to it takes no place another broker's orders need:
// with a silent server holding all its places on the lane (and as many again waiting), an
// order, a cancel and a close's read to a healthy broker each go out at once.
TEST(HttpLanes, OneServersStuckOrdersHoldNoOtherServersOrders) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  fakes::HttpServer broker;
  broker.on("POST", "/orders", [](const Req&) { return Resp::json({{"order_id", "o-1"}}, 201); });
  broker.on("DELETE", "/orders/o-1", [](const Req&) { return Resp::json({{"cancelled", true}}); });
  broker.on("GET", "/positions", [](const Req&) { return Resp::json({{"positions", 1}}); });

  const auto places = net::testing::order_places_per_server();
  auto ahead = nettest::hang_on(silent, 2 * places, net::Method::Post, net::Lane::Order);
  ASSERT_TRUE(silent.wait_for_requests(places, 60s)) << silent.request_count() << " of " << places;

  // A time limit far shorter than the held ones': waiting for a place among them fails.
  net::Request steps[] = {net::post(broker.url("/orders")).json({{"side", "BUY"}}), net::del(broker.url("/orders/o-1")),
                          net::get(broker.url("/positions"))};
  for (auto& step : steps) {
    const std::string what = std::string(net::method_name(step.method));
    const auto asked = std::chrono::steady_clock::now();
    auto r = fakes::run(net::fetch(std::move(step.for_order().timeout_secs(3))));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(r.ok()) << what << ": " << r.message();
    EXPECT_TRUE(r->success()) << what;
    std::printf("%s beside %zu held orders to another server: answered in %lld ms\n", what.c_str(), 2 * places,
                static_cast<long long>(took.count()));
  }
  EXPECT_EQ(broker.request_count(), 3u);
  EXPECT_EQ(silent.request_count(), places);  // the rest still wait for their own server
  EXPECT_EQ(nettest::ended(ahead), 0u);
}

// A broker slow to take the connection (its accept queue full, a slow handshake): once the
// order's request is on the wire it has its whole time to answer, and the trader is told
// what it had. The broker had it, so its fate is open; it was sent once.
TEST(HttpLanes, AnOrderHasItsWholeTimeOnTheWireHoweverLongConnectingTook) {
  fakes::HttpServer broker(fakes::issue_cert({"127.0.0.1"}));
  std::atomic<std::int64_t> arrived{0};
  broker.on("POST", "/orders", [&](const Req&) {
    arrived = std::chrono::steady_clock::now().time_since_epoch().count();
    return Resp::json({{"order_id", "o-1"}}, 201).after(24h);
  });
  fakes::TcpProxy slow(broker.port());
  slow.delay_new(2500ms);

  auto a = fakes::run(net::fetch_attempt(net::post(slow.url("https") + "/orders")
                                             .json({{"side", "BUY"}})
                                             .for_order()
                                             .timeout_secs(3)
                                             .stall_secs(3600)),
                      120s);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(a.result.ok());
  EXPECT_TRUE(a.reached_wire);
  EXPECT_EQ(a.kind, net::FailKind::Timeout);
  EXPECT_TRUE(std::regex_match(
      a.result.message(),
      std::regex(
          R"(timed out waiting for an answer from 127\.0\.0\.1: connecting took [0-9]+\.[0-9] s; no answer in 3 s)")))
      << a.result.message();
  ASSERT_EQ(broker.request_count(), 1u);
  // The broker's whole three seconds, give or take a busy machine: counted from when the
  // order was asked, half a second would have been left after the handshake.
  const auto on_wire = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(arrived.load()));
  EXPECT_GE(ended - on_wire, 2s);

  // A connection not made within its own bound: the order never left, certain not placed.
  slow.delay_new(24h);
  auto never = fakes::run(
      net::fetch_attempt(net::post(slow.url("https") + "/orders").json({{"side", "BUY"}}).for_order().timeout_secs(1)));
  ASSERT_FALSE(never.result.ok());
  EXPECT_FALSE(never.reached_wire);
  EXPECT_EQ(never.kind, net::FailKind::Timeout);
  EXPECT_EQ(never.result.message(), "timed out after 1 s connecting to 127.0.0.1");
  EXPECT_EQ(broker.request_count(), 1u);
}

// A read let out of its server's queue with little of its time left says so in plain
// words, with the whole time-out, never libcurl's "timed out after 5 milliseconds".
TEST(HttpLanes, AReadLetOutLateSaysHowLongItWaited) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  const auto places = net::testing::read_places_per_server();
  auto ahead = nettest::hang_on(silent, places, net::Method::Get, net::Lane::Read, 2);
  ASSERT_TRUE(silent.wait_for_requests(places, 60s)) << silent.request_count() << " of " << places;

  auto r = fakes::run(net::fetch(net::get(silent.url("/late")).timeout_secs(3)));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("timed out after 3 s ")) << r.message();
  EXPECT_NE(r.message().find("127.0.0.1"), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("waiting for a free connection"), std::string::npos) << r.message();
  EXPECT_EQ(r.message().find("milliseconds"), std::string::npos) << r.message();
}

// A body that never pauses long, a byte every 1.5 s, is still a stalled answer.
TEST(HttpLanes, ATricklingBodyIsAStall) {
  fakes::HttpServer s;
  s.on("GET", "/trickle", [](const Req&) { return Resp::stream(std::vector<std::string>(40, "x"), 1500ms); });
  auto r = fakes::run(net::fetch(net::get(s.url("/trickle")).timeout_secs(3600).stall_secs(4)));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("the answer from 127.0.0.1 stalled: ")) << r.message();
  EXPECT_TRUE(r.message().ends_with(" bytes in 4 s")) << r.message();
}

TEST(HttpLanes, EveryRequestHasATimeLimit) {
  fakes::HttpServer s;
  s.on("GET", "/x", [](const Req&) { return Resp::text("x"); });
  auto req = net::get(s.url("/x"));
  req.timeout.reset();
  auto r = fakes::run(net::fetch(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no time limit set for the request to 127.0.0.1");
  EXPECT_EQ(s.request_count(), 0u);
}

}  // namespace
