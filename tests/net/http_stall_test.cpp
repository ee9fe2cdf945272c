// The stall limit: a transfer in which no byte moves for too long fails, time-out or not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "fakes/tls_certs.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace {

namespace net = lode::net;
using fakes::HttpServer;
using fakes::Req;
using fakes::Resp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStalled = "no data from 127.0.0.1 for 1 s";

TEST(HttpStall, EveryRequestHasOneByDefault) {
  EXPECT_EQ(net::get("http://127.0.0.1/").stall_limit, 60s);
  EXPECT_EQ(net::post("http://127.0.0.1/").timeout_secs(3600).stall_limit, 60s);
  EXPECT_EQ(net::get("http://127.0.0.1/").stall_secs(1).stall_limit, 1s);
}

TEST(HttpStall, ServerThatNeverAnswers) {
  HttpServer s;
  s.fallback([](const Req&) { return Resp::text("never").after(1h); });
  // The shape of a Databento historical request: a form POST with a long time-out.
  auto r =
      net::perform(net::post(s.url("/v0/timeseries.get_range")).form({{"a", "b"}}).timeout_secs(3600).stall_secs(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kStalled);

  // The awaitable stream ends the same way.
  std::string got;
  auto st = fakes::run(net::fetch_stream(net::get(s.url("/s")).timeout_secs(3600).stall_secs(1),
                                         [&](std::string_view c, const net::Progress&) {
                                           got.append(c);
                                           return lode::Status{};
                                         }));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), kStalled);
  EXPECT_TRUE(got.empty());
}

TEST(HttpStall, HeadersThenSilence) {
  HttpServer s;
  // The status line and headers go out at once; the body never comes.
  s.on("GET", "/stall", [](const Req&) { return Resp::stream({"late"}, 1h); });
  auto r = net::perform(net::get(s.url("/stall")).timeout_secs(3600).stall_secs(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kStalled);

  std::string got;
  auto st = fakes::run(net::fetch_stream(net::get(s.url("/stall")).stall_secs(1).timeout_secs(30),
                                         [&](std::string_view c, const net::Progress&) {
                                           got.append(c);
                                           return lode::Status{};
                                         }));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), kStalled);
}

TEST(HttpStall, SlowButSteadyIsNotAStall) {
  HttpServer s;
  // Longer than the stall limit in total, but a byte every 400 ms.
  s.on("GET", "/trickle", [](const Req&) { return Resp::stream({"a", "b", "c", "d", "e", "f"}, 400ms); });
  auto r = net::perform(net::get(s.url("/trickle")).timeout_secs(3600).stall_secs(1));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->text(), "abcdef");
}

TEST(HttpStall, AnExplicitTimeoutStillApplies) {
  HttpServer s;
  s.on("GET", "/trickle", [](const Req&) { return Resp::stream({"a", "b", "c", "d", "e", "f"}, 400ms); });
  auto r = net::perform(net::get(s.url("/trickle")).timeout_secs(1));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("timed out"), std::string::npos) << r.message();
}

TEST(HttpStall, AServerThatAnswersWhenDoneMayBeQuietUntilTheTimeOut) {
  HttpServer s;
  s.on("GET", "/think", [](const Req&) { return Resp::text("done").after(2200ms); });
  s.on("GET", "/never", [](const Req&) { return Resp::text("never").after(1h); });
  // Quiet longer than the no-data limit, inside the time-out: the answer is waited for.
  auto think = net::get(s.url("/think")).stall_secs(1).timeout_secs(30);
  auto r = net::perform(net::answers_when_done(think));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->text(), "done");
  // The time-out still bounds it, and ends it with its own text.
  auto t0 = Clock::now();
  auto never = net::get(s.url("/never")).stall_secs(1).timeout_secs(2);
  auto late = net::perform(net::answers_when_done(never));
  ASSERT_FALSE(late.ok());
  EXPECT_NE(late.message().find("timed out"), std::string::npos) << late.message();
  EXPECT_GE(Clock::now() - t0, 1900ms);
}

TEST(HttpStall, TestsCanShortenTheDefaultLimit) {
  HttpServer s;
  s.on("GET", "/never", [](const Req&) { return Resp::text("never").after(1h); });
  net::testing::set_default_stall_limit(1s);
  auto r = net::perform(net::get(s.url("/never")).timeout_secs(3600));
  net::testing::set_default_stall_limit(std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kStalled);
  EXPECT_EQ(net::get("http://127.0.0.1/").stall_limit, 60s);
}

TEST(HttpStall, AFlagCallsABlockingTransferOff) {
  HttpServer s;
  s.on("GET", "/slow", [](const Req&) { return Resp::stream({"a", "b", "c", "d", "e", "f"}, 400ms); });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::string got;
  auto r = net::perform_stream(
      net::get(s.url("/slow")).timeout_secs(3600),
      [&](std::string_view c, const net::Progress&) {
        got.append(c);
        if (got.size() == 2) stop->store(true);
        return lode::Status{};
      },
      stop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "request cancelled");
  EXPECT_EQ(got, "ab");  // nothing read after the flag
}

}  // namespace

namespace {

// A download sent on to the host that holds its files: the stall is that host's, and the
// text names it, not the first one.
TEST(HttpStall, TheStallNamesTheHostThatStalled) {
  HttpServer files(fakes::issue_cert({"localhost"}));
  files.fallback([](const Req&) { return Resp::stream({"late"}, 1h); });
  HttpServer release;
  release.on("GET", "/model.gguf", [&](const Req&) {
    return Resp::redirect("https://localhost:" + std::to_string(files.port()) + "/f", 302);
  });
  auto r = fakes::run(net::fetch(net::get(release.url("/model.gguf")).redirects_to_any_host().stall_secs(1)));
  ASSERT_FALSE(r.ok()) << r->status;
  EXPECT_EQ(r.message(), "no data from localhost for 1 s");
  EXPECT_EQ(files.request_count(), 1u);
}

}  // namespace
