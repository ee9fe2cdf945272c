// Coinbase's order history against the fake brokerage: a sale whose answer was lost is looked
// for by the client order id it was sent with, from when it was sent, through every page; only
// a read that reached the last page may say it is not there.
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coinbase/coinbase.hpp"
#include "fakes/coinbase_fake.hpp"
#include "fakes/http_server.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "oauth/oauth_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Resp;
using Json = nlohmann::ordered_json;
namespace cb = lode::coinbase;

class CoinbaseHistory : public oauthtest::OauthTest {
 protected:
  void SetUp() override {
    OauthTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(lode::oauth::store("coinbase", {fakes::CoinbaseFake::kToken, std::nullopt, 0}).ok());
    lode::net::endpoints().set("coinbase", fake.url());
  }
  void TearDown() override {
    cb::testing::set_history_pages(100);
    OauthTest::TearDown();
  }
  lode::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return oauthtest::call(&shell, name, args);
  }
  static std::string dump(const lode::Result<Json>& r) {
    return r ? Json{{"ok", *r}}.dump() : Json{{"err", r.message()}}.dump();
  }
  std::vector<fakes::Req> order_posts() const {
    std::vector<fakes::Req> out;
    for (auto& r : fake.requests())
      if (r.method == "POST" && r.path == "/api/v3/brokerage/orders") out.push_back(r);
    return out;
  }

  oauthtest::LogCapture logs;
  fakes::CoinbaseFake fake;
};

Json market(const char* symbol, const char* side, double qty) {
  return {{"symbol", symbol}, {"side", side}, {"qty", qty}, {"orderType", "market"}};
}

// A sale whose answer was a 5xx is found later by the client order id it was sent with, made
// beforehand so that the caller holds it whatever the answer: found final, found working, or
// not in the product's history (null). A malformed id is never sent.
TEST_F(CoinbaseHistory, AnOrderIsFoundByItsClientOrderId) {
  auto made = call("cb_client_order_id");
  ASSERT_TRUE(made && made->is_string());
  const std::string cid = made->get<std::string>();
  EXPECT_TRUE(std::regex_match(cid, std::regex("[0-9a-f]{32}"))) << cid;

  fake.script("POST", "/orders", {Resp::json({{"message", "internal error"}}, 500)});
  Json sale = market("PF_XBTUSD", "sell", 0.5);
  sale["clientOrderId"] = cid;
  ASSERT_FALSE(call("cb_place_order", sale));
  ASSERT_EQ(order_posts().size(), 1u);
  EXPECT_EQ(Json::parse(order_posts()[0].body)["client_order_id"], cid);

  auto listed = [&](const char* status, const char* filled) {
    return Resp::json({{"orders", Json::array({{{"order_id", "cb-other"}, {"client_order_id", "someone-else"}},
                                               {{"order_id", "cb-7"},
                                                {"client_order_id", cid},
                                                {"status", status},
                                                {"filled_size", filled},
                                                {"average_filled_price", "65000"}}})},
                       {"has_next", false}});
  };
  const std::pair<Resp, const char*> rows[] = {
      {listed("FILLED", "0.5"), R"({"ok":{"order_id":"cb-7","filled_qty":0.5,"avg_price":65000.0,"final":true}})"},
      {listed("OPEN", "0"), R"({"ok":{"order_id":"cb-7","filled_qty":0.0,"avg_price":65000.0,"final":false}})"},
      {Resp::json({{"orders", Json::array()}, {"has_next", false}}), R"({"ok":null})"},
      {Resp::json({{"message", "service unavailable"}}, 503), R"({"err":"service unavailable"})"},
  };
  const Json ask = {{"clientOrderId", cid}, {"product", "BTC-USD"}};
  for (const auto& [reply, want] : rows) {
    fake.script("GET", "/orders/historical/batch", {reply});
    EXPECT_EQ(dump(call("cb_order_by_client", ask)), want);
    EXPECT_EQ(fake.requests().back().target, "/api/v3/brokerage/orders/historical/batch?product_ids=BTC-USD&limit=100");
  }

  for (const char* bad : {"", "a/b", "x y", "0123456789012345678901234567890123456789012345678901234567890123456789"}) {
    Json odd = market("PF_XBTUSD", "sell", 0.5);
    odd["clientOrderId"] = bad;
    EXPECT_EQ(dump(call("cb_place_order", odd)), R"({"err":"invalid client order id"})") << bad;
    EXPECT_EQ(dump(call("cb_order_by_client", {{"clientOrderId", bad}, {"product", "BTC-USD"}})),
              R"({"err":"invalid client order id"})");
  }
  EXPECT_EQ(dump(call("cb_order_by_client", {{"clientOrderId", cid}, {"product", "BTC-USD"}, {"since", -1}})),
            R"({"err":"invalid since"})");
  EXPECT_EQ(order_posts().size(), 1u);
}

TEST(CoinbaseRecords, HistoryStartsBeforeTheSendByTheClocksMargin) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {1'765'879'200'000, "2025-12-16T09:50:00Z"},  // 10:00:00.000, less ten minutes
      {1'765'879'200'999, "2025-12-16T09:50:00Z"},  // whole seconds
      {300'000, "1970-01-01T00:00:00Z"},            // never before the epoch
  };
  for (const auto& [ms, want] : rows) EXPECT_EQ(cb::history_start(ms), want) << ms;
}

// A sale whose answer was lost is looked for from when it was sent, through every page of the
// product's history: one with a hundred and more orders placed after it is found; the answer
// null comes only from a read that reached the last page, and the history shows a sale late.
TEST_F(CoinbaseHistory, ALostSaleIsFoundOnAnyPageSinceItWasSent) {
  const auto sent = std::chrono::system_clock::now();
  const std::int64_t since = std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count();
  const Json ask = {{"clientOrderId", "cid-lost"}, {"product", "BTC-USD"}, {"since", since}};
  auto later = [&](int s) { return fakes::CoinbaseFake::time_text(sent + std::chrono::seconds(s)); };
  // Orders of the product placed elsewhere after the send, and one of another product.
  for (int i = 0; i < 150; ++i)
    fake.add_order({{"product_id", "BTC-USD"}, {"client_order_id", "elsewhere"}, {"created_time", later(i + 1)}});
  fake.add_order({{"product_id", "ETH-USD"}, {"client_order_id", "cid-lost"}, {"created_time", later(1)}});

  // Not taken yet: every page read, then null.
  const auto before = fake.count("GET", "/orders/historical/batch");
  EXPECT_EQ(dump(call("cb_order_by_client", ask)), R"({"ok":null})");
  ASSERT_EQ(fake.count("GET", "/orders/historical/batch") - before, 2u);
  const auto reqs = fake.requests();
  const std::string base = "/api/v3/brokerage/orders/historical/batch?product_ids=BTC-USD&start_date=" +
                           lode::net::percent_encode(cb::history_start(since)) + "&limit=100";
  EXPECT_EQ(reqs[reqs.size() - 2].target, base);
  EXPECT_EQ(reqs.back().target, base + "&cursor=c100");

  // The history shows it late, older than the orders after it: on the second page.
  fake.add_order({{"order_id", "cb-lost"},
                  {"product_id", "BTC-USD"},
                  {"side", "SELL"},
                  {"client_order_id", "cid-lost"},
                  {"status", "FILLED"},
                  {"filled_size", "0.5"},
                  {"average_filled_price", "65000"},
                  {"created_time", fakes::CoinbaseFake::time_text(sent)}});
  EXPECT_EQ(dump(call("cb_order_by_client", ask)),
            R"({"ok":{"order_id":"cb-lost","filled_qty":0.5,"avg_price":65000.0,"final":true}})");

  // A history longer than the pages a read may follow is not read in full: no "not there".
  cb::testing::set_history_pages(1);
  EXPECT_EQ(dump(call("cb_order_by_client", {{"clientOrderId", "cid-none"}, {"product", "BTC-USD"}, {"since", since}})),
            R"({"err":"the order history since the order was sent is too long to read in full"})");
  cb::testing::set_history_pages(100);
}

// Any page that does not end the read properly leaves the order's fate open.
TEST_F(CoinbaseHistory, AHistoryReadNotCompletedIsNoAnswer) {
  const Json first = {{"orders", Json::array({{{"order_id", "cb-x"}, {"client_order_id", "other"}}})},
                      {"has_next", true},
                      {"cursor", "c1"}};
  const std::pair<std::vector<Resp>, const char*> rows[] = {
      {{Resp::json(first), Resp::json({{"message", "service unavailable"}}, 503)}, R"({"err":"service unavailable"})"},
      {{Resp::json({{"orders", Json::array()}, {"has_next", true}, {"cursor", ""}})},
       R"({"err":"Coinbase answered a page without the cursor to the next"})"},
      {{Resp::json(first), Resp::json(first)}, R"({"err":"Coinbase answered a page without the cursor to the next"})"},
      {{Resp::json({{"orders", Json::array()}})},
       R"({"err":"Coinbase answered a page without saying whether more follow"})"},
      {{Resp::json({{"has_next", false}})}, R"({"err":"Coinbase answered without an order list"})"},
  };
  for (const auto& [replies, want] : rows) {
    fake.script("GET", "/orders/historical/batch", replies);
    EXPECT_EQ(dump(call("cb_order_by_client", {{"clientOrderId", "cid-1"}, {"product", "BTC-USD"}})), want);
  }
}

}  // namespace
