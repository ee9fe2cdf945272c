// The Kraken Futures trading commands against the fake service.
#include "kraken/trading.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "kraken/fixture.hpp"
#include "net/http_control.hpp"
#include "net/net_test_util.hpp"

namespace {

using namespace lode;
using namespace krakentest;
using fakes::KrakenFake;
namespace k = lode::kraken;

// A text that does not parse records a failure but does not stop the test: the caller goes on with
// a null Json, and its own checks then fail as well. Duplicate keys have to get through this step,
// because the repeated "size" case below expects its error from read_positions and not from the
// parse.
Json doc(const std::string& text) {
  auto d = jrec::parse(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? *d : Json();
}

// Pins how forgiving the account reader is: it has no error path here, so a missing "flex"
// account, a missing field and a field of the wrong type each fall back to a default, "USD" for
// the currency and 0.0 for the numbers.
TEST(KrakenRecords, Account) {
  struct Case {
    const char* answer;
    const char* want;
  };
  // Text is not converted to a number: a portfolioValue of "10" gives an equity of 0.0, not 10.0.
  // With two accounts present the figures come from "flex", so equity is 7.0 although "cash" comes
  // first with 9.
  const Case cases[] = {
      {R"({"accounts":{"flex":{"currency":"EUR","portfolioValue":1,"availableMargin":2.5,"balanceValue":-3,"pnl":4}}})",
       R"({"currency":"EUR","equity":1.0,"available_margin":2.5,"balance":-3.0,"pnl":4.0})"},
      {R"({"accounts":{}})", R"({"currency":"USD","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})"},
      {R"({"result":"success"})", R"({"currency":"USD","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})"},
      {R"({"accounts":{"flex":{"currency":5,"portfolioValue":"10","pnl":null}}})",
       R"({"currency":"USD","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})"},
      {R"({"accounts":{"cash":{"portfolioValue":9},"flex":{"portfolioValue":7}}})",
       R"({"currency":"USD","equity":7.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})"},
  };
  // Comparing the dumped text and not the values also fixes the order of the keys and the form of
  // the numbers: the integer 1 in the answer has to come out as 1.0.
  for (const auto& c : cases) EXPECT_EQ(k::to_json(k::read_account(doc(c.answer))).dump(), c.want) << c.answer;
}

// Positions are read strictly, unlike the account: an absent list is an empty one, but a null
// list, a null or textual number, a repeated key or an overlong array is an error whose exact text
// is pinned. The quantity handed on is signed, negative for a short.
TEST(KrakenRecords, Positions) {
  struct Case {
    const char* what;
    const char* answer;
    std::string want;  // the list as JSON, or "!" and the error
  };
  // The side is compared without regard to case but handed on as it came, so "Short" with size 2
  // gives qty -2.0 and side "Short". A position without a side counts as positive. A short of size
  // 0 stays in the list as -0.0, since the size is negated whatever it is. In the array form
  // fields go by place: symbol, side, size, price, and the seventh element is one too many.
  const Case cases[] = {
      {"no list", R"({"result":"success"})", "[]"},
      {"short, Short, long, no side, size 0 kept in order",
       R"({"openPositions":[{"symbol":"A","side":"short","size":2,"price":1},{"symbol":"B","side":"Short","size":2},
          {"symbol":"C","side":"long","size":2,"unrealizedPnl":-1.5,"unrealizedFunding":0.25},{"symbol":"D","size":1},
          {"symbol":"E","side":"short","size":0}]})",
       R"([{"symbol":"A","qty":-2.0,"side":"short","avg_entry":1.0,"unrealized_pnl":0.0,"unrealized_funding":0.0},)"
       R"({"symbol":"B","qty":-2.0,"side":"Short","avg_entry":0.0,"unrealized_pnl":0.0,"unrealized_funding":0.0},)"
       R"({"symbol":"C","qty":2.0,"side":"long","avg_entry":0.0,"unrealized_pnl":-1.5,"unrealized_funding":0.25},)"
       R"({"symbol":"D","qty":1.0,"side":"","avg_entry":0.0,"unrealized_pnl":0.0,"unrealized_funding":0.0},)"
       R"({"symbol":"E","qty":-0.0,"side":"short","avg_entry":0.0,"unrealized_pnl":0.0,"unrealized_funding":0.0}])"},
      {"array form", R"({"openPositions":[["PF_XBTUSD","short",2,65000.5]]})",
       R"([{"symbol":"PF_XBTUSD","qty":-2.0,"side":"short","avg_entry":65000.5,"unrealized_pnl":0.0,"unrealized_funding":0.0}])"},
      {"list null", R"({"openPositions":null})", "!invalid type: null, expected a sequence at `openPositions`"},
      {"funding null", R"({"openPositions":[{"symbol":"A","size":1},{"symbol":"B","unrealizedFunding":null}]})",
       "!invalid type: null, expected a number at `unrealizedFunding`"},
      {"size as text", R"({"openPositions":[{"size":"2"}]})",
       "!invalid type: string \"2\", expected a number at `size`"},
      {"repeated key", R"({"openPositions":[{"size":1,"size":2}]})", "!duplicate field `size` in RawPosition"},
      {"array form too long", R"({"openPositions":[["A","long",1,1,1,1,1]]})",
       "!invalid length 7, expected RawPosition with at most 6 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto raw = k::read_positions(doc(c.answer));
    // No JSON list starts with "!", so the one string can hold either outcome; the mark is cut off
    // before the message is compared.
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(raw.ok());
      EXPECT_EQ(raw.message(), c.want.substr(1));
      continue;
    }
    ASSERT_TRUE(raw.ok()) << raw.message();
    // Starts as an explicit array because a default Json is null: with no positions to push, the
    // dump would be "null" where the "no list" case wants "[]".
    Json list = Json::array();
    for (const auto& r : *raw) list.push_back(k::to_json(k::to_position(r)));
    EXPECT_EQ(list.dump(), c.want);
  }
}

// An order's quantity is the sum of what is left and what is filled: unfilledSize 3 and filledSize
// 1 give qty 4.0 with filled_qty 1.0. A limit or stop price may be null or absent and is then
// written as null, while the other missing fields become empty text or 0.0.
TEST(KrakenRecords, Orders) {
  auto raw = k::read_orders(doc(
      R"({"openOrders":[{"order_id":"o1","symbol":"PF_XBTUSD","side":"sell","orderType":"stp","status":"untouched",
          "unfilledSize":3,"filledSize":1,"limitPrice":null,"stopPrice":60000},{"order_id":"o2","limitPrice":5.5}]})"));
  ASSERT_TRUE(raw.ok()) << raw.message();
  Json list = Json::array();
  for (const auto& r : *raw) list.push_back(k::to_json(k::to_order(r)));
  EXPECT_EQ(
      list.dump(),
      R"([{"id":"o1","symbol":"PF_XBTUSD","side":"sell","qty":4.0,"order_type":"stp","status":"untouched","filled_qty":1.0,"limit_price":null,"stop_price":60000.0},)"
      R"({"id":"o2","symbol":"","side":"","qty":0.0,"order_type":"","status":"","filled_qty":0.0,"limit_price":5.5,"stop_price":null}])");
  // The list has to be an array when it is there; an object is refused even when empty.
  EXPECT_EQ(k::read_orders(doc(R"({"openOrders":{}})")).message(),
            "invalid type: map, expected a sequence at `openOrders`");
  // Null is tolerated for the prices above but not for the status, so the reader has to tell
  // optional fields from plain ones.
  EXPECT_EQ(k::read_orders(doc(R"({"openOrders":[{"status":null}]})")).message(),
            "invalid type: null, expected a string at `status`");
  // An absent list is a success with no orders. The result is dereferenced without a check, so
  // this line depends on that success.
  EXPECT_EQ(k::read_orders(doc(R"({})"))->size(), 0u);
}

// The id made for an order is 32 lowercase hex digits, the form that the expression in
// without_client_id also demands of a sent body, so the two have to change together.
TEST(KrakenRecords, ClientOrderIdAndStatuses) {
  const std::regex hex32("[0-9a-f]{32}");
  auto a = k::client_order_id();
  // Stops the test here if no id could be made, because the next line dereferences it.
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::regex_match(*a, hex32)) << *a;
  EXPECT_NE(a, k::client_order_id());
  struct Case {
    const char* status;
    bool accepted;
  };
  // Statuses are matched exactly, case included: "Placed" is not accepted though "placed" is, and
  // an empty status is not accepted either. A status outside the accepted ones counts as a
  // refusal, so a new good status has to be added to order_accepted.
  const Case cases[] = {
      {"placed", true},       {"partiallyFilled", true}, {"filled", true}, {"insufficientAvailableFunds", false},
      {"invalidSize", false}, {"Placed", false},         {"", false}};
  for (const auto& c : cases) EXPECT_EQ(k::order_accepted(c.status), c.accepted) << c.status;
}

// ---- orders against the fake -------------------------------------------------------------

// The body of a sendorder without its client order id, which must end it.
std::string without_client_id(const std::string& body) {
  // Built once and kept for later calls. The "$" makes the id the last field: if another field
  // came after it, the search would fail.
  static const std::regex tail("&cliOrdId=[0-9a-f]{32}$");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(body, m, tail)) << body;
  // When the tail is missing the body comes back unchanged, so the caller's comparison fails too
  // and prints the whole body.
  return std::regex_replace(body, tail, "");
}

// An order that never left this machine (nothing listens at the broker's address) is
// certain not to be placed: the trader may send it again.
TEST_F(KrakenTest, AnOrderThatNeverLeftIsNotSent) {
  // A demo pair keeps the confirmation dialog out of this test; the demo endpoint is then moved to
  // a port where nothing listens, so the connection itself fails.
  use_test_pair(true);
  lode::net::endpoints().set(lode::kraken::endpoints::kFuturesDemo,
                             "http://127.0.0.1:" + std::to_string(nettest::closed_port()));
  auto r = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "market", nullptr});
  ASSERT_FALSE(r);
  // Only the two ends of the message are checked. What stands between the parentheses is the
  // reason the connection failed, and it is not pinned.
  EXPECT_TRUE(r.message().starts_with("order not sent -- nothing reached Kraken, it was NOT placed (")) << r.message();
  EXPECT_TRUE(r.message().ends_with(")")) << r.message();
}

// Pins the sendorder form as text, field order included, because a reordered or differently
// written field is a different body. The command's "limit" and "market" become "lmt" and "mkt",
// and a price given with a market order is sent along.
TEST_F(KrakenTest, OrderFormsByteForByte) {
  use_test_pair(true);
  struct Case {
    const char* what;
    std::vector<Json> args;  // symbol, side, qty, orderType, limitPrice
    std::string body;
  };
  // Numbers go out in plain decimal form without a needless fraction: 2.0 becomes "2" and
  // 0.0000001 keeps its zeros instead of turning into an exponent. Reserved characters in the
  // symbol are percent-encoded, a space as %20 and a slash as %2F.
  const Case cases[] = {
      {"limit",
       {"PF_XBTUSD", "buy", 0.5, "limit", 65000.5},
       "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.5&limitPrice=65000.5"},
      {"market with a price",
       {"PF_XBTUSD", "sell", 2.0, "market", 100},
       "orderType=mkt&symbol=PF_XBTUSD&side=sell&size=2&limitPrice=100"},
      {"tiny market",
       {"PF_ETHUSD", "buy", 0.0000001, "market", nullptr},
       "orderType=mkt&symbol=PF_ETHUSD&side=buy&size=0.0000001"},
      {"symbol encoded",
       {"PF XBT/USD", "buy", 0.1, "market", nullptr},
       "orderType=mkt&symbol=PF%20XBT%2FUSD&side=buy&size=0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = command("kraken_place_order", c.args);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ((*r)["status"], "placed");
    // The rows share the fixture's fake and its calls pile up, so the last one belongs to this
    // row. The check that follows has to stop the test on an empty list, or back() would have
    // nothing to refer to.
    auto calls = calls_to("sendorder");
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(calls.back().auth_ok);
    EXPECT_EQ(calls.back().env, "demo");
    EXPECT_EQ(without_client_id(calls.back().body), c.body);
  }
  EXPECT_TRUE(shell.asked().empty());  // a demo account asks nothing
  // The four rows above each placed one order on the same fake, so this one is the fifth and gets
  // "ord-5". A row added to the table shifts this number.
  auto r = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "limit", 65000.5});
  EXPECT_EQ(
      r->dump(),
      R"({"id":"ord-5","symbol":"PF_XBTUSD","side":"buy","qty":0.5,"order_type":"lmt","status":"placed","filled_qty":0.0,"limit_price":65000.5,"stop_price":null})");
}

// Pins the order of the checks. Side, type, quantity and the price of a limit order are checked
// before the dialog, so a malformed order never bothers the user. The dialog comes next, and only
// then do a missing account or a bad price on a market order end the command.
TEST_F(KrakenTest, ChecksAndLiveConfirmation) {
  enum Rec { Demo, Live, None };
  struct Case {
    // None means that no account is connected. The command treats that like a live account up to
    // the dialog and fails after it.
    const char* what;
    Rec rec;
    std::vector<Json> args;
    bool answer;
    std::string dialog;  // "" when none is shown
    std::string want;    // "" when the order goes out
  };
  const std::string buy = "Place a LIVE buy order: 0.5 PF_XBTUSD, on Kraken Futures. Real money and leverage.";
  // The first row is wrong twice, with side "Buy" and a limit order without a price, and the side
  // is reported. A price of -1 on a market order passes the early checks, so the dialog is shown
  // and confirmed before "Invalid limit price"; the capital letter tells this later check from the
  // early "invalid limit price".
  const Case cases[] = {
      {"bad side first", Live, {"PF_XBTUSD", "Buy", 0.5, "limit", nullptr}, true, "", "invalid side"},
      {"bad type", Live, {"PF_XBTUSD", "buy", 0.5, "stop", nullptr}, true, "", "invalid order type"},
      {"zero qty", Live, {"PF_XBTUSD", "buy", 0.0, "market", nullptr}, true, "", "invalid quantity"},
      {"limit without price", Live, {"PF_XBTUSD", "buy", 0.5, "limit", nullptr}, true, "", "invalid limit price"},
      {"live declined", Live, {"PF_XBTUSD", "buy", 0.5, "market", nullptr}, false, buy, "Live order cancelled"},
      {"live market with bad price", Live, {"PF_XBTUSD", "buy", 0.5, "market", -1}, true, buy, "Invalid limit price"},
      {"live accepted", Live, {"PF_XBTUSD", "buy", 0.5, "market", nullptr}, true, buy, ""},
      {"tiny live qty shown plainly",
       Live,
       {"PF_XBTUSD", "sell", 0.0000001, "market", nullptr},
       true,
       "Place a LIVE sell order: 0.0000001 PF_XBTUSD, on Kraken Futures. Real money and leverage.",
       ""},
      {"no record asks, then fails",
       None,
       {"PF_XBTUSD", "buy", 0.5, "market", nullptr},
       true,
       buy,
       "No Kraken account connected."},
      {"demo asks nothing", Demo, {"PF_XBTUSD", "buy", 0.5, "market", nullptr}, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the pair is stored. The None row also depends on it: the rows before it
    // connected a live pair, and that pair must be gone for "No Kraken account connected." to
    // appear.
    k::testing::reset_cache();
    if (c.rec != None) use_test_pair(c.rec == Demo);
    // The shell and the fake live through the whole table, so each row is judged by how much the
    // counts grow and not by their totals.
    const auto asked_before = shell.asked().size();
    const auto sent_before = calls_to("sendorder").size();
    shell.answer = [&](const ScriptShell::Asked&) { return c.answer; };
    auto r = command("kraken_place_order", c.args);
    // Folds success into an empty string, so one comparison covers both outcomes and a failure
    // prints the message.
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.want);
    auto asked = shell.asked();
    if (c.dialog.empty()) {
      EXPECT_EQ(asked.size(), asked_before);
    } else {
      // Exactly one dialog per order. This check also guards the back() calls that follow.
      ASSERT_EQ(asked.size(), asked_before + 1);
      EXPECT_EQ(asked.back().title, "Confirm live order");
      EXPECT_EQ(asked.back().message, c.dialog);
    }
    // A row that wants an error must leave the count as it was; a row that wants success must add
    // exactly one order.
    EXPECT_EQ(calls_to("sendorder").size(), sent_before + (c.want.empty() ? 1 : 0));
    if (c.want.empty()) EXPECT_EQ(calls_to("sendorder").back().env, c.rec == Demo ? "demo" : "live");
  }
}

// Kraken can answer "success" for the request and still refuse the order inside it, so the inner
// status decides. Three outcomes are kept apart: an accepted status, a refusal that names the
// status, and an answer without a status, after which the order may exist.
TEST_F(KrakenTest, RefusedOrdersAndCancelsAreErrors) {
  use_test_pair(true);
  struct Case {
    const char* answer;
    std::string want;
  };
  const Case orders[] = {
      {R"({"result":"success","sendStatus":{"order_id":"x","status":"placed"}})", ""},
      {R"({"result":"success","sendStatus":{"order_id":"x","status":"partiallyFilled"}})", ""},
      {R"({"result":"success","sendStatus":{"order_id":"x","status":"filled"}})", ""},
      // Without its status the answer says nothing of the order, which may exist.
      {R"({"result":"success","sendStatus":{"order_id":"x"}})",
       "order state unknown -- check your Kraken orders before retrying (Kraken answered without the order's status)"},
      {R"({"result":"success"})",
       "order state unknown -- check your Kraken orders before retrying (Kraken answered without the order's status)"},
      {R"({"result":"success","sendStatus":{"status":"invalidSize"}})", "Kraken refused the order: invalidSize"},
      {R"({"result":"success","sendStatus":{"status":"marketSuspended"}})",
       "Kraken refused the order: marketSuspended"},
  };
  for (const auto& c : orders) {
    SCOPED_TRACE(c.answer);
    // A new fake for each row keeps one canned answer from reaching the next; the demo endpoint
    // has to follow it, since each fake has its own address.
    fakes::KrakenFake f;
    net::endpoints().set(k::endpoints::kFuturesDemo, f.demo_url());
    f.answer("sendorder", fakes::Resp::text(c.answer));
    auto r = command("kraken_place_order", {"PF_XBTUSD", "buy", 1.0, "market", nullptr});
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.want);
    // The status handed back is the one Kraken sent: a partiallyFilled answer must not be reported
    // as plain "placed".
    if (r.ok()) EXPECT_EQ((*r)["status"], Json::parse(c.answer).value("/sendStatus/status"_json_pointer, "placed"));
  }
  // For a cancel only "cancelled" is a success. "filled" is an error here although it is a good
  // status for an order, since there was nothing left to cancel. A status that is not text, such
  // as 3, is treated like a missing one.
  const Case cancels[] = {
      {R"({"result":"success","cancelStatus":{"status":"cancelled"}})", ""},
      {R"({"result":"success","cancelStatus":{"status":"notFound"}})", "cancel failed: notFound"},
      {R"({"result":"success","cancelStatus":{"status":"filled"}})", "cancel failed: filled"},
      {R"({"result":"success","cancelStatus":{}})", "cancel failed: no status"},
      {R"({"result":"success"})", "cancel failed: no status"},
      {R"({"result":"success","cancelStatus":{"status":3}})", "cancel failed: no status"},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.answer);
    fakes::KrakenFake f;
    net::endpoints().set(k::endpoints::kFuturesDemo, f.demo_url());
    f.answer("cancelorder", fakes::Resp::text(c.answer));
    auto r = command("kraken_cancel_order", {"ord-1"});
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.want);
  }
  // The canned fake: a refusal and an unknown order.
  net::endpoints().set(k::endpoints::kFuturesDemo, fake.demo_url());
  // The endpoint had to go back to the fixture's fake first: the fakes of the loops above are
  // destroyed at the end of each turn, and their addresses with them.
  EXPECT_EQ(command("kraken_place_order", {"PF_REFUSE", "buy", 1.0, "market", nullptr}).message(),
            "Kraken refused the order: insufficientAvailableFunds");
  EXPECT_EQ(command("kraken_cancel_order", {"gone"}).message(), "cancel failed: notFound");
  EXPECT_EQ(calls_to("cancelorder").back().body, "order_id=gone");
}

// The order must go out with the account the user confirmed. If the command read the record again
// after the dialog, it would find the demo pair stored meanwhile and send the order to the other
// host under another key.
TEST_F(KrakenTest, RecordReadOnceEvenWhenChangedDuringTheDialog) {
  use_test_pair(false);
  // While the live dialog is open, another connect switches to a demo pair.
  shell.answer = [](const ScriptShell::Asked&) {
    (void)k::store("someone-else", "AAAA", true);
    // Confirms only after the other pair has been stored, so the switch is complete by the time
    // the command goes on.
    return true;
  };
  auto r = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "market", nullptr});
  ASSERT_TRUE(r.ok()) << r.message();
  auto sent = calls_to("sendorder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].env, "live");  // the host of the record that was confirmed
  EXPECT_TRUE(sent[0].auth_ok);    // signed with that record's pair
  EXPECT_EQ(sent[0].headers[1].first.empty(), false);

  // Closing too: the positions and the order both use the record read first.
  use_test_pair(false);
  // The callback from above is still in place, so this dialog swaps in the demo pair as well. That
  // is why the live pair had to be stored again before this call.
  auto closed = command("kraken_close_position", {"PF_XBTUSD"});
  ASSERT_TRUE(closed.ok()) << closed.message();
  auto calls = fake.calls();
  // The three are the order placed above, the read of the positions and the closing order. The
  // read has to be directly before the order, which the index below relies on.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].path, "/derivatives/api/v3/openpositions");
  EXPECT_EQ(calls.back().env, "live");
  EXPECT_TRUE(calls.back().auth_ok);
}

// A timeout after sending proves nothing about the order, so the command must report an unknown
// state and must not try again: a second send could open a second position.
TEST_F(KrakenTest, LostAnswerIsNeverResent) {
  use_test_pair(true);
  // The limit of 1 second is well below the fake's delay of 2.5 seconds, so the command gives up
  // while its order is already with the fake.
  k::testing::set_timeout(std::chrono::seconds(1));
  fake.sendorder_delay(std::chrono::milliseconds(2500));
  auto r = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "limit", 65000.5});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("order state unknown -- check your Kraken orders before retrying ("))
      << r.message();
  EXPECT_TRUE(r.message().ends_with(")"));
  // The fake answers late; still exactly one order reached it. A resend would show in this
  // window; a slow machine only makes it look at less.
  ASSERT_TRUE(testutil::eventually([&] { return !calls_to("sendorder").empty(); }));
  // The command has given up after about 1 second, and 1.8 more make 2.8, past the 2.5 seconds at
  // which the fake answers. The late answer thus falls inside the window that is watched.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(calls_to("sendorder").size(), 1u);
}

// A 5xx says nothing of whether Kraken took the order, whatever its body: even an error in
// Kraken's own shape leaves the fate open, for an order and for a close alike.
TEST_F(KrakenTest, AnyServerErrorLeavesTheOrderOpen) {
  use_test_pair(true);
  const std::string unknown = "order state unknown -- check your Kraken orders before retrying (";
  // The text in parentheses is Kraken's error when the body has one, a general sentence when the
  // body has Kraken's shape without an error text, and the HTTP status when the body has another
  // shape.
  const std::pair<fakes::Resp, const char*> rows[] = {
      {fakes::Resp::json({{"message", "service unavailable"}}, 503), "Kraken returned 503 Service Unavailable.)"},
      {fakes::Resp::json({{"result", "error"}, {"error", "upstream timeout"}}, 504), "upstream timeout)"},
      {fakes::Resp::json({{"result", "error"}, {"error", "apiLimitExceeded"}}, 500), "apiLimitExceeded)"},
      {fakes::Resp::json({{"result", "error"}}, 502), "Kraken rejected the request.)"},
  };
  for (const auto& [reply, why] : rows) {
    SCOPED_TRACE(why);
    fakes::KrakenFake f;
    net::endpoints().set(k::endpoints::kFuturesDemo, f.demo_url());
    f.answer("sendorder", reply);
    auto placed = command("kraken_place_order", {"PF_XBTUSD", "buy", 1.0, "market", nullptr});
    EXPECT_EQ(placed.ok() ? std::string() : placed.message(), unknown + why);
    // The close first reads the positions, which this fake answers normally, so only its order
    // meets the server error.
    auto closed = command("kraken_close_position", {"PF_XBTUSD"});
    EXPECT_EQ(closed.ok() ? std::string() : closed.message(), unknown + why);
    std::size_t sent = 0;
    // The comparison adds 0 or 1 for each call. Two in the end means one order from the place and
    // one from the close, with neither sent again after the error.
    for (const auto& call : f.calls()) sent += call.path == "/derivatives/api/v3/sendorder";
    EXPECT_EQ(sent, 2u);
  }
  // A 4xx in Kraken's shape is its refusal.
  fakes::KrakenFake f;
  net::endpoints().set(k::endpoints::kFuturesDemo, f.demo_url());
  f.answer("sendorder", fakes::Resp::json({{"result", "error"}, {"error", "invalidArgument"}}, 400));
  // The bare error without the "order state unknown" prefix is the point: after a refusal the user
  // may safely be told that no order was taken.
  EXPECT_EQ(command("kraken_place_order", {"PF_XBTUSD", "buy", 1.0, "market", nullptr}).message(), "invalidArgument");
}

// A close is a market order for the opposite side and the full size, marked reduceOnly so that it
// cannot open a position the other way. The cases also cover how the position is found and when
// the user is asked.
TEST_F(KrakenTest, ClosingAPosition) {
  struct Case {
    const char* what;
    const char* positions;  // answer of openpositions
    std::string symbol;
    bool demo;
    bool answer;
    std::string dialog;
    std::string want;
    std::string body;  // the order sent, without its client id ("" for none)
  };
  // Without an answer of its own a row uses the fake's standing position, a short of 2 PF_XBTUSD,
  // hence buy 2. Of two entries for one symbol the first counts: long 1 gives sell 1, and the
  // short of 3 is left alone. An unknown symbol is an error, whereas a listed position of size 0
  // is a success that sends nothing, even on a live account without a dialog.
  const Case cases[] = {
      {"short demo", nullptr, "PF_XBTUSD", true, true, "", "",
       "orderType=mkt&symbol=PF_XBTUSD&side=buy&size=2&reduceOnly=true"},
      {"long", R"({"openPositions":[{"symbol":"PF_ETHUSD","side":"long","size":0.5}]})", "PF_ETHUSD", true, true, "",
       "", "orderType=mkt&symbol=PF_ETHUSD&side=sell&size=0.5&reduceOnly=true"},
      {"first of two",
       R"({"openPositions":[{"symbol":"A","side":"long","size":1},{"symbol":"A","side":"short","size":3}]})", "A", true,
       true, "", "", "orderType=mkt&symbol=A&side=sell&size=1&reduceOnly=true"},
      {"case matters", nullptr, "pf_xbtusd", true, true, "", "No open position in pf_xbtusd", ""},
      {"size 0 sends nothing, asks nothing", R"({"openPositions":[{"symbol":"Z","side":"long","size":0}]})", "Z", false,
       true, "", "", ""},
      {"live declined", nullptr, "PF_XBTUSD", false, false,
       "Close your LIVE PF_XBTUSD position at market: buy 2, on Kraken Futures. Real money and leverage.",
       "Live order cancelled", ""},
      {"live confirmed", nullptr, "PF_XBTUSD", false, true,
       "Close your LIVE PF_XBTUSD position at market: buy 2, on Kraken Futures. Real money and leverage.", "",
       "orderType=mkt&symbol=PF_XBTUSD&side=buy&size=2&reduceOnly=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own fake for both hosts, so its order numbers start again at "ord-1",
    // which the check of the id below needs.
    fakes::KrakenFake f;
    net::endpoints().set(k::endpoints::kFuturesLive, f.live_url());
    net::endpoints().set(k::endpoints::kFuturesDemo, f.demo_url());
    if (c.positions) f.answer("openpositions", fakes::Resp::text(c.positions));
    use_test_pair(c.demo);
    const auto asked_before = shell.asked().size();
    shell.answer = [&](const ScriptShell::Asked&) { return c.answer; };
    auto r = command("kraken_close_position", {c.symbol});
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.want);
    // The close answers its order (the first the fake made), or null when nothing was sent.
    if (r.ok() && c.body.empty()) {
      EXPECT_EQ(*r, Json(nullptr));
    } else if (r.ok()) {
      EXPECT_EQ((*r)["id"], "ord-1") << r->dump();
    }
    auto asked = shell.asked();
    // A demo account, an unknown symbol and a position of size 0 must add no dialog; the live rows
    // that reach an order add exactly one.
    EXPECT_EQ(asked.size(), asked_before + (c.dialog.empty() ? 0 : 1));
    if (!c.dialog.empty() && !asked.empty()) EXPECT_EQ(asked.back().message, c.dialog);
    std::vector<std::string> orders;
    for (const auto& call : f.calls())
      if (call.path == "/derivatives/api/v3/sendorder") orders.push_back(without_client_id(call.body));
    // An empty body means that no order may have been sent. Otherwise the whole list is compared,
    // so a second order would fail the row too.
    if (c.body.empty())
      EXPECT_TRUE(orders.empty());
    else
      EXPECT_EQ(orders, std::vector<std::string>{c.body});
  }
}

// The close answers the order_id Kraken gave its order; that one order is then read by its
// id: its status while "orders/status" lists it, else what its fills add up to.
TEST_F(KrakenTest, CloseAnswersItsOrderWhichIsReadByItsId) {
  use_test_pair(true);
  auto closed = command("kraken_close_position", {"PF_XBTUSD"});
  ASSERT_TRUE(closed.ok()) << closed.message();
  const std::string id = (*closed)["id"].get<std::string>();
  EXPECT_EQ(id, "ord-1");
  EXPECT_EQ((*closed)["status"], "placed");
  EXPECT_EQ((*closed)["side"], "buy");
  // The order's quantity is the positive size; the direction is carried by its side, while the
  // position itself was read as -2.0.
  EXPECT_EQ((*closed)["qty"], 2.0);
  struct Step {
    const char* what;
    const char* status;
    double filled;
    bool listed;
    const char* want_status;
  };
  // An order still listed reports Kraken's own status. One no longer listed reports "closed"
  // whether it was filled, part filled or cancelled, so only filled_qty tells these apart: 2, 1
  // and 0 in the steps here.
  for (Step s : {Step{"in the book", "ENTERED_BOOK", 0, true, "ENTERED_BOOK"},
                 Step{"part filled", "ENTERED_BOOK", 1, true, "ENTERED_BOOK"},
                 Step{"filled just now", "FULLY_EXECUTED", 2, true, "FULLY_EXECUTED"},
                 Step{"filled a while ago", "FULLY_EXECUTED", 2, false, "closed"},
                 Step{"cancelled after a part", "CANCELLED", 1, false, "closed"},
                 Step{"rejected", "REJECTED", 0, true, "REJECTED"},
                 Step{"cancelled unfilled a while ago", "CANCELLED", 0, false, "closed"}}) {
    SCOPED_TRACE(s.what);
    fake.order_fate(id, s.status, s.filled, s.listed);
    auto o = command("kraken_order", {id});
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ((*o)["id"], id);
    EXPECT_EQ((*o)["status"], s.want_status);
    EXPECT_EQ((*o)["filled_qty"], s.filled);
    // The last request shows the path taken. A listed order is settled by the status request
    // alone, so nothing may follow it; an unlisted one needs the fills as a second step.
    auto last = fake.calls().back();
    EXPECT_TRUE(last.auth_ok);
    if (s.listed) {
      EXPECT_EQ(last.path, "/derivatives/api/v3/orders/status");
      EXPECT_EQ(last.body, "orderIds=ord-1");
    } else {
      EXPECT_EQ(last.path, "/derivatives/api/v3/fills");
    }
  }
}

// Runs the reads and an order through the fake first, so that there are signed requests whose keys
// and signatures could have reached the log, and then searches the log for them.
TEST_F(KrakenTest, AccountPositionsOrdersAndAQuietLog) {
  use_test_pair(true);
  EXPECT_EQ(command("kraken_account")->dump(),
            R"({"currency":"USD","equity":10250.5,"available_margin":9000.25,"balance":10000.75,"pnl":249.75})");
  auto pos = command("kraken_positions");
  ASSERT_TRUE(pos.ok()) << pos.message();
  EXPECT_EQ((*pos)[0]["qty"], -2.0);
  auto orders = command("kraken_orders");
  ASSERT_TRUE(orders.ok());
  EXPECT_EQ((*orders)[0]["qty"], 4.0);
  ASSERT_TRUE(command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "limit", 65000.5}).ok());
  // Reads the account once more with a different secret under the same key, so the log also covers
  // a request signed with another pair. The outcome does not matter here, only what was logged.
  use(KrakenFake::kKey, "AB==", true);
  (void)command("kraken_account");
  // Every line the program logged, debug included: no key, no secret, no signature.
  std::vector<std::string> secrets = {KrakenFake::kKey, KrakenFake::kSecret, "AAECAwQFBgcICQoL"};
  for (const auto& c : fake.calls())
    for (const auto& [n, v] : c.headers)
      if (n == "Authent") secrets.push_back(v);
  auto lines = log_lines();
  // Without any lines the search below would pass without having looked at anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines)
    for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
}

}  // namespace

namespace {

using namespace lode;
using namespace krakentest;
namespace k = lode::kraken;

// Only "nothing held" (or a refusal before sending) says a close sent nothing. A sendorder
// answer without its status, or a close taken without its order id, leaves the fate open;
// an order-status answer without its list is an error, never "no longer listed".
TEST_F(KrakenTest, AnAnswerWithoutTheOrderIsNoOrder) {
  use_test_pair(true);
  const std::string unknown = "order state unknown -- check your Kraken orders before retrying (";
  // The bodies miss the status at different depths, down to an answer that is not even an object.
  // An order_id alone is not enough: without a status the order counts as neither accepted nor
  // refused.
  for (const char* body : {R"({"result":"success"})", R"({"result":"success","sendStatus":{}})",
                           R"({"result":"success","sendStatus":{"order_id":"ord-7"}})", "[]"}) {
    SCOPED_TRACE(body);
    fake.answer("sendorder", fakes::Resp::text(body));
    EXPECT_EQ(command("kraken_close_position", {"PF_XBTUSD"}).message(),
              unknown + "Kraken answered without the order's status)");
    EXPECT_EQ(command("kraken_place_order", {"PF_XBTUSD", "buy", 1.0, "market", nullptr}).message(),
              unknown + "Kraken answered without the order's status)");
  }
  // Here the status is good but the id is missing. The close still reports an unknown state,
  // because its caller follows the order by that id and would have nothing to ask for.
  fake.answer("sendorder", fakes::Resp::text(R"({"result":"success","sendStatus":{"status":"placed"}})"));
  EXPECT_EQ(command("kraken_close_position", {"PF_XBTUSD"}).message(),
            unknown + "Kraken answered the close without its order id)");
  // Kraken's own "nothing held" sends nothing and says so.
  fake.answer("openpositions",
              fakes::Resp::text(R"({"result":"success","openPositions":[{"symbol":"Z","side":"long","size":0}]})"));
  EXPECT_EQ(command("kraken_close_position", {"Z"})->dump(), "null");

  // Taken before the bad answers, so that the count at the end shows that none of them led on to
  // the fills. Falling through would report an order as closed merely because the answer could not
  // be read.
  const auto fills_before = calls_to("fills").size();
  for (const char* body : {R"({"result":"success"})", R"({"result":"success","orders":{}})", "{}"}) {
    SCOPED_TRACE(body);
    fake.answer("orders/status", fakes::Resp::text(body));
    EXPECT_EQ(command("kraken_order", {"ord-1"}).message(), "Kraken order status answer without an orders list");
  }
  EXPECT_EQ(calls_to("fills").size(), fills_before);
}

// A read that follows an order (its status, the fills of one no longer listed) rides the
// order lane: beside reads that fill every place of the server's read queue, it reaches
// Kraken at once.
TEST_F(KrakenTest, AnOrdersReadsGoOutBesideHeldReads) {
  use_test_pair(true);
  auto closed = command("kraken_close_position", {"PF_XBTUSD"});
  ASSERT_TRUE(closed.ok()) << closed.message();
  const std::string id = (*closed)["id"].get<std::string>();
  // Filled but no longer listed, so the command below needs both reads, the status and then the
  // fills, and the test covers the two of them.
  fake.order_fate(id, "FULLY_EXECUTED", 2, false);
  // The held reads outlast the order's reads, which have a short limit, so that one queued
  // behind them fails instead of waiting.
  k::testing::set_timeout(std::chrono::seconds(600));
  // The answer is held back for a day, far beyond the limit of 600 seconds set above, so no held
  // read ends by itself while the test runs.
  fake.answer("accounts", fakes::Resp::text(R"({"result":"success","accounts":{}})").after(std::chrono::hours(24)));
  // At least four more reads than there are places, so that some are still queued when the order
  // is read. With 8 places this gives 32 reads, with 40 it gives 44.
  const std::size_t held = std::max<std::size_t>(32, net::testing::read_places_per_server() + 4);
  // Every held read is called off and awaited before the test ends: one still queued (or
  // still reading its key) would otherwise go out later, to the next test's fake.
  std::vector<rt::TaskHandle> reads;
  // Shared with each task by value, so the counter stays alive for a task that is still around
  // when this scope is left.
  auto ended = std::make_shared<std::atomic<std::size_t>>(0);
  // Does its work in the destructor so that it also runs when an ASSERT leaves the test early. It
  // must be declared after the list it refers to: locals are destroyed in reverse order, so the
  // list is still there while the tasks are called off.
  struct Drain {
    std::vector<rt::TaskHandle>& reads;
    ~Drain() {
      for (const auto& r : reads) r.abort();
      EXPECT_TRUE(testutil::eventually([&] {
        return std::all_of(reads.begin(), reads.end(), [](const rt::TaskHandle& r) { return r.finished(); });
      }));
    }
  } drain{reads};
  rt::start();
  // Only the first reads, one per place, are awaited at the fake. A later one stays queued behind
  // them and would not arrive, so waiting for it would fail the test.
  const std::size_t places = net::testing::read_places_per_server();
  for (std::size_t i = 0; i < held; ++i) {
    reads.push_back(rt::spawn([ended]() -> rt::awaitable<void> {
      auto a = co_await k::account();
      (void)a;
      ++*ended;
    }));
    // One at a time while a place is free, each at Kraken before the next is signed: none is
    // refused for its nonce and signed again later, past the order's own reads.
    if (i < places) ASSERT_TRUE(testutil::eventually([&] { return calls_to("accounts").size() > i; })) << i;
  }
  k::testing::set_timeout(std::chrono::seconds(5));
  auto o = command("kraken_order", {id});
  ASSERT_TRUE(o.ok()) << o.message();
  EXPECT_EQ((*o)["status"], "closed");
  EXPECT_EQ((*o)["filled_qty"], 2.0);
  // Exactly one request for the fills shows that the order's second read got through as well, and
  // that it was not repeated.
  EXPECT_EQ(calls_to("fills").size(), 1u);
  EXPECT_EQ(ended->load(), 0u);  // all still held
}

}  // namespace

namespace {

using namespace lode;
using namespace krakentest;
using fakes::KrakenFake;
namespace k = lode::kraken;

// A close whose answer is lost (the connection dropped after Kraken took it) or names no
// order still carries the client order id the interface gave it: the order is found by that
// id while Kraken lists it, then by the fills that carry it; an id Kraken has neither listed
// nor filled is no order yet.
TEST_F(KrakenTest, ALostCloseIsFoundByItsClientOrderId) {
  use_test_pair(true);
  const std::string unknown = "order state unknown -- check your Kraken orders before retrying (";
  // Two ways of losing the answer: the connection breaks, or an answer arrives that does not name
  // the order. In both the fake has taken the order, which the look-up below has to show.
  for (auto lost : {KrakenFake::Lost::Dropped, KrakenFake::Lost::Nameless}) {
    // The given id need not look like a generated one: 32 hex digits are accepted, and so is a
    // short text with a hyphen. It is sent as it stands.
    const std::string cid = lost == KrakenFake::Lost::Dropped ? "0123456789abcdef0123456789abcdef" : "close-2";
    SCOPED_TRACE(cid);
    fake.lose_sendorder_answers(lost);
    auto closed = command("kraken_close_position", {"PF_XBTUSD", cid});
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(closed.message().starts_with(unknown)) << closed.message();
    // Ends the loss before the look-up, so that only the close itself was affected.
    fake.lose_sendorder_answers(KrakenFake::Lost::None);
    auto sent = calls_to("sendorder");
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.back().body.ends_with("&cliOrdId=" + cid)) << sent.back().body;
    // The fake goes on counting across both turns, and it counts an order whose answer was lost.
    // The first turn therefore made "ord-1" and the second "ord-2".
    const std::string id = lost == KrakenFake::Lost::Dropped ? "ord-1" : "ord-2";

    auto found = command("kraken_find_order", {cid});
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_EQ((*found)["id"], id);
    EXPECT_EQ((*found)["status"], "ENTERED_BOOK");
    // The look-up asks with "cliOrdIds", unlike kraken_order, which sends "orderIds"; mixing them
    // up would ask for an order id that Kraken never gave.
    EXPECT_EQ(calls_to("orders/status").back().body, "cliOrdIds=" + cid);
    // Filled and no longer listed: its fills name it.
    fake.order_fate(id, "FULLY_EXECUTED", 2, false);
    found = command("kraken_find_order", {cid});
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_EQ((*found)["id"], id);
    EXPECT_EQ((*found)["status"], "closed");
    EXPECT_EQ((*found)["filled_qty"], 2.0);
  }
  // Neither listed nor filled: no order (yet).
  auto none = command("kraken_find_order", {"never-sent"});
  // Not finding the order is a success with null and not an error, so a caller can tell "nothing
  // there yet" from a look-up that failed and keep asking.
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_EQ(none->dump(), "null");
  // An id that could not have gone to Kraken is refused before anything is sent.
  const auto before = fake.call_count();
  // Empty, a space, and "&" with "=", which are separators in a form body. Both commands have to
  // apply the same rule, since the id given to a close is the one looked up later.
  for (const char* bad : {"", "a b", "x&cliOrdIds=y"}) {
    EXPECT_EQ(command("kraken_find_order", {bad}).message(), "Invalid client order id") << bad;
    EXPECT_EQ(command("kraken_close_position", {"PF_XBTUSD", bad}).message(), "Invalid client order id") << bad;
  }
  // Counts requests of any kind, so a refused close must not even have read the positions.
  EXPECT_EQ(fake.call_count(), before);
}

// An answer not in Kraken's shape is an error, never "no such order".
TEST_F(KrakenTest, ALookUpByClientOrderIdReadsKrakensShapeStrictly) {
  use_test_pair(true);
  struct Case {
    const char* endpoint;
    const char* body;
    const char* error;
  };
  // Each body breaks one rule: the list must be there, an order needs its id and its status, a
  // fill needs its order and a size that is a number and not text. Fills that give o1 and o2 for
  // the same client order id are refused, since adding them up would mix two orders.
  const Case cases[] = {
      {"orders/status", R"({"result":"success"})", "Kraken order status answer without an orders list"},
      {"orders/status", R"({"result":"success","orders":[{"order":{"cliOrdId":"c1"},"status":"ENTERED_BOOK"}]})",
       "Kraken order status answer without the order's id or status"},
      {"orders/status", R"({"result":"success","orders":[{"order":{"cliOrdId":"c1","orderId":"o1"}}]})",
       "Kraken order status answer without the order's id or status"},
      {"fills", R"({"result":"success"})", "Kraken fills answer without a fills list"},
      {"fills", R"({"result":"success","fills":[{"cliOrdId":"c1","size":1}]})",
       "Kraken fills answer without the fill's order or size"},
      {"fills", R"({"result":"success","fills":[{"cliOrdId":"c1","order_id":"o1","size":"1"}]})",
       "Kraken fills answer without the fill's order or size"},
      {"fills",
       R"({"result":"success","fills":[{"cliOrdId":"c1","order_id":"o1","size":1},{"cliOrdId":"c1","order_id":"o2","size":1}]})",
       "Kraken fills name two orders for one client order id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // For a "fills" row the order list is valid but empty, so the look-up finds nothing listed and
    // moves on to the fills. For the other rows the bad body is served here and must end the
    // look-up; if it went on, the fills error would appear instead of the expected one.
    fake.answer("orders/status",
                fakes::Resp::text(std::string(c.endpoint) == "fills" ? R"({"result":"success","orders":[]})" : c.body));
    fake.answer("fills", fakes::Resp::text(c.body));
    EXPECT_EQ(command("kraken_find_order", {"c1"}).message(), c.error);
  }
}

}  // namespace
