// Plant login, the reply wait and logout against the fake gateway; the heartbeat period.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "fakes/run.hpp"
#include "rithmic/fixture.hpp"
#include "rithmic/transport.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;
using fakes::RithmicLoginScript;
using rithmictest::Gateway;

namespace {

lode::Result<rithmic::LoginResult> login_as(std::string user, std::string password) {
  return fakes::run(rithmic::login(*rithmic::gateway_url(), "Rithmic Test", std::move(user), std::move(password),
                                   rti::Plant::Ticker));
}
lode::Result<rithmic::LoginResult> login_demo() { return login_as("demo", "demo-pass"); }

constexpr const char* kAdvice =
    ". If the credentials are right, sign in to Rithmic Test with R|Trader or R|Trader Pro once and accept any "
    "agreements it shows -- API logins fail until that is done.";

}  // namespace

using RithmicLogin = Gateway;

TEST_F(RithmicLogin, AnswersAsTheCodeListSays) {
  struct Case {
    std::vector<std::string> rp_code;
    std::vector<std::string> user_msg;
    std::optional<double> heartbeat;
    std::string error;  // empty: accepted
    double want_heartbeat = 0;
  };
  const std::vector<Case> cases = {
      {{"0"}, {}, std::nullopt, "", 60},
      {{"0", "ok"}, {}, 20.0, "", 20},
      {{"0"}, {}, 4.0, "", 4},
      {{}, {}, 60.0, std::string("rithmic login rejected: rp_code=[] msg=[]") + kAdvice},
      {{"00"}, {"hello"}, 60.0, std::string(R"(rithmic login rejected: rp_code=["00"] msg=["hello"])") + kAdvice},
  };
  for (const auto& c : cases) {
    gw.login_script({.rp_code = c.rp_code, .user_msg = c.user_msg, .heartbeat = c.heartbeat});
    auto r = login_demo();
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_EQ(r->heartbeat, c.want_heartbeat);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
    }
  }
  // The first login's request as the gateway saw it, password masked.
  auto msgs = gw.messages_of(0);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].plant, "ticker");
  EXPECT_EQ(msgs[0].name, "RequestLogin");
  EXPECT_EQ(msgs[0].json.find("demo-pass"), std::string::npos);
  EXPECT_NE(msgs[0].json.find("\"password\":\"********\""), std::string::npos) << msgs[0].json;
}

TEST_F(RithmicLogin, WrongCredentialsAndThrottlingAreRefusedByTheGateway) {
  auto wrong = login_as("demo", "wrong");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), std::string(R"(rithmic login rejected: rp_code=["3", "login failed"] msg=[])") + kAdvice);
  EXPECT_EQ(wrong.message().find("wrong"), std::string::npos);  // the password never shows
  gw.throttle(true);
  auto throttled = login_demo();
  ASSERT_FALSE(throttled.ok());
  EXPECT_NE(throttled.message().find("permission denied"), std::string::npos);
}

TEST_F(RithmicLogin, AFloodOfOtherFramesDoesNotExtendTheDeadline) {
  rithmic::Timing t = rithmic::timing();
  t.login_reply = 400ms;
  rithmic::testing::set_timing(t);
  // Ten seconds of noise, then the answer: a deadline that each frame pushed back would see
  // the answer come, however slowly the machine runs.
  gw.login_script({.flood = 400, .flood_gap = 25ms});
  auto r = login_demo();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "timed out waiting for ResponseLogin");
}

TEST_F(RithmicLogin, APingIsAnsweredAndTheWaitGoesOn) {
  gw.login_script({.delay = 100ms, .ping_first = "beat-7"});
  auto r = login_demo();
  ASSERT_TRUE(r.ok()) << r.message();
  // The pong may still be on its way when the login returns.
  EXPECT_TRUE(testutil::eventually([&] {
    for (const auto& f : gw.server().received())
      if (f.is_pong() && f.data == "beat-7") return true;
    return false;
  }));
}

TEST_F(RithmicLogin, CloseSilenceAndNoGatewayHaveTheirOwnTexts) {
  gw.login_script({.mode = RithmicLoginScript::Mode::Close});
  auto closed = login_demo();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.message(), "server closed the connection waiting for ResponseLogin");

  const rithmic::Timing defaults = rithmic::timing();
  rithmic::Timing t = defaults;
  t.login_reply = 200ms;
  rithmic::testing::set_timing(t);
  gw.login_script({.mode = RithmicLoginScript::Mode::Silence});
  auto silent = login_demo();
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.message(), "timed out waiting for ResponseLogin");

  // rp_code (132766) as a varint: the reply is the awaited one but does not decode.
  gw.login_script({.raw_reply = rti::encode(rti::ResponseLogin{}) + std::string("\xF0\xE9\x40\x00", 4)});
  auto garbled = login_demo();
  ASSERT_FALSE(garbled.ok());
  EXPECT_NE(garbled.message().find("ResponseLogin.rp_code"), std::string::npos) << garbled.message();

  // The sockets refuse frames over 1 MiB, as the decoder does. The short wait above would let a
  // slow machine (a sanitizer build) time out before the refusal, so the usual wait applies.
  rithmic::testing::set_timing(defaults);
  gw.login_script({.raw_reply = rti::encode(rti::ResponseLogin{}) + std::string(1u << 20, 'x')});
  auto huge = login_demo();
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.message().find("timed out"), std::string::npos) << huge.message();
}

TEST_F(RithmicLogin, LogoutSendsTheRequestThenACloseFrame) {
  auto r = login_demo();
  ASSERT_TRUE(r.ok()) << r.message();
  fakes::run(rithmic::logout(r->ws));
  ASSERT_TRUE(gw.wait_for_messages(2));
  EXPECT_EQ(gw.messages().back().name, "RequestLogout");
  EXPECT_TRUE(testutil::eventually([&] {
    for (const auto& f : gw.server().received())
      if (f.is_close()) return true;
    return false;
  }));
}

TEST_F(RithmicLogin, LogoutAgainstAVanishedPeerReturnsAfterThePause) {
  auto r = login_demo();
  ASSERT_TRUE(r.ok()) << r.message();
  gw.kill();
  const auto start = std::chrono::steady_clock::now();
  fakes::run(rithmic::logout(r->ws));  // returns at all: no wait for the vanished peer
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST(RithmicGatewayAddress, LoopbackOnlyForPlainWebSockets) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:5000", ""},
      {"ws://localhost:5000", ""},
      {"ws://LocalHost:5000", ""},  // host names compare without case
      {"ws://[::1]:5000", ""},
      {"ws://127.0.0.1.gateway.example:80", "a ws:// Rithmic gateway address is allowed only for a loopback host"},
      {"wss://gateway.example:443", ""},
      {"ws://gateway.example:80", "a ws:// Rithmic gateway address is allowed only for a loopback host"},
      {"http://127.0.0.1:80", "the Rithmic gateway address must be wss://"},
  };
  for (const auto& c : cases) {
    lode::net::endpoints().set("rithmic", c.url);
    auto r = rithmic::gateway_url();
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.url;
    else
      EXPECT_EQ(r.ok() ? "" : r.message(), c.error) << c.url;
  }
  lode::net::endpoints().set("rithmic", "");
  auto unset = rithmic::gateway_url();
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.message().rfind("no Rithmic gateway address is set", 0), 0u);
}

TEST(RithmicBeat, HalfTheIntervalAtLeastFiveSeconds) {
  struct Case {
    double interval;
    std::chrono::nanoseconds want;
  };
  const std::vector<Case> cases = {
      {60, 30s}, {20, 10s}, {10, 5s}, {8, 5s}, {4, 5s}, {0, 5s}, {-1, 5s}, {std::nan(""), 5s}, {25, 12500ms},
  };
  for (const auto& c : cases) EXPECT_EQ(rithmic::beat_every(c.interval), c.want) << c.interval;
  EXPECT_EQ(rithmic::beat_every(1e30), std::chrono::nanoseconds::max());
}

TEST_F(RithmicLogin, TheFakeRecordsHeartbeatSpacingPerConnection) {
  auto r = login_demo();
  ASSERT_TRUE(r.ok()) << r.message();
  auto ws = r->ws;
  fakes::run([](rithmic::Ws ws) -> lode::rt::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) co_await lode::rt::sleep(60ms);
      std::string beat = rti::heartbeat_request();
      (void)co_await ws->send_binary(std::move(beat));
    }
  }(ws));
  ASSERT_TRUE(gw.wait_for_messages(4));
  auto gaps = gw.heartbeat_gaps(0);
  ASSERT_EQ(gaps.size(), 2u);
  // Sent 60 ms apart; how far apart they arrive is the machine's to say, so only that each
  // gap is measured from the one before.
  for (auto g : gaps) EXPECT_GT(g, 0ms);
  EXPECT_EQ(gw.messages_of(0).back().plant, "ticker");
  EXPECT_EQ(gw.messages_of(0).back().json, R"({"template_id":18})");
}
