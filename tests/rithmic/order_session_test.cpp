// The order and PnL sessions and the order commands against the fake gateway's order and
// PnL plants: opening, orders answered by their own replies, give-ups that never write,
// connection loss and the session's lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/run.hpp"
#include "fakes/tcp_proxy.hpp"
#include "rithmic/connect.hpp"
#include "rithmic/fixture.hpp"
#include "rithmic/order_session.hpp"
#include "rithmic/state.hpp"
#include "rithmic/ticker.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;
using Next = fakes::RithmicOrderScript::Next;
using rithmictest::EventShell;

namespace {

const rithmic::Creds kLogin{"demo", "demo-pass", "Rithmic Test"};

struct RithmicOrders : rithmictest::StoredLogin {
  EventShell shell;
  std::mutex mu;
  std::vector<long> sleeps;  // ms asked for, in order
  void SetUp() override {
    StoredLogin::SetUp();
    if (IsSkipped()) return;
    lode::rt::start();
    // The limits on answers that do come are ceilings for a busy machine; a test of a limit
    // sets its own short one.
    rithmic::Timing t = rithmic::timing();
    t.order_reply = 60s;
    t.order_wait = 60s;
    t.order_opening = 60s;
    t.pnl_retry = 50ms;
    t.pnl_ctx_poll = 20ms;
    rithmic::testing::set_timing(t);
    rithmic::testing::set_reconnect_sleep([this](std::chrono::milliseconds asked) {
      std::lock_guard lk(mu);
      sleeps.push_back(static_cast<long>(asked.count()));
      return 20ms;
    });
  }
  void TearDown() override {
    auto order = rithmictest::task_of(rithmic::order_task()), pnl = rithmictest::task_of(rithmic::pnl_task());
    rithmic::stop_session(rithmic::order_task());
    rithmic::stop_session(rithmic::pnl_task());
    {
      auto& tx = rithmic::order_tx();
      std::lock_guard lk(tx.mu);
      tx.sender.reset();
    }
    EXPECT_TRUE(rithmictest::ended(order));
    EXPECT_TRUE(rithmictest::ended(pnl));
    rithmic::testing::set_reconnect_sleep(nullptr);
    StoredLogin::TearDown();
  }
  std::size_t count_state(const std::string& s, const char* event = "rithmic-orders") {
    std::size_t n = 0;
    for (const auto& e : shell.events(event)) n += e.payload == s ? 1 : 0;
    return n;
  }
  void start_up() {
    ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
    ASSERT_TRUE(shell.wait_for([&] { return count_state("up") >= 1; }));
  }
  std::vector<long> asked() {
    std::lock_guard lk(mu);
    return sleeps;
  }
  std::vector<fakes::RithmicMessage> of(std::int32_t id) const {
    std::vector<fakes::RithmicMessage> out;
    for (const auto& m : gw.messages())
      if (m.template_id == id) out.push_back(m);
    return out;
  }
  // Whether the PnL plant was asked for the positions after the order session's `n`th "listed".
  bool positions_asked_after_listing(std::size_t n) {
    std::size_t seen = 0;
    for (const auto& e : shell.events("rithmic-orders")) {
      if (e.payload != "listed" || ++seen != n) continue;
      for (const auto& m : of(rti::kRequestPnLPositionSnapshot))
        if (m.at >= e.at) return true;
      return false;
    }
    return false;
  }
  std::string place(const std::string& side, int qty, const std::string& type, std::optional<double> price = {},
                    std::string tag = {}) {
    auto r = fakes::run(rithmic::place(kLogin, {"ES.v.0", side, qty, type, price, std::move(tag)}));
    return r.ok() ? *r : "err: " + r.message();
  }
};

TEST_F(RithmicOrders, OpensPlacesAndReportsFillsAndPositions) {
  rithmictest::TestLog log;
  start_up();
  // "up" is told once the requests are written, not once the gateway has read them: wait for
  // the answer to the last of them.
  ASSERT_TRUE(shell.wait_for([&] { return count_state("listed") >= 1; }));
  ASSERT_TRUE(shell.wait_for([&] { return !of(rti::kRequestPnLPositionUpdates).empty(); }));
  ASSERT_TRUE(shell.wait_for([&] { return !of(rti::kRequestPnLPositionSnapshot).empty(); }));
  for (auto id : {rti::kRequestLoginInfo, rti::kRequestAccountList, rti::kRequestTradeRoutes,
                  rti::kRequestSubscribeForOrderUpdates, rti::kRequestShowOrders}) {
    auto ms = of(id);
    ASSERT_EQ(ms.size(), 1u) << id;
    EXPECT_EQ(ms[0].plant, "order") << id;
  }
  // The positions are asked at the PnL login and again once the listing has ended; an ask
  // made before the PnL session logged in is answered by its login's.
  ASSERT_TRUE(shell.wait_for([&] { return positions_asked_after_listing(1); }));
  ASSERT_EQ(of(rti::kRequestPnLPositionUpdates).size(), 1u);
  EXPECT_LE(of(rti::kRequestPnLPositionSnapshot).size(), 2u);
  for (auto id : {rti::kRequestPnLPositionUpdates, rti::kRequestPnLPositionSnapshot})
    for (const auto& m : of(id)) {
      EXPECT_EQ(m.plant, "pnl");
      EXPECT_NE(m.json.find("\"account_id\":\"DEMO1\""), std::string::npos);
    }
  EXPECT_NE(of(rti::kRequestShowOrders)[0].json.find("\"account_id\":\"DEMO1\""), std::string::npos);
  auto ctx = rithmic::order_ctx();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->routes, (std::map<std::string, std::string>{{"CME", "DEMO-ROUTE"}}));  // the DOWN one left out

  EXPECT_EQ(place("buy", 2, "market", std::nullopt, "press-1"), "1001");
  auto sent = nlohmann::json::parse(of(rti::kRequestNewOrder).back().json);
  EXPECT_EQ(sent["user_tag"], "press-1");
  EXPECT_EQ(sent["price_type"], 2);
  EXPECT_EQ(sent["duration"], 1);
  EXPECT_EQ(sent["trade_route"], "DEMO-ROUTE");
  EXPECT_FALSE(sent.contains("price"));
  ASSERT_EQ(sent["user_msg"].size(), 1u);
  ASSERT_TRUE(shell.wait_for([&] {
    for (const auto& e : shell.events("rithmic-order"))
      if (e.payload["source"] == "exchange" && e.payload["filled"] == 2 && e.payload["price"] == 5000.25 &&
          e.payload["basketId"] == "1001" && e.payload["userTag"] == "press-1")
        return true;
    return false;
  }));
  ASSERT_TRUE(shell.wait_for([&] {
    for (const auto& e : shell.events("rithmic-position"))
      if (e.payload["symbol"] == "ESZ5" && e.payload["qty"] == 2) return true;
    return false;
  }));
  // A window that opens now starts the sessions again: it is told the account as after a
  // login, without one: the working orders (the filled one is not named again, as the plant
  // lists working orders only), "listed", and then the position with the day's totals.
  auto filled_events = [&] {
    std::size_t n = 0;
    for (const auto& e : shell.events("rithmic-order"))
      n += e.payload["basketId"] == "1001" && e.payload["filled"] == 2;
    return n;
  };
  // The plant's "complete" notice follows the fill: the count is taken once both are told.
  ASSERT_TRUE(shell.wait_for([&] {
    for (const auto& e : shell.events("rithmic-order"))
      if (e.payload["basketId"] == "1001" && e.payload["status"] == "complete" && e.payload["filled"] == 2) return true;
    return false;
  }));
  const auto told = filled_events();
  EXPECT_EQ(told, 2u);
  const auto snapshots = of(rti::kRequestPnLPositionSnapshot).size();
  ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
  ASSERT_TRUE(shell.wait_for([&] { return count_state("listed") >= 2; }));
  EXPECT_EQ(filled_events(), told);
  ASSERT_TRUE(shell.wait_for([&] { return positions_asked_after_listing(2); }));
  ASSERT_TRUE(shell.wait_for([&] {
    std::size_t listed = 0;
    for (const auto& e : shell.events()) {
      listed += e.name == "rithmic-orders" && e.payload == "listed";
      if (listed >= 2 && e.name == "rithmic-position" && e.payload["qty"] == 2 && e.payload["live"] == false &&
          e.payload["fillBuyQty"] == 2)
        return true;
    }
    return false;
  }));
  EXPECT_EQ(of(rti::kRequestShowOrders).size(), 2u);
  EXPECT_EQ(of(rti::kRequestPnLPositionSnapshot).size(), snapshots + 1);
  EXPECT_EQ(of(rti::kRequestLoginInfo).size(), 1u);
  EXPECT_EQ(count_state("up"), 1u);
  EXPECT_TRUE(log.has("[rithmic][INFO] order session up on account DEMO1"));
  EXPECT_TRUE(log.has("[rithmic][INFO] buy 2 ESZ5 (market) ACCEPTED basket=1001"));
  EXPECT_TRUE(log.has("[rithmic][INFO] pnl session up on account DEMO1"));

  // A bracket, a modify and a cancel, each answered by its own reply.
  auto b = fakes::run(rithmic::bracket(kLogin, {"ES.v.0", "sell", 2, 5012.25, 4990.0}));
  EXPECT_EQ(b.ok() ? *b : b.message(), "1002,1003");
  auto m = fakes::run(rithmic::modify(kLogin, {"1003", "ES.v.0", 2, 4989.75, "stop"}));
  EXPECT_EQ(m.ok() ? *m : m.message(), "");
  auto c = fakes::run(rithmic::cancel("1002"));
  EXPECT_EQ(c.ok() ? *c : c.message(), "");

  // Refused by the plant: the reason, and a warn line.
  gw.order_next(Next::Reject);
  EXPECT_EQ(place("sell", 1, "market"), "err: rithmic rejected the sell 1 ESZ5 (market): 5 bad price");
  EXPECT_TRUE(log.has("[rithmic][WARN] sell 1 ESZ5 (market) REJECTED -> 5 bad price"));

  // Refused before anything is sent.
  const auto before = of(rti::kRequestNewOrder).size();
  EXPECT_EQ(place("Buy", 1, "market"), "err: invalid side");
  EXPECT_EQ(place("buy", 1, "limit", 0.0), "err: invalid limit price");
  // A late write shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(of(rti::kRequestNewOrder).size(), before);
}

TEST_F(RithmicOrders, RepliesAnswerOnlyTheirOwnRequest) {
  rithmictest::TestLog log;
  start_up();
  // A is answered only well after its 15 s (here 400 ms) have passed; B goes out after that
  // and, answered behind A's late reply, waits as long as it takes.
  rithmic::Timing t = rithmic::timing();
  t.order_reply = 400ms;
  rithmic::testing::set_timing(t);
  gw.order_script({.next = Next::Late, .late = 2s});
  EXPECT_EQ(place("buy", 1, "market"),
            "err: no response from the order plant for the buy 1 ESZ5 (market) -- it may have been placed; check "
            "your working orders before retrying");
  t.order_reply = 60s;
  rithmic::testing::set_timing(t);
  EXPECT_EQ(place("sell", 1, "market"), "1002");  // not A's 1001
  EXPECT_TRUE(shell.wait_for([&] { return log.has("to an earlier request"); }));

  // A plant that echoes no tag still trades, matched by template, with one warn line.
  gw.order_script({.echo_user_msg = false});
  EXPECT_EQ(place("buy", 1, "market"), "1003");
  EXPECT_EQ(place("buy", 1, "market"), "1004");
  auto text = log.text();
  const std::string warn = "the order plant echoes no request tag";
  EXPECT_NE(text.find(warn), std::string::npos);
  EXPECT_EQ(text.find(warn), text.rfind(warn));
}

TEST_F(RithmicOrders, AGivenUpRequestIsNeverWritten) {
  rithmic::Timing t = rithmic::timing();
  t.order_reply = 2s;  // A stays outstanding while B waits in the queue
  t.order_wait = 700ms;
  rithmic::testing::set_timing(t);
  start_up();
  ASSERT_TRUE(fakes::run(rithmic::resolve_contract(kLogin, "ES.v.0")).ok());  // both queue at once
  gw.order_next(Next::Mute);
  std::string a, b;
  std::thread first([&] { a = place("buy", 1, "market"); });
  ASSERT_TRUE(shell.wait_for([&] { return of(rti::kRequestNewOrder).size() == 1; })) << "A is written first";
  b = place("sell", 1, "market");
  first.join();
  EXPECT_EQ(a,
            "err: no confirmation for the buy 1 ESZ5 (market) within 20s -- it may have been placed; check your "
            "working orders before retrying");
  EXPECT_EQ(b, "err: the sell 1 ESZ5 (market) was not sent within 20s -- it was NOT placed");
  // A expires in the session; B must not go out then. A slow machine only makes this window look at less.
  std::this_thread::sleep_for(2200ms);
  EXPECT_EQ(of(rti::kRequestNewOrder).size(), 1u);
}

TEST_F(RithmicOrders, ConnectionLostAfterTheWrite) {
  start_up();
  gw.order_next(Next::Drop);
  EXPECT_EQ(place("buy", 1, "market"),
            "err: the Rithmic order session lost the connection after sending the buy 1 ESZ5 (market) -- it may "
            "have been placed; check your working orders before retrying");
  ASSERT_TRUE(shell.wait_for([&] { return count_state("up") >= 2; }));
  EXPECT_GE(count_state("down"), 1u);
  EXPECT_EQ(place("buy", 1, "market"), "1001");  // the next one goes out on the new connection
}

// The reply to a market buy is cut in the middle of its frame and the line goes down: the
// order was taken and filled, but nothing about it arrived. After the new logins the order
// session asks for the working orders and the PnL session for the positions, and their
// answers reach the interface.
TEST_F(RithmicOrders, AfterALostReplyTheOrdersAndPositionsAreAskedAgain) {
  start_up();
  ASSERT_TRUE(shell.wait_for([&] { return !of(rti::kRequestPnLPositionSnapshot).empty(); }));
  EXPECT_EQ(place("buy", 1, "limit", 4990.0), "1001");  // rests
  const auto shows = of(rti::kRequestShowOrders).size();
  const auto snapshots = of(rti::kRequestPnLPositionSnapshot).size();
  gw.order_next(Next::Cut);
  EXPECT_EQ(place("buy", 2, "market"),
            "err: the Rithmic order session lost the connection after sending the buy 2 ESZ5 (market) -- it may "
            "have been placed; check your working orders before retrying");
  ASSERT_TRUE(shell.wait_for([&] { return count_state("up") >= 2; }, 60s));
  ASSERT_TRUE(shell.wait_for([&] { return of(rti::kRequestShowOrders).size() > shows; }, 60s));
  ASSERT_TRUE(shell.wait_for([&] { return of(rti::kRequestPnLPositionSnapshot).size() > snapshots; }, 60s));
  EXPECT_EQ(of(rti::kRequestShowOrders).back().plant, "order");
  EXPECT_EQ(of(rti::kRequestPnLPositionSnapshot).back().plant, "pnl");
  // The resting order comes back after the session's new "up"; the filled one is not named
  // (the plant lists working orders only), and the position the fill made, with the day's
  // totals, comes after the listing.
  const auto replayed = [&](const char* basket, const char* status) {
    bool up_again = false;
    std::size_t ups = 0;
    for (const auto& e : shell.events()) {
      if (e.name == "rithmic-orders" && e.payload == "up") up_again = ++ups >= 2;
      if (up_again && e.name == "rithmic-order" && e.payload["basketId"] == basket && e.payload["status"] == status)
        return e.payload;
    }
    return nlohmann::json();
  };
  ASSERT_TRUE(shell.wait_for([&] { return !replayed("1001", "open").is_null(); }, 60s));
  // The listing closes with "listed", after every order it names: the interface may then take
  // an order it has not heard of since "up" for gone.
  ASSERT_TRUE(shell.wait_for([&] { return count_state("listed") >= 2; }, 60s));
  std::vector<std::string> after_login;
  for (const auto& e : shell.events()) {
    if (e.name == "rithmic-orders" && e.payload == "up") after_login.clear();
    if (e.name == "rithmic-orders" && e.payload != "up") after_login.push_back(e.payload.get<std::string>());
    if (e.name == "rithmic-order" && e.payload["basketId"] == "1001") after_login.push_back("order 1001");
  }
  EXPECT_EQ(after_login, (std::vector<std::string>{"order 1001", "listed"}));
  EXPECT_TRUE(replayed("1002", "complete").is_null());
  ASSERT_TRUE(shell.wait_for([&] { return positions_asked_after_listing(2); }, 60s));
  ASSERT_TRUE(shell.wait_for([&] { return !shell.events("rithmic-position").empty(); }, 60s));
  // The fill was never told on the old connections: the position is the snapshot's answer.
  auto first = shell.events("rithmic-position").front();
  // Stamped with the plant's own time of the figure.
  EXPECT_TRUE(first.payload["at"].is_number_integer());
  first.payload.erase("at");
  EXPECT_EQ(first.payload,
            nlohmann::json::parse(
                R"({"symbol":"ESZ5","qty":2,"avg":5000.25,"pnl":0.0,"live":false,"fillBuyQty":2,"fillSellQty":0})"));
  EXPECT_GE(first.at, of(rti::kRequestPnLPositionSnapshot)[snapshots].at);
}

// Every listing says which asks it answers, so a window can tie it to one it made after an
// order whose answer it lost; the positions are asked on their own, without a listing.
TEST_F(RithmicOrders, AListingSaysWhichAsksItAnswers) {
  auto first = rithmic::rithmic_orders_start(&shell);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(shell.wait_for([&] { return count_state("listed") >= 1; }));
  auto answered = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& e : shell.events("rithmic-listing")) out.push_back(e.payload["asked"].get<std::uint64_t>());
    return out;
  };
  ASSERT_EQ(answered().size(), 1u);
  EXPECT_GE(answered()[0], *first);
  // Told before "listed", after every order the listing names.
  std::vector<std::string> told;
  for (const auto& e : shell.events())
    if (e.name == "rithmic-listing" || e.name == "rithmic-orders") told.push_back(e.name);
  EXPECT_EQ(told, (std::vector<std::string>{"rithmic-orders", "rithmic-listing", "rithmic-orders"}));
  auto second = rithmic::rithmic_orders_start(&shell);
  ASSERT_TRUE(second.ok());
  EXPECT_GT(*second, *first);
  ASSERT_TRUE(shell.wait_for([&] { return answered().size() >= 2; }));
  EXPECT_GE(answered()[1], *second);
  EXPECT_EQ(count_state("listed"), 2u);

  ASSERT_TRUE(shell.wait_for([&] { return positions_asked_after_listing(2); }));
  const auto shows = of(rti::kRequestShowOrders).size();
  const auto snapshots = of(rti::kRequestPnLPositionSnapshot).size();
  rithmic::rithmic_positions_ask();
  ASSERT_TRUE(shell.wait_for([&] { return of(rti::kRequestPnLPositionSnapshot).size() > snapshots; }));
  EXPECT_EQ(of(rti::kRequestPnLPositionSnapshot).back().plant, "pnl");
  EXPECT_EQ(of(rti::kRequestShowOrders).size(), shows);
}

// A path that goes quiet both ways with its sockets left open: both sessions take it for
// lost after three heartbeat periods without a frame, and log in again.
TEST_F(RithmicOrders, AQuietLinkIsTakenForLost) {
  rithmictest::TestLog log;
  fakes::TcpProxy path(gw.server().port());
  lode::net::endpoints().set("rithmic", path.url("ws"));
  rithmictest::FrozenClock clock;  // silence is only what the test says passed
  start_up();
  ASSERT_TRUE(shell.wait_for([&] { return !of(rti::kRequestPnLPositionSnapshot).empty(); }));
  path.stall();
  lode::clock::testing::advance(91s);
  // A frame that crossed before the stall but is read only after the clock moved counts as
  // heard now, and the frozen clock would never let that silence run out: until both
  // sessions took their links for lost, the clock moves on again now and then.
  const std::string order_lost =
      "[rithmic][WARN] order session error: idle timeout: no frames for 90s (half-open socket)";
  const std::string pnl_lost = "[rithmic][WARN] pnl session error: idle timeout: no frames for 90s (half-open socket)";
  int looks = 0;
  const auto quiet_passes = [&] {
    if (++looks % 200 == 0 && !(log.has(order_lost) && log.has(pnl_lost))) lode::clock::testing::advance(91s);
  };
  ASSERT_TRUE(shell.wait_for([&] {
    quiet_passes();
    return count_state("up") >= 2;
  })) << log.text();
  ASSERT_TRUE(shell.wait_for([&] {
    quiet_passes();
    return of(rti::kRequestPnLPositionSnapshot).size() >= 2;
  })) << log.text();
  EXPECT_TRUE(log.has(order_lost));
  EXPECT_TRUE(log.has(pnl_lost));
  // The PnL session told it was down once the link was taken for lost, and up again after.
  ASSERT_TRUE(shell.wait_for([&] {
    quiet_passes();
    return count_state("up", "rithmic-pnl") >= 2;
  })) << log.text();
  const auto pnl = shell.events("rithmic-pnl");
  EXPECT_EQ(pnl.front().payload, "up");
  EXPECT_GE(count_state("down", "rithmic-pnl"), 1u);
  EXPECT_EQ(pnl.back().payload, "up");
  EXPECT_EQ(place("buy", 1, "market"), "1001");  // the new connection trades
}

TEST_F(RithmicOrders, StopAndMissingLogin) {
  rithmictest::TestLog log;
  start_up();
  ASSERT_TRUE(shell.wait_for([&] { return count_state("up", "rithmic-pnl") == 1; }));
  lode::rithmic::forget_creds();
  auto refused = rithmic::rithmic_orders_start(&shell);
  EXPECT_EQ(refused.ok() ? "" : refused.message(), "connect Rithmic first");
  EXPECT_TRUE(rithmic::order_ctx().ok());  // the running session is left alone
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::order_task()));
  EXPECT_EQ(count_state("down"), 1u);
  EXPECT_FALSE(of(rti::kRequestLogout).empty());
  EXPECT_FALSE(log.has("order session error"));
  EXPECT_FALSE(rithmic::order_ctx().ok());
  // The PnL session keeps its own connection until its own stop, which it tells as "down".
  EXPECT_EQ(count_state("down", "rithmic-pnl"), 0u);
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::pnl_task()));
  EXPECT_EQ(count_state("down", "rithmic-pnl"), 1u);
}

// A stop while the session waits between attempts, or while a login hangs past the grace
// (the task is then aborted), still ends it at once: "down" is told and an order queued
// meanwhile is answered as not placed instead of waiting out its own limit.
TEST_F(RithmicOrders, AStopAlwaysEndsTheSession) {
  struct Case {
    const char* name;
    fakes::RithmicLoginScript login;
    std::chrono::milliseconds back_off;
  };
  const Case cases[] = {
      {"between attempts", {.mode = fakes::RithmicLoginScript::Mode::Close}, 30s},
      {"login hanging past the grace", {.mode = fakes::RithmicLoginScript::Mode::Silence}, 20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rithmic::Timing t = rithmic::timing();
    t.order_wait = 20s;
    t.login_reply = 30s;
    t.stop_abort = 300ms;
    rithmic::testing::set_timing(t);
    rithmic::testing::set_reconnect_sleep([&](std::chrono::milliseconds) { return c.back_off; });
    gw.login_script(c.login);
    const auto downs = count_state("down");
    const auto logins = gw.logins("order");
    ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
    if (c.login.mode == fakes::RithmicLoginScript::Mode::Close)
      ASSERT_TRUE(shell.wait_for([&] { return count_state("down") > downs; }));
    else
      ASSERT_TRUE(shell.wait_for([&] { return gw.logins("order") > logins; }));  // in the login
    const auto before = count_state("down");
    long holders = 0;
    {
      auto& tx = rithmic::order_tx();
      std::lock_guard lk(tx.mu);
      holders = tx.sender.use_count();
    }
    auto answer = std::async(std::launch::async, [] {
      auto r = fakes::run(rithmic::order_exchange("x", "test order", rti::kResponseNewOrder, "t-1"));
      return r.ok() ? *r : r.message();
    });
    // The request holds the session's queue from just before it is queued until answered.
    ASSERT_TRUE(shell.wait_for([&] {
      auto& tx = rithmic::order_tx();
      std::lock_guard lk(tx.mu);
      return tx.sender.use_count() > holders;
    }));
    rithmic::stop_session(rithmic::order_task());
    // Answered by the stop, not by the 20 s order wait, whose answer reads otherwise.
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "the Rithmic order session was down before the test order was sent -- it was NOT placed");
    if (c.login.mode == fakes::RithmicLoginScript::Mode::Silence) EXPECT_EQ(count_state("down"), before + 1);
    {
      auto& tx = rithmic::order_tx();
      std::lock_guard lk(tx.mu);
      tx.sender.reset();
    }
  }
}

// A session restarted while the old one still hangs in its login: when the old one is
// aborted after the grace it leaves the new session's account and state alone.
TEST_F(RithmicOrders, ALateAbortLeavesTheNewSessionAlone) {
  rithmic::Timing t = rithmic::timing();
  t.login_reply = 30s;
  t.stop_abort = 500ms;
  rithmic::testing::set_timing(t);
  gw.login_script({.mode = fakes::RithmicLoginScript::Mode::Silence});
  const auto logins = gw.logins("order");
  ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
  ASSERT_TRUE(shell.wait_for([&] { return gw.logins("order") > logins; }));  // in the login
  auto old = rithmictest::task_of(rithmic::order_task());
  rithmic::stop_session(rithmic::order_task());
  gw.login_script({});
  start_up();
  const auto downs = count_state("down");
  ASSERT_TRUE(rithmictest::ended(old));  // aborted after its grace
  EXPECT_EQ(count_state("down"), downs);
  EXPECT_TRUE(rithmic::order_ctx().ok());
  EXPECT_EQ(place("buy", 1, "market"), "1001");
}

TEST_F(RithmicOrders, NoAccountNoRoute) {
  rithmictest::TestLog log;
  rithmic::Timing t = rithmic::timing();
  t.order_opening = 1500ms;
  rithmic::testing::set_timing(t);
  gw.order_script({.accounts = {}});
  ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
  ASSERT_TRUE(
      shell.wait_for([&] { return log.has("order session error: no tradable account on this Rithmic login"); }));
  EXPECT_EQ(count_state("up"), 0u);
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::order_task()));
  {
    std::lock_guard lk(rithmic::order_task().mu);
    rithmic::order_task().entry.reset();
  }
  // Routes that never end: up after the opening deadline without the route terminator.
  gw.order_script({.routes_complete = false});
  start_up();
  EXPECT_EQ(rithmic::order_ctx()->routes.size(), 1u);
}

TEST_F(RithmicOrders, WaitsBetweenAttempts) {
  rithmictest::TestLog log;
  // A login refused as throttled: the long pause, with its own line.
  gw.throttle(true);
  ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
  ASSERT_TRUE(shell.wait_for([&] { return log.has("order login throttled -- cooling down for 2 minutes"); }));
  {
    auto a = asked();
    EXPECT_NE(std::find(a.begin(), a.end(), 120'000L), a.end());
  }
  EXPECT_TRUE(log.has("[rithmic][WARN] order session error: rithmic login rejected"));
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::order_task()));
  ASSERT_TRUE(rithmictest::stop_and_wait(rithmic::pnl_task()));
  gw.throttle(false);

  // Quick failures: 1, 2, 4, 8 s for the order session; the PnL session never gets an
  // account and retries after its fixed wait (5 s, here 50 ms).
  {
    std::lock_guard lk(mu);
    sleeps.clear();
  }
  gw.login_script({.mode = fakes::RithmicLoginScript::Mode::Close});
  ASSERT_TRUE(rithmic::rithmic_orders_start(&shell).ok());
  ASSERT_TRUE(shell.wait_for(
      [&] {
        auto a = asked();
        return std::count(a.begin(), a.end(), 8'000L) >= 1 && std::count(a.begin(), a.end(), 50L) >= 1;
      },
      8s))
      << "no order back-off or no PnL retry";
  auto a = asked();
  std::vector<long> order_waits;
  for (long w : a)
    if (w != 50) order_waits.push_back(w);  // the PnL session's fixed wait (5 s, scaled)
  ASSERT_GE(order_waits.size(), 4u);
  EXPECT_EQ(std::vector<long>(order_waits.begin(), order_waits.begin() + 4),
            (std::vector<long>{1'000, 2'000, 4'000, 8'000}));
  EXPECT_TRUE(log.has("[rithmic][WARN] pnl session error: order session never published its account"));
  EXPECT_GE(count_state("down"), 4u);
  EXPECT_EQ(count_state("up"), 0u);
}

}  // namespace
