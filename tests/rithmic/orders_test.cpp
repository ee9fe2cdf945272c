// Order entry without the session: argument checks, labels, the requests sent, the reading
// of order replies, and the account and route rules.
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "rithmic/orders.hpp"

namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;
using nlohmann::json;

namespace {

// Shared by the request tests below: the builders put its account, FCM and IB ids into the
// messages, so the expected JSON repeats these values. The tests pass the route as its own
// argument, and the discovery test builds a separate context.
const rithmic::OrderCtx kCtx{"DEMO-FCM", "DEMO-IB", "DEMO1", {{"CME", "DEMO-ROUTE"}}, 60};

// Turns the encoded bytes back into a message of type M and then into JSON, so a test can compare
// a whole request at once. Fields that were never set are left out of the JSON, so an equality
// check also catches a field sent by mistake, and contains() tells unset from set.
template <class M>
json fields(const std::string& bytes) {
  auto m = rti::decode<M>(bytes);
  EXPECT_TRUE(m.ok()) << m.message();
  google::protobuf::util::JsonPrintOptions o;
  // Without this the printer would turn names into lowerCamelCase, and lookups such as "user_tag"
  // or "price_type" would find nothing.
  o.preserve_proto_field_names = true;
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(*m, &out, o).ok());
  // Parsed rather than compared as text, so key order and number spelling don't matter: 4990 and
  // 4990.0 are equal.
  return json::parse(out);
}

// Maps success to empty text, so one table column can hold both outcomes: "" means the arguments
// must be accepted, anything else is the exact refusal.
std::string message_of(const lode::Status& s) { return s.ok() ? "" : s.message(); }

// The wording and the order of the checks are both fixed here. Rows with two faults show which is
// reported: "short" with quantity 0 gives the side message, and quantity 0 with type "Market"
// gives the quantity message, so side comes before quantity and quantity before type.
TEST(RithmicOrderChecks, FirstFailureInOrder) {
  using P = rithmic::PlaceArgs;
  // Rows that stop after the price leave the tag at its default. Sides and types must match in
  // exact lower case. Infinity gets its own message instead of the whole-contracts one, and a
  // stop's bad trigger is reported with the limit price wording. A tag may hold letters, digits
  // and "-", ":", "." and "_", but a space or a length of 65 is refused.
  struct Case {
    P args;
    const char* error;
  } places[] = {
      {{"ES.v.0", "Buy", 1, "market", std::nullopt}, "invalid side"},
      {{"ES.v.0", "SELL", 1, "market", std::nullopt}, "invalid side"},
      {{"ES.v.0", "short", 0, "market", std::nullopt}, "invalid side"},
      {{"ES.v.0", "", 1, "Market", std::nullopt}, "invalid side"},
      {{"ES.v.0", "buy", 0, "Market", std::nullopt}, "quantity must be positive"},
      {{"ES.v.0", "buy", -3, "market", std::nullopt}, "quantity must be positive"},
      {{"ESZ6", "buy", 1.5, "market", std::nullopt}, "Futures trade in whole contracts: 1.5 ESZ6 cannot be sent."},
      {{"ES.v.0", "sell", 0.5, "limit", 5000.0}, "Futures trade in whole contracts: 0.5 ES.v.0 cannot be sent."},
      {{"ES.v.0", "buy", std::numeric_limits<double>::infinity(), "market", std::nullopt}, "invalid quantity"},
      {{"ES.v.0", "buy", 1, "Market", std::nullopt}, "unknown order type 'Market'"},
      {{"ES.v.0", "buy", 1, "stop_limit", 5000.0}, "unknown order type 'stop_limit'"},
      {{"ES.v.0", "buy", 1, "limit", std::nullopt}, "limit order without a price"},
      {{"ES.v.0", "buy", 1, "stop", std::nullopt}, "stop order without a trigger price"},
      {{"ES.v.0", "buy", 1, "limit", 0.0}, "invalid limit price"},
      {{"ES.v.0", "sell", 1, "limit", -5.0}, "invalid limit price"},
      {{"ES.v.0", "sell", 1, "stop", std::numeric_limits<double>::quiet_NaN()}, "invalid limit price"},
      {{"ES.v.0", "buy", 2, "market", 0.0}, ""},  // a market order's price is not looked at
      {{"ES.v.0", "sell", 1, "limit", 5000.25}, ""},
      {{"ES.v.0", "sell", 1, "stop", 4990.0}, ""},
      // The shared bounds of every broker's orders.
      {{"ES.v.0", "buy", 1000000001, "market", std::nullopt},
       "Quantity 1000000001 is more than the largest order quantity, 1,000,000,000."},
      {{"ES.v.0", "buy", 1, "limit", 2e9}, "Price 2000000000 is more than the largest order price, 1,000,000,000."},
      {{"ES.v.0", "buy", 1, "market", 2e9}, ""},  // not sent with a market order
      {{"ES.v.0", "sell", 1, "market", std::nullopt, "lodestone-flatten:m3k2-9f.a_1"}, ""},
      {{"ES.v.0", "sell", 1, "market", std::nullopt, "press 1"}, "invalid order tag"},
      {{"ES.v.0", "sell", 1, "market", std::nullopt, std::string(65, 'a')}, "invalid order tag"},
  };
  // message_of returns std::string, so this compares contents and not pointers. The side and type
  // are printed because the table rows have no names.
  for (const auto& c : places)
    EXPECT_EQ(message_of(rithmic::check_place(c.args)), c.error) << c.args.side << "/" << c.args.order_type;

  using B = rithmic::BracketArgs;
  // Either leg may be missing, but not both. A leg given as 0.0 still counts as given, so it is
  // refused as a bad price rather than treated as absent. The upper price bound applies to the
  // stop leg too.
  struct BCase {
    B args;
    const char* error;
  } brackets[] = {
      {{"ES.v.0", "Sell", 1, 5010.0, 4990.0}, "invalid side"},
      {{"ES.v.0", "sell", 0, 5010.0, 4990.0}, "quantity must be positive"},
      {{"ESZ6", "sell", 2.25, 5010.0, 4990.0}, "Futures trade in whole contracts: 2.25 ESZ6 cannot be sent."},
      {{"ES.v.0", "sell", 1, std::nullopt, std::nullopt}, "a bracket needs a target, a stop, or both"},
      {{"ES.v.0", "sell", 1, std::nullopt, 0.0}, "invalid bracket price"},
      {{"ES.v.0", "sell", 1, -1.0, 4990.0}, "invalid bracket price"},
      {{"ES.v.0", "sell", 1, std::nullopt, 4990.0}, ""},
      {{"ES.v.0", "sell", 1, 5010.0, 1e10}, "Price 10000000000 is more than the largest order price, 1,000,000,000."},
      {{"ES.v.0", "sell", 1, 5010.0, 4990.0, "p\n1"}, "invalid order tag"},
  };
  for (const auto& c : brackets) EXPECT_EQ(message_of(rithmic::check_bracket(c.args)), c.error);

  using M = rithmic::ModifyArgs;
  // The first row has both an empty id and quantity 0, and the id is reported. The order type is
  // optional here: leaving it out passes, while a given one must match exactly, so "Stop" is
  // refused and "stop" accepted.
  struct MCase {
    M args;
    const char* error;
  } modifies[] = {
      {{"", "ES.v.0", 0, 5000.0, std::nullopt}, "modify needs the order's basket id"},
      {{"1001", "ES.v.0", 0, 5000.0, std::nullopt}, "quantity must be positive"},
      {{"1001", "ESZ6", 1.5, 5000.0, std::nullopt}, "Futures trade in whole contracts: 1.5 ESZ6 cannot be sent."},
      {{"1001", "ES.v.0", 1, 0.0, std::nullopt}, "invalid limit price"},
      {{"1001", "ES.v.0", 1, 5000.0, "Stop"}, "unknown order type 'Stop'"},
      {{"1001", "ES.v.0", 1, 5000.0, "stop"}, ""},
      {{"1001", "ES.v.0", 1, 1e12, std::nullopt},
       "Price 1000000000000 is more than the largest order price, 1,000,000,000."},
      {{" ", "ES.v.0", 1, 5000.0, std::nullopt}, ""},  // blanks are not trimmed
  };
  for (const auto& c : modifies) EXPECT_EQ(message_of(rithmic::check_modify(c.args)), c.error);
  // Cancel takes only the basket id and refuses an empty one, with its own wording.
  EXPECT_EQ(message_of(rithmic::check_cancel("")), "cancel needs the order's basket id");
  EXPECT_EQ(message_of(rithmic::check_cancel("1001")), "");
}

// Labels show the contract passed as the second argument, not the symbol in the arguments:
// "ES.v.0" goes in and "ESZ5" comes out.
TEST(RithmicOrderLabels, AsWritten) {
  EXPECT_EQ(rithmic::place_label({"ES.v.0", "buy", 2, "market", std::nullopt}, "ESZ5"), "buy 2 ESZ5 (market)");
  // Bracket legs keep a decimal even when whole, so 4990.0 reads Some(4990.0), and a missing leg
  // reads None.
  EXPECT_EQ(rithmic::bracket_label({"ES.v.0", "sell", 1, 5012.25, 4990.0}, "ESZ5"),
            "bracket sell 1 ESZ5 (tp Some(5012.25) / sl Some(4990.0))");
  EXPECT_EQ(rithmic::bracket_label({"ES.v.0", "buy", 3, std::nullopt, 4990.5}, "ESZ5"),
            "bracket buy 3 ESZ5 (tp None / sl Some(4990.5))");
  // Unlike the bracket legs, a whole price here loses its decimals: 5000.0 is written 5000, while
  // 5000.25 stays as it is.
  EXPECT_EQ(rithmic::modify_label({"1001", "ES.v.0", 2, 5000.0, std::nullopt}, "ESZ5"), "modify 1001 to 2 ESZ5 @ 5000");
  EXPECT_EQ(rithmic::modify_label({"1001", "ES.v.0", 2, 5000.25, std::nullopt}, "ESZ5"),
            "modify 1001 to 2 ESZ5 @ 5000.25");
  EXPECT_EQ(rithmic::modify_label({"7", "ES.v.0", 1, 0.1, std::nullopt}, "ESZ5"), "modify 7 to 1 ESZ5 @ 0.1");
  EXPECT_EQ(rithmic::cancel_label("1001"), "cancel 1001");
}

TEST(RithmicOrderMessages, ValuesSent) {
  // The price 5001.0 given with this market order must not appear in the message. With no caller's
  // tag, the request's own id "t1" fills both user_msg and user_tag.
  auto market = fields<rti::RequestNewOrder>(
      rithmic::new_order_request(kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "buy", 2, "market", 5001.0}, "t1"));
  EXPECT_EQ(market, json::parse(R"({"symbol":"ESZ5","exchange":"CME","transaction_type":1,"quantity":2,
      "duration":1,"price_type":2,"trade_route":"DEMO-ROUTE","user_msg":["t1"],"account_id":"DEMO1",
      "fcm_id":"DEMO-FCM","ib_id":"DEMO-IB","user_tag":"t1","template_id":312,"manual_or_auto":1})"));
  // The caller's tag, which the plant echoes on every notification of the order.
  auto tagged = fields<rti::RequestNewOrder>(rithmic::new_order_request(
      kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "sell", 2, "market", std::nullopt, "flatten-p1"}, "t8"));
  EXPECT_EQ(tagged["user_tag"], "flatten-p1");
  // The caller's tag replaces only user_tag; user_msg still carries the request id.
  EXPECT_EQ(tagged["user_msg"], json::array({"t8"}));
  // Limit and stop orders go out with duration 2, where the market order above has 1.
  auto limit = fields<rti::RequestNewOrder>(
      rithmic::new_order_request(kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "sell", 1, "limit", 5000.25}, "t2"));
  EXPECT_EQ(limit["price"], 5000.25);
  EXPECT_EQ(limit["transaction_type"], 2);
  EXPECT_EQ(limit["price_type"], 1);
  EXPECT_EQ(limit["duration"], 2);
  EXPECT_FALSE(limit.contains("trigger_price"));
  // The arguments have a single price field; for a stop it is sent as trigger_price, and price
  // stays unset.
  auto stop = fields<rti::RequestNewOrder>(
      rithmic::new_order_request(kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "sell", 1, "stop", 4990.0}, "t3"));
  EXPECT_EQ(stop["trigger_price"], 4990.0);
  EXPECT_FALSE(stop.contains("price"));
  EXPECT_EQ(stop["price_type"], 4);
  EXPECT_EQ(stop["duration"], 2);

  // With only a stop, each list has one entry, not an empty place for the missing target. Unlike a
  // single stop order, the leg carries its price in both price and trigger_price.
  auto one_leg = fields<rti::RequestOcoOrder>(
      rithmic::oco_request(kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "sell", 2, std::nullopt, 4990.0}, "t4"));
  EXPECT_EQ(one_leg["price_type"], json::array({4}));
  EXPECT_EQ(one_leg["price"], json::array({4990.0}));
  EXPECT_EQ(one_leg["trigger_price"], json::array({4990.0}));
  // The lists run in parallel, target first and stop second: entry 0 is the limit leg at 5012.25
  // (price_type 1), entry 1 the stop at 4990.0 (price_type 4). Both legs have the side given in
  // the arguments, here sell, and only user_msg is sent once for the pair.
  auto two_legs = fields<rti::RequestOcoOrder>(
      rithmic::oco_request(kCtx, "ESZ5", "DEMO-ROUTE", {"ES.v.0", "sell", 2, 5012.25, 4990.0}, "t5"));
  EXPECT_EQ(two_legs, json::parse(R"({"symbol":["ESZ5","ESZ5"],"exchange":["CME","CME"],"price":[5012.25,4990.0],
      "transaction_type":[2,2],"quantity":[2,2],"duration":[1,1],"price_type":[1,4],
      "trade_route":["DEMO-ROUTE","DEMO-ROUTE"],"user_msg":["t5"],"trigger_price":[5012.25,4990.0],
      "account_id":"DEMO1","fcm_id":"DEMO-FCM","ib_id":"DEMO-IB","user_tag":["t5","t5"],"template_id":328,
      "manual_or_auto":[1,1]})"));

  // With no order type given, a modify is sent as a limit, price_type 1.
  auto as_limit =
      fields<rti::RequestModifyOrder>(rithmic::modify_request(kCtx, "ESZ5", {"1001", "ES.v.0", 3, 5001.5}, "t6"));
  EXPECT_EQ(as_limit, json::parse(R"({"symbol":"ESZ5","exchange":"CME","basket_id":"1001","price":5001.5,
      "quantity":3,"price_type":1,"user_msg":["t6"],"account_id":"DEMO1","fcm_id":"DEMO-FCM","ib_id":"DEMO-IB",
      "template_id":314,"manual_or_auto":1})"));
  // As with a new stop order, the new price moves to trigger_price and price is left out.
  auto as_stop = fields<rti::RequestModifyOrder>(
      rithmic::modify_request(kCtx, "ESZ5", {"1001", "ES.v.0", 3, 4989.75, "stop"}, "t7"));
  EXPECT_EQ(as_stop["trigger_price"], 4989.75);
  EXPECT_FALSE(as_stop.contains("price"));
  EXPECT_EQ(as_stop["price_type"], 4);

  // Empty ids are still set on the message, so they show up as "" instead of being left out.
  EXPECT_EQ(fields<rti::RequestAccountList>(rithmic::account_list_request("", "")),
            json::parse(R"({"fcm_id":"","ib_id":"","user_type":3,"template_id":302})"));
  EXPECT_EQ(fields<rti::RequestSubscribeForOrderUpdates>(rithmic::subscribe_orders_request(kCtx)),
            json::parse(R"({"account_id":"DEMO1","fcm_id":"DEMO-FCM","ib_id":"DEMO-IB","template_id":308})"));

  // The basket id and the account identify the order; no symbol, exchange or quantity is sent.
  auto cancel = fields<rti::RequestCancelOrder>(rithmic::cancel_request(kCtx, "1001", "t8"));
  EXPECT_EQ(cancel, json::parse(R"({"basket_id":"1001","user_msg":["t8"],"account_id":"DEMO1",
      "fcm_id":"DEMO-FCM","ib_id":"DEMO-IB","template_id":316,"manual_or_auto":1})"));
}

// One request can bring several replies. read_order_reply is called once for each, adds basket ids
// to a list the caller keeps, and says whether the reply is intermediate, final or a refusal.
TEST(RithmicOrderReplies, CodesAndBasketIds) {
  using Kind = rithmic::ReplyStep::Kind;
  // Takes lists so that a code field can be left wholly empty, which is read differently from one
  // holding "0".
  auto reply = [](std::vector<std::string> rp, std::vector<std::string> rq, std::vector<std::string> ids) {
    rti::ResponseOcoOrder r;
    for (auto& c : rp) r.add_rp_code(c);
    for (auto& c : rq) r.add_rq_handler_rp_code(c);
    for (auto& i : ids) r.add_basket_id(i);
    return r;
  };
  // The text depends on the kind: a final reply gives the gathered ids joined by commas, a refusal
  // gives its codes joined by spaces, and an intermediate one gives nothing. Empty ids are
  // dropped, so "11", "" and then "12" give "11,12". Codes are compared as text, which is why "00"
  // is a refusal.
  struct Case {
    const char* name;
    std::vector<rti::ResponseOcoOrder> replies;
    Kind kind;
    const char* text;
  } cases[] = {
      {"final with two ids", {reply({"0"}, {}, {"a", "b"})}, Kind::Final, "a,b"},
      {"intermediate", {reply({}, {"0"}, {"1001"})}, Kind::Intermediate, ""},
      {"refused", {reply({"5", "bad price"}, {}, {})}, Kind::Rejected, "5 bad price"},
      {"00 is not 0", {reply({"00"}, {}, {"9"})}, Kind::Rejected, "00"},
      {"refused intermediate", {reply({}, {"3", "no"}, {})}, Kind::Rejected, "3 no"},
      {"no codes is an intermediate", {reply({}, {}, {"x"})}, Kind::Intermediate, ""},
      {"ids gathered", {reply({}, {"0"}, {"11", ""}), reply({"0"}, {}, {"12"})}, Kind::Final, "11,12"},
      {"final without ids", {reply({"0"}, {}, {"", ""})}, Kind::Final, ""},
  };
  for (const auto& c : cases) {
    // Fresh for each case but shared by its replies, so ids from an intermediate reply reach the
    // final text. Only the last step is checked.
    std::vector<std::string> ids;
    rithmic::ReplyStep step;
    for (const auto& r : c.replies) step = rithmic::read_order_reply(r, ids);
    EXPECT_EQ(step.kind, c.kind) << c.name;
    EXPECT_EQ(step.text, c.text) << c.name;
  }
}

TEST(RithmicOrderDiscovery, AccountAndRoutes) {
  rithmic::Discovery d;
  rti::ResponseLoginInfo info;  // neither id: both empty texts
  d.on_login_info(info);
  EXPECT_EQ(d.fcm_id, "");
  // An optional id lets the test tell a reply without the field from one where it is set to empty
  // text.
  auto account = [](std::optional<std::string> id) {
    rti::ResponseAccountList a;
    if (id) a.set_account_id(*id);
    return a;
  };
  // Replies with a missing or empty id are passed over, and the first real id is kept: DEMO2
  // arrives later and doesn't replace DEMO1.
  d.on_account(account(std::nullopt));
  d.on_account(account(""));
  d.on_account(account("DEMO1"));
  d.on_account(account("DEMO2"));
  EXPECT_EQ(d.account_id, "DEMO1");
  auto route = [](std::optional<std::string> ex, std::optional<std::string> tr, std::optional<std::string> status,
                  std::vector<std::string> rp = {}) {
    rti::ResponseTradeRoutes r;
    if (ex) r.set_exchange(*ex);
    if (tr) r.set_trade_route(*tr);
    if (status) r.set_status(*status);
    for (auto& c : rp) r.add_rp_code(c);
    return r;
  };
  d.on_route(route("CME", "R1", std::nullopt));
  d.on_route(route("CME", "R2", "DOWN"));         // not usable
  d.on_route(route("CBOT", "B1", "down"));        // only "DOWN" itself excludes
  d.on_route(route("CME", std::nullopt, "UP"));   // no route: ignored
  d.on_route(route("NYMEX", "N1", "UP", {"0"}));  // a route like any other
  // The "0" code on the NYMEX route did not end the list, because that reply still carried a
  // route.
  EXPECT_FALSE(d.routes_complete);
  d.on_route(route("CME", "R3", "UP"));  // the later wins
  // A reply with the "0" code and no route is what marks the list as complete.
  d.on_route(route(std::nullopt, std::nullopt, std::nullopt, {"0"}));
  EXPECT_TRUE(d.routes_complete);
  // Comparing the whole map also proves that the DOWN route and the reply without a route left no
  // entry behind.
  EXPECT_EQ(d.routes, (std::map<std::string, std::string>{{"CBOT", "B1"}, {"CME", "R3"}, {"NYMEX", "N1"}}));
  rithmic::OrderCtx ctx;
  ctx.routes = d.routes;
  EXPECT_EQ(rithmic::route_for(ctx, "CME"), "R3");
  // The exchange name must match in case, and an unknown one gives no value rather than some other
  // exchange's route.
  EXPECT_EQ(rithmic::route_for(ctx, "cme"), std::nullopt);
}

}  // namespace
