// Requests that wait on a server that never answers hold no thread: whatever number of
// them hang, another request goes out at once and keeps its own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/http.hpp"
#include "net/net_test_util.hpp"

namespace {

namespace net = lode::net;
using namespace std::chrono_literals;

constexpr std::size_t kHanging = 32;

TEST(HttpWaiting, AnOrderGoesOutWhileManyRequestsHang) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  fakes::HttpServer broker;
  broker.on("POST", "/orders", [](const fakes::Req&) { return fakes::Resp::json({{"order_id", "o-1"}}, 201); });

  auto stuck = nettest::hang_on(silent, kHanging);
  // Every one of them is on the wire and waiting.
  ASSERT_TRUE(silent.wait_for_requests(kHanging, 60s)) << silent.request_count() << " of " << kHanging;

  auto order =
      fakes::start(net::fetch(net::post(broker.url("/orders")).json({{"side", "BUY"}}).for_order().timeout_secs(15)));
  ASSERT_TRUE(broker.wait_for_requests(1, 60s));
  EXPECT_EQ(nettest::ended(stuck), 0u);  // the order went out while all of them still hang
  ASSERT_EQ(order.wait_for(60s), std::future_status::ready);
  auto r = order.get();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(nettest::ended(stuck), 0u);
}

TEST(HttpWaiting, ATimeOutCountsFromTheMomentTheRequestWasAsked) {
  fakes::HttpServer silent;
  nettest::never_answer(silent);
  auto stuck = nettest::hang_on(silent, kHanging);
  ASSERT_TRUE(silent.wait_for_requests(kHanging, 60s)) << silent.request_count() << " of " << kHanging;

  // One more to the same silent server, with a time-out of its own: it ends by that
  // time-out, while the others (with none) are still waiting.
  auto timed = fakes::start(net::fetch_attempt(net::get(silent.url("/quote")).timeout_secs(2)));
  ASSERT_EQ(timed.wait_for(60s), std::future_status::ready);
  auto a = timed.get();
  ASSERT_FALSE(a.result.ok());
  EXPECT_EQ(a.kind, net::FailKind::Timeout) << a.result.message();
  EXPECT_NE(a.result.message().find("timed out"), std::string::npos) << a.result.message();
  EXPECT_EQ(nettest::ended(stuck), 0u);
}

}  // namespace
