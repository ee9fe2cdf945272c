// Coinbase against the fake brokerage: answers read into the interface's records, error
// texts, order bodies byte for byte, the order check, confirmation, the fill read, lost
// answers, cancels, and the token kept out of every log line.
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coinbase/coinbase.hpp"
#include "core/busy_pool.hpp"
#include "fakes/coinbase_fake.hpp"
#include "fakes/http_server.hpp"
#include "fakes/run.hpp"
#include "net/net_test_util.hpp"
#include "oauth/oauth_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Resp;
using Json = nlohmann::ordered_json;
namespace cb = lode::coinbase;

// The fake's own constant is reused so the token put in the store, the one expected in the
// Authorization header and the one searched for in the log are a single value.
constexpr const char* kToken = fakes::CoinbaseFake::kToken;

// Fixture for the command tests: each test starts signed in, with the Coinbase endpoint pointed at
// a fake server of its own. Commands go through the whole path from arguments to HTTP request, and
// the tests then judge both the answer and what the fake recorded.
class Coinbase : public oauthtest::OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be looked at again
    // here; otherwise the lines below would run without the base set-up having finished.
    if (IsSkipped()) return;
    ASSERT_TRUE(lode::oauth::store("coinbase", {kToken, std::nullopt, 0}).ok());
    lode::net::endpoints().set("coinbase", fake.url());
    cb::testing::set_timeout(15s);
    // A market order that is not final at its first read is read again after this gap; 20 ms keeps
    // the tests that need three reads quick.
    cb::testing::set_fill_gap(20ms);
  }
  // The timeout and the gap are set through free functions, not held by the fixture, so values a
  // test changed (1 s and 5 s below) would otherwise carry over to whatever runs next in the same
  // process.
  void TearDown() override {
    cb::testing::set_timeout(15s);
    cb::testing::set_fill_gap(300ms);
    OauthTest::TearDown();
  }
  lode::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return oauthtest::call(&shell, name, args);
  }
  // Folds success and failure into one string, {"ok":...} or {"err":...}, so a table can hold both
  // kinds of outcome in one column. The JSON type keeps insertion order, so these comparisons also
  // pin the order of the keys.
  static std::string dump(const lode::Result<Json>& r) {
    return r ? Json{{"ok", *r}}.dump() : Json{{"err", r.message()}}.dump();
  }
  // Copies out the order placements seen so far. The path is compared whole, so a POST to the
  // batch_cancel path below it is not counted as an order. The list grows over a test; loops
  // therefore compare against a count taken before the call.
  std::vector<fakes::Req> order_posts() const {
    std::vector<fakes::Req> out;
    for (auto& r : fake.requests())
      if (r.method == "POST" && r.path == "/api/v3/brokerage/orders") out.push_back(r);
    return out;
  }

  // Declared before the fake, so it is built first and destroyed last: the capture covers the
  // fake's whole life.
  oauthtest::LogCapture logs;
  fakes::CoinbaseFake fake;
};

// Arguments of a market order, without a limitPrice key. The side is passed on as given, which
// lets the order check be tested with "Sell" or an empty text.
Json market(const char* symbol, const char* side, double qty) {
  return {{"symbol", symbol}, {"side", side}, {"qty", qty}, {"orderType", "market"}};
}

// ---- reading answers ----

TEST(CoinbaseRecords, AccountsTable) {
  // A null argument leaves its key out altogether, so acct("ADA", nullptr) is an account without
  // available_balance and acct(nullptr, "2") one without a currency.
  auto acct = [](Json currency, Json value) {
    Json a = {{"uuid", "u"}};
    if (!currency.is_null()) a["currency"] = currency;
    if (!value.is_null()) a["available_balance"] = {{"value", value}};
    return a;
  };
  // Amounts may be text or numbers, and USD accounts are summed: "10.5" and 4.5 give 15.0, "20"
  // and "-7.5" give 12.5. Other currencies are listed only with an amount above zero, so zero,
  // negative, unreadable, missing and boolean amounts drop out. The match on USD is
  // case-sensitive, which makes "usd" a holding. A missing or non-text currency becomes "" but
  // keeps its amount, and an answer of the wrong shape reads as an empty account.
  const std::pair<Json, const char*> rows[] = {
      {{{"accounts", {acct("USD", "10.5"), acct("USD", 4.5), acct("BTC", "0.25"), acct("USDC", "100")}}},
       R"({"usd":15.0,"holdings":[{"currency":"BTC","qty":0.25},{"currency":"USDC","qty":100.0}]})"},
      {{{"accounts",
         {acct("ETH", "0"), acct("SOL", "abc"), acct("ADA", nullptr), acct("DOT", "-1"), acct("XRP", true)}}},
       R"({"usd":0.0,"holdings":[]})"},
      {{{"accounts", {acct("USD", "20"), acct("USD", "-7.5"), acct("usd", "3")}}},
       R"({"usd":12.5,"holdings":[{"currency":"usd","qty":3.0}]})"},
      {{{"accounts", {acct(nullptr, "2"), acct(5, "1")}}},
       R"({"usd":0.0,"holdings":[{"currency":"","qty":2.0},{"currency":"","qty":1.0}]})"},
      {{{"accounts", {acct("USD", "abc")}}}, R"({"usd":0.0,"holdings":[]})"},
      {{{"has_next", false}}, R"({"usd":0.0,"holdings":[]})"},
      {{{"accounts", "none"}}, R"({"usd":0.0,"holdings":[]})"},
      {Json::array(), R"({"usd":0.0,"holdings":[]})"},
  };
  for (const auto& [answer, want] : rows)
    EXPECT_EQ(cb::to_json(cb::read_accounts(answer)).dump(), want) << answer.dump();
}

TEST(CoinbaseRecords, OrdersTable) {
  auto order = [](Json cfg, Json side = "BUY") {
    return Json{{"order_id", "o1"}, {"product_id", "BTC-USD"}, {"side", side}, {"order_configuration", cfg}};
  };
  // A limit configuration wins over a market one even when it comes second: the second row gives
  // quantity 1, not 2. A limit order without a readable price shows 0.0, while a market order
  // shows null, so the two stay distinguishable. Orders with an unlisted configuration such as
  // stop-limit, a side that is not text, or no id or configuration are left out rather than shown
  // half filled.
  const std::pair<Json, const char*> rows[] = {
      {order({{"limit_limit_gtc", {{"base_size", "0.5"}, {"limit_price", "65000.5"}}}}, "SELL"),
       R"([{"id":"o1","product":"BTC-USD","side":"sell","qty":0.5,"limit_price":65000.5}])"},
      {order(
           {{"market_market_ioc", {{"base_size", "2"}}}, {"limit_limit_gtc", {{"base_size", 1}, {"limit_price", 3}}}}),
       R"([{"id":"o1","product":"BTC-USD","side":"buy","qty":1.0,"limit_price":3.0}])"},
      {order({{"limit_limit_gtd", {{"base_size", "1"}, {"end_time", "2030-01-01T00:00:00Z"}}}}),
       R"([{"id":"o1","product":"BTC-USD","side":"buy","qty":1.0,"limit_price":0.0}])"},
      {order({{"market_market_ioc", {{"base_size", "x"}}}}),
       R"([{"id":"o1","product":"BTC-USD","side":"buy","qty":0.0,"limit_price":null}])"},
      {order({{"limit_limit_gtc", nullptr}}),
       R"([{"id":"o1","product":"BTC-USD","side":"buy","qty":0.0,"limit_price":0.0}])"},
      {order({{"stop_limit_stop_limit_gtc", {{"base_size", "1"}, {"limit_price", "1"}, {"stop_price", "2"}}}}), "[]"},
      {order(Json::object()), "[]"},
      {order({{"market_market_ioc", {{"base_size", "1"}}}}, 5), "[]"},
      {Json{{"order_id", "o1"}, {"product_id", "BTC-USD"}, {"side", "BUY"}}, "[]"},
      {Json{{"product_id", "BTC-USD"},
            {"side", "BUY"},
            {"order_configuration", {{"market_market_ioc", {{"base_size", "1"}}}}}},
       "[]"},
  };
  for (const auto& [o, want] : rows) {
    // Each order is read in a list of its own, so "[]" means that very order was dropped.
    Json out = Json::array();
    for (const auto& r : cb::read_orders(Json{{"orders", {o}}})) out.push_back(cb::to_json(r));
    EXPECT_EQ(out.dump(), want) << o.dump();
  }
  EXPECT_TRUE(cb::read_orders(Json{{"has_next", false}}).empty());
}

TEST(CoinbaseRecords, ErrorTextTable) {
  // The top-level message comes first, then the one nested in error_response, then a text made
  // from the status. The first row shows a limit to that: a top-level message that is present but
  // not text leads straight to the status text, and the nested one is not used. A status without a
  // standard phrase, like 599, gets a placeholder.
  const std::tuple<long, Json, const char*> rows[] = {
      {400, Json{{"message", 5}, {"error_response", {{"message", "nested"}}}}, "Coinbase returned 400 Bad Request"},
      {400, Json{{"message", "Invalid product_id"}}, "Invalid product_id"},
      {403, Json{{"error_response", {{"message", "nested"}}}}, "nested"},
      {403, Json{{"error_response", {{"message", 3}}}}, "Coinbase returned 403 Forbidden"},
      {401, Json::object(), "Coinbase returned 401 Unauthorized"},
      {599, Json::array(), "Coinbase returned 599 <unknown status code>"},
  };
  for (const auto& [status, body, want] : rows) EXPECT_EQ(cb::api_error(status, body), want) << body.dump();
}

TEST(CoinbaseRecords, ProductTable) {
  // A symbol of the form PF_...USD loses both ends, XBT becomes BTC, and -USD is added: PF_XBTUSD,
  // XBTUSD's core XBT, then BTC-USD. A slash pair keeps its own quote currency, and a name already
  // in product form is unchanged. PF_XBTEUR does not end in USD, so it is taken whole as a base
  // name, with no XBT renaming inside it.
  const std::pair<const char*, const char*> rows[] = {
      {"PF_XBTUSD", "BTC-USD"},
      {"PF_ETHUSD", "ETH-USD"},
      {"XBT", "BTC-USD"},
      {"BTC", "BTC-USD"},
      {"BTC-USD", "BTC-USD"},
      // The pairs the crypto charts trade: BTC/USD is the product BTC-USD, not BTC/USD-USD.
      {"BTC/USD", "BTC-USD"},
      {"ETH/USD", "ETH-USD"},
      {"XBT/USD", "BTC-USD"},
      {"ETH/BTC", "ETH-BTC"},
      {"PF_USD", "-USD"},
      {"PF_XBTEUR", "PF_XBTEUR-USD"},
      {"SOL", "SOL-USD"},
  };
  for (auto [sym, want] : rows) EXPECT_EQ(cb::product_of(sym), want) << sym;
}

// The id goes into the order body as client_order_id. Two calls in a row must differ, since a
// repeated id would make two separate orders look like one.
TEST(CoinbaseRecords, ClientOrderIdsAreFreshHex) {
  auto a = cb::client_order_id();
  auto b = cb::client_order_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
}

// ---- commands against the fake ----

TEST_F(Coinbase, AccountAndOrders) {
  EXPECT_EQ(dump(call("cb_account")),
            R"({"ok":{"usd":15.0,"holdings":[{"currency":"BTC","qty":0.25},{"currency":"USDC","qty":100.0}]}})");
  // The target includes the query string, so this pins the page size asked for as well as the
  // path.
  EXPECT_EQ(fake.requests().back().target, "/api/v3/brokerage/accounts?limit=250");
  EXPECT_EQ(fake.requests().back().header("User-Agent"), "lodestone/0.2");
  EXPECT_EQ(dump(call("cb_orders")),
            R"({"ok":[{"id":"cb-open-1","product":"ETH-USD","side":"sell","qty":1.5,"limit_price":3500.25}]})");
  EXPECT_EQ(fake.requests().back().target, "/api/v3/brokerage/orders/historical/batch?order_status=OPEN");
}

TEST_F(Coinbase, RefusalsAndUndecodableAnswers) {
  fake.script("GET", "/accounts", {Resp::text("<html>Unauthorized</html>", 401)});
  auto r = call("cb_account");
  ASSERT_FALSE(r);
  // Only the start is compared: what follows is the decoder's own detail. The status was 401, yet
  // a body that is not JSON is reported as a decoding failure, not through the status text.
  EXPECT_EQ(r.message().rfind("error decoding response body", 0), 0u) << r.message();
  fake.script("GET", "/accounts", {Resp::json({{"message", 5}}, 400)});
  EXPECT_EQ(call("cb_account").message(), "Coinbase returned 400 Bad Request");
  fake.script("GET", "/orders/historical/batch", {Resp::json({{"error_response", {{"message", "slow down"}}}}, 429)});
  EXPECT_EQ(call("cb_orders").message(), "slow down");
}

TEST_F(Coinbase, NotSignedInSendsNothing) {
  // Takes away the token SetUp stored. The order below has valid arguments, so it is the missing
  // sign-in that stops it and not the order check.
  oauthtest::clear_slots("coinbase");
  EXPECT_EQ(call("cb_account").message(), "coinbase is not connected");
  EXPECT_EQ(call("cb_place_order", market("PF_XBTUSD", "buy", 0.5)).message(), "coinbase is not connected");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Coinbase, PlainHttpOnlyToThisMachine) {
  // The fake is also reached over plain http, but on this machine; the same scheme with another
  // host has to fail with a message naming https. SetUp points the endpoint back at a fake before
  // the next test of this fixture.
  lode::net::endpoints().set("coinbase", "http://example.com");
  auto r = call("cb_account");
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("https"), std::string::npos) << r.message();
}

TEST_F(Coinbase, OrderBodiesByteForByte) {
  // The id differs on every order, so this part is a pattern; the rest of each body is literal
  // text. regex_match takes the whole body, so an extra key, a space or another key order fails.
  const std::string hex = "\\{\"client_order_id\":\"[0-9a-f]{32}\",";
  // Sizes and prices travel as text in plain decimal notation: 2.0 is sent as "2", 1e-7 as
  // "0.0000001" with no exponent, and 1234567.25 keeps all its digits. Sides go out in capitals
  // although the command takes them in small letters.
  const std::pair<Json, std::string> rows[] = {
      {market("PF_XBTUSD", "buy", 0.5),
       hex +
           R"(\"order_configuration\":\{\"market_market_ioc\":\{\"base_size\":\"0\.5\"\}\},\"product_id\":\"BTC-USD\",\"side\":\"BUY\"\})"},
      {Json{{"symbol", "PF_ETHUSD"}, {"side", "sell"}, {"qty", 2.0}, {"orderType", "limit"}, {"limitPrice", 1e-7}},
       hex +
           R"(\"order_configuration\":\{\"limit_limit_gtc\":\{\"base_size\":\"2\",\"limit_price\":\"0\.0000001\"\}\},\"product_id\":\"ETH-USD\",\"side\":\"SELL\"\})"},
      {Json{{"symbol", "XBT"}, {"side", "buy"}, {"qty", 1234567.25}, {"orderType", "limit"}, {"limitPrice", 65000.5}},
       hex +
           R"(\"order_configuration\":\{\"limit_limit_gtc\":\{\"base_size\":\"1234567\.25\",\"limit_price\":\"65000\.5\"\}\},\"product_id\":\"BTC-USD\",\"side\":\"BUY\"\})"},
      {market("BTC/USD", "sell", 0.25),
       hex +
           R"(\"order_configuration\":\{\"market_market_ioc\":\{\"base_size\":\"0\.25\"\}\},\"product_id\":\"BTC-USD\",\"side\":\"SELL\"\})"},
  };
  for (const auto& [args, pattern] : rows) {
    auto r = call("cb_place_order", args);
    ASSERT_TRUE(r) << r.message();
    const auto body = order_posts().back().body;
    EXPECT_TRUE(std::regex_match(body, std::regex(pattern))) << body;
    EXPECT_EQ(order_posts().back().header("Content-Type"), "application/json");
  }
}

TEST_F(Coinbase, TheOrderCheckComesFirst) {
  // Sides are case-sensitive here, so "SELL" is refused although that is the form Coinbase gets. A
  // limit price that is missing, null or zero gives the same text. The last two rows exceed the
  // upper bound of 1,000,000,000 and name the offending number in the message.
  const std::pair<Json, const char*> rows[] = {
      {market("PF_XBTUSD", "Sell", 1), "invalid side"},
      {market("PF_XBTUSD", "SELL", 1), "invalid side"},
      {market("PF_XBTUSD", "", 1), "invalid side"},
      {Json{{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "stop"}, {"limitPrice", 60000}},
       "invalid order type"},
      {market("PF_XBTUSD", "buy", 0), "invalid quantity"},
      {market("PF_XBTUSD", "buy", -1), "invalid quantity"},
      {Json{{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}}, "invalid limit price"},
      {Json{{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", nullptr}},
       "invalid limit price"},
      {Json{{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 0}},
       "invalid limit price"},
      {market("PF_XBTUSD", "buy", 1e308), "Quantity 1e+308 is more than the largest order quantity, 1,000,000,000."},
      {Json{{"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 5e9}},
       "Price 5000000000 is more than the largest order price, 1,000,000,000."},
  };
  for (const auto& [args, want] : rows) EXPECT_EQ(call("cb_place_order", args).message(), want) << args.dump();
  // One look after the loop covers every row, since the fake keeps all requests of the test: no
  // refused order may have reached it.
  EXPECT_TRUE(fake.requests().empty());
  // The inner guard stays for a caller that skips the check.
  EXPECT_EQ(cb::order_body("PF_XBTUSD", "buy", 1, "limit", std::nullopt, "id").message(),
            "limit order without a price");
}

TEST_F(Coinbase, OnlyATrueSuccessIsPlaced) {
  // Only the JSON value true counts as placed, with the id taken from success_response or from the
  // top level. An explicit false is a refusal. A missing flag, the text "yes" or a page that is
  // not JSON confirms nothing, so the user is told to check before retrying instead of being told
  // the order failed. The empty expected text marks the row that is compared by its beginning
  // only.
  const std::pair<Resp, std::string> rows[] = {
      {Resp::json({{"success", true}, {"success_response", {{"order_id", "cb-77"}}}}),
       R"({"ok":{"order_id":"cb-77","filled_qty":0.0,"avg_price":null,"final":false}})"},
      {Resp::json({{"success", true}, {"order_id", "top-1"}}),
       R"({"ok":{"order_id":"top-1","filled_qty":0.0,"avg_price":null,"final":false}})"},
      {Resp::json({{"success", false}, {"error_response", {{"message", "Insufficient balance in source account"}}}}),
       R"({"err":"Insufficient balance in source account"})"},
      {Resp::json({{"success", false}}), R"({"err":"Coinbase rejected the order"})"},
      {Resp::json(Json::object()),
       R"x({"err":"order state unknown -- check your Coinbase orders before retrying (Coinbase did not confirm the order)"})x"},
      {Resp::json({{"success", "yes"}}),
       R"x({"err":"order state unknown -- check your Coinbase orders before retrying (Coinbase did not confirm the order)"})x"},
      {Resp::text("<html>ok</html>"),
       R"x({"err":"order state unknown -- check your Coinbase orders before retrying (Coinbase did not confirm the order)"})x"},
      {Resp::json({{"message", "Invalid product_id"}}, 400), R"({"err":"Invalid product_id"})"},
      // A gateway's page in place of Coinbase's answer: the order may exist.
      {Resp::text("<html>502 Bad Gateway</html>", 502),
       R"x({"err":"order state unknown -- check your Coinbase orders before retrying (Coinbase returned 502 Bad Gateway)"})x"},
      {Resp::text("<html>forbidden</html>", 403), ""},
  };
  // A limit order is used because its placement reads no fill afterwards, so each outcome rests on
  // the reply to the POST alone.
  const Json limit = {
      {"symbol", "PF_XBTUSD"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 60000}};
  for (const auto& [reply, want] : rows) {
    fake.script("POST", "/orders", {reply});
    const auto before = order_posts().size();
    auto got = dump(call("cb_place_order", limit));
    if (want.empty())  // a 4xx page stays a refusal: the client's decoding text
      EXPECT_EQ(got.rfind(R"({"err":"error decoding response body)", 0), 0u) << got;
    else
      EXPECT_EQ(got, want);
    EXPECT_EQ(order_posts().size(), before + 1);  // never sent twice
  }
  EXPECT_EQ(fake.count("GET", "/orders/historical/"), 0u);  // a limit order reads no fill
}

TEST_F(Coinbase, MarketOrderFillRead) {
  auto state = [](const char* status, const char* filled, const char* avg) {
    return Resp::json(
        {{"order",
          {{"order_id", "cb-1"}, {"status", status}, {"filled_size", filled}, {"average_filled_price", avg}}}});
  };
  // The replies to the order reads, the expected answer, and how many reads the placement should
  // make.
  struct Row {
    std::vector<Resp> reads;
    const char* want;
    std::size_t gets;
  };
  // At most three reads are made, and a final state ends them early: FILLED at once takes one,
  // PENDING then FILLED takes two, an order that stays OPEN takes all three and reports the latest
  // figures (0.2 at 65001, not 0.1 at 65000). CANCELLED is final too, with nothing filled and a
  // null price because the average is empty.
  const Row rows[] = {
      {{state("FILLED", "0.5", "65010.5")},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.5,"avg_price":65010.5,"final":true}})",
       1},
      {{state("PENDING", "0", "0"), state("FILLED", "0.5", "65011")},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.5,"avg_price":65011.0,"final":true}})",
       2},
      {{state("OPEN", "0.1", "65000"), state("OPEN", "0.2", "65001")},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.2,"avg_price":65001.0,"final":false}})",
       3},
      {{state("CANCELLED", "0", "")},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.0,"avg_price":null,"final":true}})",
       1},
      // Reads that fail tell nothing: the fill is unknown, not nothing filled.
      {{Resp::json({{"message", "forbidden"}}, 403)},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.0,"avg_price":null,"final":false}})",
       3},
      {{Resp::json({{"message", "internal"}}, 500)},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.0,"avg_price":null,"final":false}})",
       3},
      {{Resp::close()}, R"({"ok":{"order_id":"cb-1","filled_qty":0.0,"avg_price":null,"final":false}})", 3},
      // A read that told part of the fill, then failures: what was read, still not final.
      {{state("OPEN", "0.1", "65000"), Resp::json({{"message", "internal"}}, 500)},
       R"({"ok":{"order_id":"cb-1","filled_qty":0.1,"avg_price":65000.0,"final":false}})",
       3},
  };
  for (const auto& r : rows) {
    fake.script("POST", "/orders", {Resp::json({{"success", true}, {"success_response", {{"order_id", "cb-1"}}}})});
    fake.script("GET", "/orders/historical/cb-1", r.reads);
    // All rows use the id cb-1 and the fake's count runs on, so the reads of one row are the
    // difference.
    const auto before = fake.count("GET", "/orders/historical/cb-1");
    EXPECT_EQ(dump(call("cb_place_order", market("PF_XBTUSD", "buy", 0.5))), r.want);
    EXPECT_EQ(fake.count("GET", "/orders/historical/cb-1") - before, r.gets) << r.want;
  }
  // The id is one path segment, whatever it holds.
  fake.script("POST", "/orders",
              {Resp::json({{"success", true}, {"success_response", {{"order_id", "../accounts?x"}}}})});
  // Put into the path unescaped, this id would climb out of the order history and turn its tail
  // into a query. The slash must arrive as %2F and the question mark as %3F.
  auto odd = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  ASSERT_TRUE(odd) << odd.message();
  EXPECT_EQ(fake.requests().back().target, "/api/v3/brokerage/orders/historical/..%2Faccounts%3Fx");
}

// The order's own read, which tells a fill the placement's reads could not: the order history
// as it stands, final or not, and a failed read as an error (never as nothing filled).
TEST_F(Coinbase, OneOrdersFillRead) {
  // These replies carry no order_id, so the cb-9 in the expected answers can only come from the id
  // the caller asked for.
  auto state = [](const char* status, const char* filled, const char* avg) {
    return Resp::json({{"order", {{"status", status}, {"filled_size", filled}, {"average_filled_price", avg}}}});
  };
  // Unlike the reads after a placement, where a failure leaves a non-final result, here a 503 or
  // an answer without the order is an error. A caller could otherwise take "could not read" for
  // "nothing filled".
  const std::pair<Resp, const char*> rows[] = {
      {state("FILLED", "0.5", "65010.5"),
       R"({"ok":{"order_id":"cb-9","filled_qty":0.5,"avg_price":65010.5,"final":true}})"},
      {state("OPEN", "0.2", "65000"),
       R"({"ok":{"order_id":"cb-9","filled_qty":0.2,"avg_price":65000.0,"final":false}})"},
      {state("CANCELLED", "0", ""), R"({"ok":{"order_id":"cb-9","filled_qty":0.0,"avg_price":null,"final":true}})"},
      {Resp::json({{"message", "service unavailable"}}, 503), R"({"err":"service unavailable"})"},
      {Resp::json({{"orders", Json::array()}}), R"({"err":"Coinbase answered without the order"})"},
  };
  for (const auto& [reply, want] : rows) {
    fake.script("GET", "/orders/historical/cb-9", {reply});
    EXPECT_EQ(dump(call("cb_order", {{"id", "cb-9"}})), want);
    ASSERT_FALSE(fake.requests().empty());
    EXPECT_EQ(fake.requests().back().target, "/api/v3/brokerage/orders/historical/cb-9");
  }
  // Asking about an order must not place one.
  EXPECT_TRUE(order_posts().empty());
}

TEST_F(Coinbase, ALostAnswerLeavesTheOrderOpen) {
  // The cause follows in parentheses after this fixed beginning. The connection and timeout causes
  // vary in wording, so only the beginning is compared.
  const std::string unknown = "order state unknown -- check your Coinbase orders before retrying (";
  fake.script("POST", "/orders", {Resp::close()});
  auto dropped = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.message().rfind(unknown, 0), 0u) << dropped.message();
  EXPECT_EQ(order_posts().size(), 1u);

  // The limit is shorter than the 3 s the reply is held back. The client therefore gives up on an
  // order the server goes on to confirm, which is why a timeout may not be reported as a failure.
  cb::testing::set_timeout(1s);
  fake.script("POST", "/orders", {Resp::json({{"success", true}}).after(3s)});
  auto late = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.message().rfind(unknown, 0), 0u) << late.message();
  // The closing parenthesis shows that the cause was appended in full.
  EXPECT_EQ(late.message().back(), ')');
  // The count covers the whole test: one POST for the dropped connection and one for the timeout,
  // so neither was sent again.
  EXPECT_EQ(order_posts().size(), 2u);

  // A redirect is an answer from a server that had the order.
  fake.script("POST", "/orders", {Resp::redirect("/elsewhere", 303)});
  auto redirected = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.message().rfind(unknown, 0), 0u) << redirected.message();
  // Following a 303 would swap the POST for a GET of another page, whose answer says nothing about
  // the order. The redirect is reported as an open fate, and the total rises by exactly one.
  EXPECT_EQ(order_posts().size(), 3u);
}

// A 5xx, whatever its body, says nothing of whether the order went through: the fate is open,
// the order is sent once and no fill is read as if it had been refused.
TEST_F(Coinbase, AnyServerErrorLeavesTheOrderOpen) {
  const std::string unknown = "order state unknown -- check your Coinbase orders before retrying (";
  // The expected text is the tail of the message, with its closing parenthesis. A success of false
  // is a refusal in a 200 answer but not in a 500: there the status decides and the fate stays
  // open.
  const std::pair<Resp, const char*> rows[] = {
      {Resp::json({{"message", "service unavailable"}}, 503), "service unavailable)"},
      {Resp::json({{"message", "upstream timeout"}}, 504), "upstream timeout)"},
      {Resp::json({{"message", "internal error"}}, 500), "internal error)"},
      {Resp::json({{"error_response", {{"message", "try later"}}}}, 502), "try later)"},
      {Resp::json({{"success", false}}, 500), "Coinbase returned 500 Internal Server Error)"},
      {Resp::text("<html>504 Gateway Time-out</html>", 504), "Coinbase returned 504 Gateway Timeout)"},
  };
  for (const auto& [reply, why] : rows) {
    fake.script("POST", "/orders", {reply});
    const auto before = order_posts().size();
    auto r = call("cb_place_order", market("PF_XBTUSD", "sell", 0.5));
    ASSERT_FALSE(r) << why;
    EXPECT_EQ(r.message(), unknown + why);
    EXPECT_EQ(order_posts().size(), before + 1);
  }
  // These are market orders, which do read their fill once placed, so a count of zero shows that
  // the placement stopped at the server error.
  EXPECT_EQ(fake.count("GET", "/orders/historical/"), 0u);
}

TEST_F(Coinbase, CancelTable) {
  // Without a reason from Coinbase the text is "cancel failed"; with one, the reason itself is
  // shown. A cancel that worked answers null.
  const std::pair<const char*, const char*> rows[] = {
      {"x", R"({"err":"cancel failed"})"},
      {"gone", R"({"err":"UNKNOWN_CANCEL_ORDER"})"},
      {"cb-open-1", R"({"ok":null})"},
  };
  for (auto [id, want] : rows) {
    EXPECT_EQ(dump(call("cb_cancel_order", {{"id", id}})), want);
    // Exactly one id is sent, in the list form the batch endpoint takes.
    EXPECT_EQ(fake.requests().back().body, Json({{"order_ids", {id}}}).dump());
  }
  // As with placing, only a JSON true confirms: the text "true" does not, so an order that may
  // still be live is not shown as cancelled.
  fake.script("POST", "/orders/batch_cancel", {Resp::json({{"results", {{{"success", "true"}}}}})});
  EXPECT_EQ(call("cb_cancel_order", {{"id", "y"}}).message(), "cancel failed");
}

// Chart and AI requests stuck on a server that never answers hold up no order and no
// cancel, whatever their method: forty history loads or AI questions are POSTs.
TEST_F(Coinbase, AnOrderGoesOutWhileOtherRequestsHang) {
  cb::testing::set_timeout(5s);  // shorter than the held requests': waiting behind them fails
  // Run once with GETs and once with POSTs, since orders and cancels are POSTs themselves and
  // could be queued behind others of their own kind.
  for (auto method : {lode::net::Method::Get, lode::net::Method::Post}) {
    fakes::HttpServer silent;
    nettest::never_answer(silent);
    auto stuck = nettest::hang_on(silent, 40, method);
    // The order must not start before the jam exists, so the test first waits until at least four
    // of the forty requests have reached the silent server.
    ASSERT_TRUE(silent.wait_for_requests(4, 60s)) << silent.request_count() << " on the wire";

    const auto before = order_posts().size();
    auto r = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(order_posts().size(), before + 1);
    EXPECT_EQ(dump(call("cb_cancel_order", {{"id", "cb-open-1"}})), R"({"ok":null})");
    // Proves the order and the cancel overtook the held requests. Had some of those ended, they
    // might have gone out merely because room became free.
    EXPECT_EQ(nettest::ended(stuck), 0u);  // all still waiting
  }
}

// Chart requests waiting on the keychain hold every thread of the blocking pool: an order
// reads its token on a lane of its own and goes out.
TEST_F(Coinbase, AnOrderIsNotHeldByABusyBlockingPool) {
  // Lives to the end of the test, so the order and the cancel below both run while the pool is
  // occupied.
  testutil::BusyBlockingPool busy;
  auto r = call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(order_posts().size(), 1u);
  EXPECT_EQ(dump(call("cb_cancel_order", {{"id", "cb-open-1"}})), R"({"ok":null})");
}

// A keyring that takes the call and never answers: the order ends with a clear error once
// its own time limit has passed on the process clock, and nothing is sent.
TEST_F(Coinbase, AKeyringThatDoesNotAnswerFailsTheOrderInTime) {
  cb::testing::set_timeout(15s);
  ASSERT_TRUE(keyringtest::stop_answering());
  // Its destructor also runs when an ASSERT leaves the test early, so the keyring answers again
  // before TearDown starts.
  struct Resume {
    ~Resume() { (void)keyringtest::answer_again(); }
  } resume;
  // With the process clock held still, the 15 s limit can pass only through the advance calls
  // below, not through real time.
  auto frozen = lode::clock::mono();
  lode::clock::testing::set_mono([&] { return frozen; });
  // Shared with the callback, which holds its own reference: if the test leaves early, a late
  // answer still finds a live promise to set.
  auto done = std::make_shared<std::promise<lode::Result<Json>>>();
  auto answer = done->get_future();
  lode::rt::start();  // dispatched by hand: nothing else has started the runtime when run alone
  const lode::cmd::Entry* e = lode::cmd::find("cb_place_order");
  ASSERT_NE(e, nullptr);
  lode::cmd::dispatch(*e, lode::cmd::Ctx{&shell},
                      lode::cmd::Request{"cb_place_order", market("PF_XBTUSD", "buy", 0.5).dump()},
                      [done](lode::Result<Json> r) { done->set_value(std::move(r)); });
  // Moved on a second at a time until the order answers: not before its limit.
  auto moved = 0s;
  // Each round waits up to 20 ms for the answer and only then moves the clock one second, so the
  // 15 s limit is reached after about 0.3 s of real time.
  ASSERT_TRUE(testutil::eventually([&] {
    if (answer.wait_for(20ms) == std::future_status::ready) return true;
    lode::clock::testing::advance(1s);
    moved += 1s;
    return false;
  }));
  // Ending too early would be wrong as well: a keyring that is merely slow must get the full
  // limit.
  EXPECT_GE(moved, 15s);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "the keychain did not answer within 15 s; nothing was sent");
  EXPECT_TRUE(order_posts().empty());
}

TEST_F(Coinbase, TheTokenStaysOutOfTheLog) {
  (void)call("cb_account");
  (void)call("cb_orders");
  (void)call("cb_place_order", market("PF_XBTUSD", "buy", 0.5));
  (void)call("cb_cancel_order", {{"id", "x"}});
  // The hardest case: the server itself sends the token back in an error page. Neither the message
  // shown to the user nor the log may repeat it.
  fake.script("GET", "/accounts", {Resp::text(std::string("echo ") + kToken, 500)});
  auto r = call("cb_account");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message().find(kToken), std::string::npos);
  for (const auto& req : fake.requests()) EXPECT_EQ(req.target.find(kToken), std::string::npos);
  // The counterpart to the searches: the token really was in use, in the header of the first
  // request, so not finding it elsewhere means something.
  EXPECT_EQ(fake.requests().front().header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(logs.all().find(kToken), std::string::npos) << logs.all();
}

}  // namespace
