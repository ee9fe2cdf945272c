// Alpaca account, positions, open orders and order entry against the fake service.
#include "alpaca/trading.hpp"

#include <future>
#include <thread>
#include <vector>

#include "alpaca/bars.hpp"

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alpaca/fixture.hpp"
#include "fakes/run.hpp"
#include "net/http_control.hpp"

namespace {

using namespace alpacatest;
namespace ap = lode::alpaca;

class AlpacaTrading : public AlpacaTest {};

TEST_F(AlpacaTrading, NoPairForTheModeSendsNothing) {
  struct Case {
    const char* what;
    std::optional<ap::Pair> paper, live;
    bool paper_mode;
  };
  const Case stores[] = {
      {"nothing stored", std::nullopt, std::nullopt, false},
      {"paper mode, live pair only", std::nullopt, kLive, true},
      {"live mode, paper pair only", kPaper, std::nullopt, false},
  };
  for (const auto& s : stores) {
    SCOPED_TRACE(s.what);
    use(s.paper, s.live, s.paper_mode);
    shell.answer = [](const ScriptShell::Asked&) { return true; };
    for (auto r : {command("alpaca_account"), command("alpaca_positions"), command("alpaca_orders"),
                   command("alpaca_cancel_order", {"ord-1"}), command("alpaca_close_position", {"AAPL"}),
                   command("alpaca_quote", {"AAPL"}), place("AAPL", "buy", 1, "market", std::nullopt)})
      EXPECT_EQ(r.message(), "No Alpaca account connected.");
    EXPECT_EQ(fakes::run(ap::bars("AAPL")).message(), "No Alpaca account connected.");
    EXPECT_EQ(fakes::run(ap::latest_bar("AAPL")).message(), "No Alpaca account connected.");
    // alpaca_connected still says a pair is stored somewhere.
    EXPECT_EQ(command("alpaca_connected")->dump(), s.paper || s.live ? "true" : "false");
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlpacaTrading, ReadsTheAccountOfTheMode) {
  use(kPaper, kLive, true);
  EXPECT_EQ(
      command("alpaca_account")->dump(),
      R"({"status":"ACTIVE","currency":"USD","equity":100250.5,"cash":50000.25,"buying_power":200500.5,"paper":true})");
  EXPECT_EQ(command("alpaca_positions")->dump(),
            R"([{"symbol":"AAPL","qty":-12.0,"side":"short","avg_entry":186.25,"current_price":187.5,)"
            R"("market_value":-2250.0,"unrealized_pl":-15.0,"unrealized_plpc":-0.0067}])");
  auto orders = command("alpaca_orders");
  ASSERT_TRUE(orders.ok()) << orders.message();
  EXPECT_EQ((*orders)[1].dump(),
            R"({"id":"ord-msft","symbol":"MSFT","side":"buy","qty":0.0,"order_type":"market","status":"accepted",)"
            R"("filled_qty":0.0,"limit_price":null,"stop_price":null,"live":false})");
  use(kPaper, kLive, false);
  EXPECT_EQ((*command("alpaca_account"))["paper"], false);
  EXPECT_EQ((*command("alpaca_orders"))[0]["live"], true);
  std::vector<std::string> lines;
  for (const auto& c : calls()) lines.push_back(c.server + " " + c.target + (c.auth_ok ? "" : " bad"));
  EXPECT_EQ(lines, (std::vector<std::string>{"paper /v2/account", "paper /v2/positions", "paper /v2/orders?status=open",
                                             "live /v2/account", "live /v2/orders?status=open"}));
}

TEST(AlpacaRecords, DecodeStrictly) {
  auto acct = [](const char* b) { return ap::read_account(b).ok(); };
  auto pos = [](const char* b) { return ap::read_positions(b).ok(); };
  auto ord = [](const char* b) { return ap::read_orders(b).ok(); };
  EXPECT_TRUE(acct(R"({"status":"ACTIVE","extra":{"x":[1]}})"));
  EXPECT_TRUE(acct("{}"));
  EXPECT_FALSE(acct(R"({"equity":100.5})"));
  EXPECT_FALSE(acct(R"({"equity":null})"));
  EXPECT_FALSE(acct(R"({"cash":"1","cash":"2"})"));
  EXPECT_TRUE(acct(R"({"x":1,"x":[2],"cash":"1","y":0,"y":0})"));  // repeats of unread keys are ignored
  EXPECT_FALSE(acct(R"({"status":"ACTIVE"} {})"));
  EXPECT_FALSE(acct(R"(["ACTIVE"])"));
  EXPECT_TRUE(pos("[]"));
  EXPECT_FALSE(pos(R"([{"qty":"1"}])"));  // no symbol
  EXPECT_FALSE(pos(R"([{"symbol":"A","qty":null}])"));
  EXPECT_FALSE(pos(R"({"symbol":"A"})"));
  EXPECT_TRUE(ord(R"([{"id":"1","qty":null,"limit_price":null,"stop_price":null,"notional":"5"}])"));
  EXPECT_FALSE(ord(R"([{"id":1}])"));
  EXPECT_FALSE(ord(R"([{"notional":"1","notional":"2","qty":"1","qty":"2"}])"));
  EXPECT_FALSE(ord(R"([{"id":"1"},3])"));
  EXPECT_EQ(ap::read_orders("nope").message(), "error decoding response body");

  // Conversions: empty currency is USD, numbers through num(), optional prices stay null.
  ap::RawAccount ra{"ACTIVE", "", "n/a", "", "12.5"};
  auto a = ap::to_account(ra, true);
  EXPECT_EQ(a.currency, "USD");
  EXPECT_EQ(a.equity, 0);
  EXPECT_EQ(a.buying_power, 12.5);
  ap::RawOrder ro;
  ro.qty = "3";
  ro.limit_price = "";
  auto o = ap::to_order(ro, true);
  EXPECT_EQ(ap::to_json(o)["limit_price"], 0.0);
  EXPECT_TRUE(ap::to_json(o)["stop_price"].is_null());
  EXPECT_EQ(ap::to_json(o)["live"], true);
  ap::RawPosition rp;
  rp.qty = "-12";
  rp.side = "long";
  EXPECT_EQ(ap::to_position(rp).qty, -12);
}

TEST_F(AlpacaTrading, ConfirmationMatrix) {
  struct Case {
    const char* what;
    bool paper_mode;
    bool yes;
    bool close;         // alpaca_close_position instead of an order
    const char* title;  // "" when nothing is asked
    const char* message;
    const char* error;  // "" for success
    std::size_t sent;
  };
  const Case cases[] = {
      {"paper order", true, false, false, "", "", "", 1},
      {"live order declined", false, false, false, "Confirm live order",
       "Place a LIVE buy order: 10 AAPL. This uses real money.", "Live order cancelled", 0},
      {"live order confirmed", false, true, false, "Confirm live order",
       "Place a LIVE buy order: 10 AAPL. This uses real money.", "", 1},
      {"paper close", true, false, true, "", "", "", 1},
      {"live close declined", false, false, true, "Confirm live order",
       "Close your LIVE AAPL position at market. This uses real money.", "Live order cancelled", 0},
      {"live close confirmed", false, true, true, "Confirm live order",
       "Close your LIVE AAPL position at market. This uses real money.", "", 1},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    use(kPaper, kLive, c.paper_mode);
    shell.clear();
    shell.answer = [&](const ScriptShell::Asked&) { return c.yes; };
    auto r = c.close ? command("alpaca_close_position", {"AAPL"}) : place("AAPL", "buy", 10, "market", std::nullopt);
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.error);
    auto asked = shell.asked();
    if (*c.title) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].title, c.title);
      EXPECT_EQ(asked[0].message, c.message);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    const auto now = calls().size();
    EXPECT_EQ(now - before, c.sent);
    if (c.sent) {
      EXPECT_EQ(calls().back().server, c.paper_mode ? "paper" : "live");
    }
    if (r.ok() && !c.close) {
      EXPECT_EQ((*r)["live"], !c.paper_mode);
    }
    before = now;
  }
}

TEST_F(AlpacaTrading, LiveQuestionEvenWithoutALivePair) {
  use(std::nullopt, std::nullopt, false);
  auto r = place("AAPL", "sell", 1, "market", std::nullopt);
  EXPECT_EQ(r.message(), "No Alpaca account connected.");
  ASSERT_EQ(shell.asked().size(), 1u);
  EXPECT_EQ(shell.asked()[0].message, "Place a LIVE sell order: 1 AAPL. This uses real money.");
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlpacaTrading, RefusedBeforeAnythingIsShownOrSent) {
  use(kPaper, kLive, false);
  struct Case {
    std::string side, type;
    double qty;
    std::optional<double> limit;
    const char* error;
  };
  const Case cases[] = {
      {"BUY", "market", 1, std::nullopt, "invalid side"},     {"buy", "stop", 1, std::nullopt, "invalid order type"},
      {"buy", "market", 0, std::nullopt, "invalid quantity"}, {"buy", "limit", 1, std::nullopt, "invalid limit price"},
      {"buy", "limit", 1, -1.0, "invalid limit price"},
  };
  for (const auto& c : cases) EXPECT_EQ(place("AAPL", c.side, c.qty, c.type, c.limit).message(), c.error);
  EXPECT_TRUE(shell.asked().empty());
  // A market order with a bad price is asked about first (live), then refused unsent.
  EXPECT_EQ(place("AAPL", "buy", 1, "market", 0.0).message(), "Invalid limit price");
  EXPECT_TRUE(calls().empty());
}

TEST_F(AlpacaTrading, OrderBodyBytes) {
  use(kPaper, std::nullopt, true);
  struct Case {
    double qty;
    std::optional<double> limit;
    std::string type, tif, want;  // the body after the client order id
  };
  const Case cases[] = {
      {2.5, 187.5, "limit", "day",
       R"("limit_price":"187.5","qty":"2.5","side":"buy","symbol":"AAPL","time_in_force":"day","type":"limit"})"},
      {100, std::nullopt, "market", "gtc",
       R"("qty":"100","side":"buy","symbol":"AAPL","time_in_force":"gtc","type":"market"})"},
      {1e-7, 0.5, "market", "day",
       R"("limit_price":"0.5","qty":"0.0000001","side":"buy","symbol":"AAPL","time_in_force":"day","type":"market"})"},
  };
  for (const auto& c : cases) {
    auto r = place("AAPL", "buy", c.qty, c.type, c.limit, c.tif);
    ASSERT_TRUE(r.ok()) << r.message();
    const auto sent = calls().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_TRUE(std::regex_match(sent.body, std::regex(R"(\{"client_order_id":"[0-9a-f]{32}",)" +
                                                       std::regex_replace(c.want, std::regex(R"([.{}()])"), R"(\$&)"))))
        << sent.body;
    EXPECT_EQ((*r)["qty"], c.qty);
  }
  // Two orders never share a client id.
  auto all = calls();
  EXPECT_NE(all[0].body.substr(0, 52), all[1].body.substr(0, 52));
}

TEST_F(AlpacaTrading, IdsAndSymbolsAreOnePathSegment) {
  use(kPaper, std::nullopt, true);
  EXPECT_EQ(command("alpaca_cancel_order", {"a/b c"})->dump(), "null");
  EXPECT_EQ(command("alpaca_close_position", {"BRK/B"}).message(), "position not found: BRK/B");
  EXPECT_EQ(command("alpaca_cancel_order", {"9f2c-11"})->dump(), "null");
  auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].method + " " + c[0].target, "DELETE /v2/orders/a%2Fb%20c");
  EXPECT_EQ(c[1].method + " " + c[1].target, "DELETE /v2/positions/BRK%2FB");
  EXPECT_EQ(c[2].target, "/v2/orders/9f2c-11");
  fake.answer("DELETE", "/v2/orders/gone", fakes::Resp::json({{"message", "order not found"}}, 404));
  EXPECT_EQ(command("alpaca_cancel_order", {"gone"}).message(), "order not found");
  fake.answer("DELETE", "/v2/positions/ODD", fakes::Resp::text("weird but fine", 207));
  EXPECT_EQ(
      command("alpaca_close_position", {"ODD"}).message(),
      "order state unknown -- check your Alpaca orders before retrying (Alpaca answered the close without its order)");
  EXPECT_EQ(place("WASH", "buy", 1, "market", std::nullopt).message(),
            "You have an open order on this symbol. Cancel it first.");
  // Accepted, but the answer names no order: it may exist.
  fake.answer("POST", "/v2/orders", fakes::Resp::json({{"id", "x"}, {"qty", 5}}));
  EXPECT_EQ(place("AAPL", "buy", 1, "market", std::nullopt).message(),
            "order state unknown -- check your Alpaca orders before retrying (error decoding response body)");
}

// The mode read when the order starts decides the dialog and carries the order, even when
// the trader switches mode while the dialog is open.
TEST_F(AlpacaTrading, ModeSwitchedWhileTheDialogIsOpen) {
  use(kPaper, kLive, false);
  shell.answer = [](const ScriptShell::Asked&) {
    EXPECT_TRUE(ap::set_mode(true).ok());
    return true;
  };
  auto r = place("AAPL", "buy", 1, "market", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ((*r)["live"], true);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].server, "live");
  EXPECT_TRUE(calls()[0].auth_ok);
  EXPECT_TRUE(ap::load().paper_mode);  // the switch itself stands
}

TEST_F(AlpacaTrading, LostAnswerIsUnknownStateNotResent) {
  use(kPaper, std::nullopt, true);
  ap::testing::set_timeout(std::chrono::seconds(1));
  fake.order_delay(std::chrono::milliseconds(2500));
  auto r = place("AAPL", "buy", 1, "market", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("order state unknown -- check your Alpaca orders before retrying ("))
      << r.message();
  EXPECT_TRUE(r.message().ends_with(")"));
  ASSERT_TRUE(testutil::eventually([&] { return !calls().empty(); }));
  // Past the fake's late answer a resend would show; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(calls().size(), 1u);
}

// A hundred orders at once to a broker that takes each and never answers. An order that went
// out had its whole time to answer and reads "order state unknown"; one that found no free
// connection within its wait never reached the broker and reads "order not sent", so the
// trader may send it again. No order goes out with only a sliver of its time left.
TEST_F(AlpacaTrading, AHundredOrdersAtOnceToASilentBroker) {
  use(kPaper, std::nullopt, true);
  ap::testing::set_timeout(std::chrono::seconds(2));
  fake.order_delay(std::chrono::hours(1));
  const ap::Store record = ap::load();
  std::vector<std::future<lode::Result<ap::Order>>> orders;
  for (int i = 0; i < 100; ++i)
    orders.push_back(fakes::start(ap::place_order(record, "AAPL", "buy", 1, "market", std::nullopt, "day")));
  const std::string unknown =
      "order state unknown -- check your Alpaca orders before retrying (timed out after 2 s waiting for an answer "
      "from 127.0.0.1)";
  const std::string unsent =
      "order not sent -- nothing reached Alpaca, it was NOT placed (timed out after 2 s waiting for a free "
      "connection to 127.0.0.1)";
  std::size_t fate_open = 0, not_sent = 0;
  for (auto& f : orders) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    if (r.message() == unknown)
      ++fate_open;
    else if (r.message() == unsent)
      ++not_sent;
    else
      ADD_FAILURE() << r.message();
  }
  EXPECT_EQ(fate_open + not_sent, 100u);
  EXPECT_GE(fate_open, lode::net::testing::order_places_per_server());
  // Every order of open fate reached the broker, once; none reported not sent did.
  std::size_t posted = 0;
  for (const auto& c : calls()) posted += c.method == "POST" && c.path == "/v2/orders";
  EXPECT_EQ(posted, fate_open);
}

// The close answers the order Alpaca placed for it, and that order is read by its id as
// it fills, part by part, or ends.
TEST_F(AlpacaTrading, CloseAnswersItsOrderWhichIsReadByItsId) {
  use(kPaper, std::nullopt, true);
  auto closed = command("alpaca_close_position", {"AAPL"});
  ASSERT_TRUE(closed.ok()) << closed.message();
  const std::string id = (*closed)["id"].get<std::string>();
  EXPECT_EQ(id.rfind("close-", 0), 0u) << closed->dump();
  EXPECT_EQ((*closed)["side"], "buy");
  EXPECT_EQ((*closed)["qty"], 12.0);
  EXPECT_EQ((*closed)["status"], "accepted");
  struct Step {
    const char* status;
    const char* filled;
    double want_filled;
  };
  for (Step s : {Step{"partially_filled", "1", 1}, Step{"filled", "12", 12}, Step{"canceled", "0", 0},
                 Step{"rejected", "0", 0}}) {
    fake.order_fate(id, s.status, s.filled);
    auto o = command("alpaca_order", {id});
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ((*o)["id"], id);
    EXPECT_EQ((*o)["status"], s.status);
    EXPECT_EQ((*o)["filled_qty"], s.want_filled);
  }
  EXPECT_EQ(command("alpaca_order", {"nope/1"}).message(), "order not found for nope/1");
  auto c = calls();
  EXPECT_EQ(c.back().target, "/v2/orders/nope%2F1");
}

// Only Alpaca's own "nothing held" (a 404) says the close sent nothing; any other 2xx that
// names no order leaves the close's fate open, and a one-order read that is not an order is
// an error, never an order with no id.
TEST_F(AlpacaTrading, ACloseOrReadWithoutItsOrderIsNoOrder) {
  use(kPaper, std::nullopt, true);
  const std::string unknown =
      "order state unknown -- check your Alpaca orders before retrying (Alpaca answered the close without its order)";
  const fakes::Resp answers[] = {
      fakes::Resp::json(Json::object()),
      fakes::Resp::text("<html><body>OK</body></html>"),
      fakes::Resp::text(""),
      fakes::Resp::json(Json::array({{{"id", "close-9"}, {"status", "accepted"}}})),
      fakes::Resp::json({{"symbol", "AAPL"}, {"status", "accepted"}}),
      fakes::Resp::json({{"id", "close-9"}}),
  };
  for (const auto& r : answers) {
    SCOPED_TRACE(r.body);
    fake.answer("DELETE", "/v2/positions/AAPL", r);
    EXPECT_EQ(command("alpaca_close_position", {"AAPL"}).message(), unknown);
    fake.answer("GET", "/v2/orders/close-9", r);
    auto read = command("alpaca_order", {"close-9"});
    EXPECT_EQ(read.message(), "error decoding response body") << (read ? read->dump() : "");
  }
  fake.answer("GET", "/v2/orders/close-9", fakes::Resp::json({{"id", "close-8"}, {"status", "filled"}}));
  EXPECT_EQ(command("alpaca_order", {"close-9"}).message(), "Alpaca answered another order than close-9");
}

// An empty or dot symbol or id would name a collection (DELETE /v2/positions closes every
// position, DELETE /v2/orders cancels every order) or another path: refused, nothing sent.
TEST_F(AlpacaTrading, AnEmptyOrDotSegmentIsRefusedBeforeSending) {
  use(kPaper, std::nullopt, true);
  struct Case {
    const char* cmd;
    const char* what;
  };
  for (Case c : {Case{"alpaca_close_position", "symbol"}, Case{"alpaca_cancel_order", "order id"},
                 Case{"alpaca_order", "order id"}, Case{"alpaca_quote", "symbol"}}) {
    for (std::string bad : {"", ".", ".."}) {
      SCOPED_TRACE(std::string(c.cmd) + " '" + bad + "'");
      const std::string want =
          bad.empty() ? fmt::format("invalid {}: empty", c.what) : fmt::format("invalid {}: \"{}\"", c.what, bad);
      EXPECT_EQ(command(c.cmd, {bad}).message(), want);
    }
  }
  EXPECT_TRUE(calls().empty()) << calls().front().line;
  // Anything else is one segment, encoded.
  (void)command("alpaca_close_position", {"../v2/orders"});
  (void)command("alpaca_cancel_order", {"..."});
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].target, "/v2/positions/..%2Fv2%2Forders");
  EXPECT_EQ(calls()[1].target, "/v2/orders/...");
}

// A close's one-order read rides the order lane: beside reads that every place of the
// server's read queue holds, it reaches Alpaca at once, as the close itself did.
TEST_F(AlpacaTrading, AnOrdersReadGoesOutBesideHeldReads) {
  use(kPaper, std::nullopt, true);
  auto closed = command("alpaca_close_position", {"AAPL"});
  ASSERT_TRUE(closed.ok()) << closed.message();
  const std::string id = (*closed)["id"].get<std::string>();
  // The held reads outlast the test; the order read's own limit is short, so that one
  // queued behind them fails instead of waiting.
  ap::testing::set_timeout(std::chrono::seconds(600));
  fake.answer("GET", "/v2/positions", fakes::Resp::json(Json::array()).after(std::chrono::hours(24)));
  const std::size_t held = std::max<std::size_t>(32, lode::net::testing::read_places_per_server() + 4);
  std::vector<std::future<lode::Result<std::vector<ap::Position>>>> reads;
  for (std::size_t i = 0; i < held; ++i) reads.push_back(fakes::start(ap::positions()));
  auto positions_asked = [&] {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.method == "GET" && c.path == "/v2/positions";
    return n;
  };
  ASSERT_TRUE(testutil::eventually([&] {
    return positions_asked() >= std::min(held, lode::net::testing::read_places_per_server());
  })) << positions_asked();
  ap::testing::set_timeout(std::chrono::seconds(5));
  fake.order_fate(id, "filled", "12");
  auto o = command("alpaca_order", {id});
  ASSERT_TRUE(o.ok()) << o.message();
  EXPECT_EQ((*o)["status"], "filled");
  for (auto& r : reads) EXPECT_EQ(r.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still held
}

TEST_F(AlpacaTrading, CloseAnsweredByAGatewayIsUnknownState) {
  use(kPaper, std::nullopt, true);
  fake.answer("DELETE", "/v2/positions/AAPL", fakes::Resp::text("<html>502 Bad Gateway</html>", 502));
  EXPECT_EQ(command("alpaca_close_position", {"AAPL"}).message(),
            "order state unknown -- check your Alpaca orders before retrying (Alpaca returned 502 Bad Gateway)");
  fake.answer("DELETE", "/v2/positions/MSFT", fakes::Resp::json({{"message", "position not found"}}, 404));
  EXPECT_EQ(command("alpaca_close_position", {"MSFT"}).message(), "position not found");
  EXPECT_EQ(calls().size(), 2u);
}

// A 5xx with Alpaca's own JSON message is no refusal either: the order may exist.
TEST_F(AlpacaTrading, AnyServerErrorLeavesTheOrderOpen) {
  use(kPaper, std::nullopt, true);
  const std::string unknown = "order state unknown -- check your Alpaca orders before retrying (";
  fake.answer("POST", "/v2/orders", fakes::Resp::json({{"message", "service unavailable"}}, 503));
  EXPECT_EQ(place("AAPL", "buy", 1, "market", std::nullopt).message(), unknown + "service unavailable)");
  fake.answer("DELETE", "/v2/positions/AAPL", fakes::Resp::json({{"message", "upstream timeout"}}, 504));
  EXPECT_EQ(command("alpaca_close_position", {"AAPL"}).message(), unknown + "upstream timeout)");
  EXPECT_EQ(calls().size(), 2u);
}

// A redirect is Alpaca's answer to an order it had: the order may exist, and it is neither
// sent on nor sent again.
TEST_F(AlpacaTrading, ARedirectedOrderLeavesItsFateOpen) {
  use(kPaper, std::nullopt, true);
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    const auto before = calls().size();
    fake.answer("POST", "/v2/orders", fakes::Resp::redirect("/v2/orders/elsewhere", code));
    auto r = place("AAPL", "buy", 1, "market", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().starts_with("order state unknown -- check your Alpaca orders before retrying ("))
        << r.message();
    EXPECT_EQ(calls().size(), before + 1);
  }
}

TEST_F(AlpacaTrading, NoKeyOrSecretInTheLog) {
  use(kPaper, kLive, true);
  fake.answer("GET", "/v2/positions", fakes::Resp::text("no", 500));
  (void)command("alpaca_account");
  (void)command("alpaca_positions");
  (void)command("alpaca_quote", {"AAPL"});
  (void)place("AAPL", "buy", 1, "market", std::nullopt);
  lode::net::endpoints().set(ap::endpoints::kPaper, "http://192.0.2.1:9");
  auto plain = command("alpaca_account");
  EXPECT_EQ(plain.message(), "refusing to send Alpaca keys over plain HTTP to 192.0.2.1");
  (void)ap::num("PKTEST?");
  const std::string file = testutil::read_file(tmp.path / "lodestone.log");
  for (const std::string& text : {std::string(kPaper.secret), std::string(kLive.secret), std::string(kLive.key)}) {
    for (const auto& l : log_lines()) EXPECT_EQ(l.find(text), std::string::npos) << l;
    EXPECT_EQ(file.find(text), std::string::npos);
  }
}

}  // namespace

namespace {

using namespace alpacatest;

class AlpacaLostClose : public AlpacaTest {};

// Alpaca's close takes no client order id: a close whose answer is lost (the connection
// dropped after Alpaca placed it) or names no order is looked for among the day's orders:
// every market order on its symbol and closing side created since the press. Two closes
// are both listed: which is the close is the caller's to tell.
TEST_F(AlpacaLostClose, IsFoundAmongTheDaysOrders) {
  use(kPaper, std::nullopt, true);
  const double press = 1709737200000;  // 2024-03-06T15:00:00Z
  const double later = press + 600'000;
  fake.lose_close_answers(fakes::AlpacaFake::Lost::Dropped);
  auto closed = command("alpaca_close_position", {"AAPL"});
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.message().starts_with("order state unknown -- check your Alpaca orders before retrying ("))
      << closed.message();
  auto found = command("alpaca_find_close", {"AAPL", "buy", press});
  ASSERT_TRUE(found.ok()) << found.message();
  ASSERT_EQ(found->size(), 1u) << found->dump();
  const std::string first = (*found)[0]["id"].get<std::string>();
  EXPECT_EQ(first.rfind("close-", 0), 0u) << found->dump();
  EXPECT_EQ((*found)[0]["status"], "accepted");
  EXPECT_EQ(calls().back().target,
            "/v2/orders?status=all&direction=asc&limit=500&after=2024-03-06T15%3A00%3A00Z&symbols=AAPL");
  // The next close, pressed ten minutes later, answered 200 with no order: the earlier
  // close is not it.
  fake.lose_close_answers(fakes::AlpacaFake::Lost::Nameless);
  fake.close_time("2024-03-06T15:10:00.400000Z");
  EXPECT_EQ(command("alpaca_close_position", {"AAPL"}).message(),
            "order state unknown -- check your Alpaca orders before retrying (Alpaca answered the close without its "
            "order)");
  found = command("alpaca_find_close", {"AAPL", "buy", later});
  ASSERT_TRUE(found.ok()) << found.message();
  ASSERT_EQ(found->size(), 1u) << found->dump();
  EXPECT_NE((*found)[0]["id"], first);
  found = command("alpaca_find_close", {"AAPL", "buy", press});
  ASSERT_TRUE(found.ok()) << found.message();
  ASSERT_EQ(found->size(), 2u) << found->dump();
  EXPECT_EQ((*found)[0]["id"], first);
  // Nothing on the closing side since a later press, nor on the other side: none yet.
  for (auto [side, at] : {std::pair{"buy", later + 1000}, std::pair{"sell", press}}) {
    auto none = command("alpaca_find_close", {"AAPL", side, at});
    ASSERT_TRUE(none.ok()) << none.message();
    EXPECT_EQ(none->dump(), "[]");
  }
}

// An answer not in Alpaca's shape is an error, never "not found"; a look-up that could not
// name one symbol, side and time sends nothing.
TEST_F(AlpacaLostClose, ReadsAlpacasShapeStrictly) {
  use(kPaper, std::nullopt, true);
  const double press = 1709737200000;
  const Json order = {{"id", "close-9"},   {"symbol", "AAPL"},       {"side", "buy"},
                      {"qty", "12"},       {"type", "market"},       {"status", "accepted"},
                      {"filled_qty", "0"}, {"limit_price", nullptr}, {"stop_price", nullptr}};
  Json no_time = order;
  Json bad_time = order;
  bad_time["created_at"] = "yesterday";
  Json no_id = order;
  no_id.erase("id");
  no_id["created_at"] = "2024-03-06T15:00:01Z";
  for (const auto& r : {fakes::Resp::json(Json::object()), fakes::Resp::text("<html>OK</html>"),
                        fakes::Resp::json(Json::array({no_time})), fakes::Resp::json(Json::array({bad_time})),
                        fakes::Resp::json(Json::array({no_id}))}) {
    SCOPED_TRACE(r.body);
    fake.answer("GET", "/v2/orders", r);
    EXPECT_EQ(command("alpaca_find_close", {"AAPL", "buy", press}).message(), "error decoding response body");
  }
  const auto before = calls().size();
  EXPECT_EQ(command("alpaca_find_close", {"AAPL", "short", press}).message(), "Invalid side");
  EXPECT_EQ(command("alpaca_find_close", {"", "buy", press}).message(), "Invalid symbol");
  EXPECT_EQ(command("alpaca_find_close", {"AAPL", "buy", 0.0}).message(), "Invalid time");
  EXPECT_EQ(calls().size(), before);
}

}  // namespace
