// The paper relay client against the fake relay: key handling, the endpoint rules, the
// request checks and what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/relay_fake.hpp"
#include "oauth/oauth_fixture.hpp"
#include "relay/relay.hpp"

using namespace lode;
using oauthtest::call;
using oauthtest::LogCapture;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kKey = fakes::RelayFake::kKey;

// An order that passes each check as it stands, so a test that changes one field knows which one
// caused the refusal.
Json order(std::string symbol = "PF_XBTUSD") {
  return Json{{"id", "o1"}, {"symbol", symbol}, {"side", "buy"}, {"kind", "limit"}, {"qty", 0.5}, {"price", 60000.5}};
}

// Folds both outcomes into one string. A success is wrapped as "<ok ...>", so it cannot pass for
// an error text, and a failed comparison shows what came back.
std::string error_of(const Result<Json>& r) { return r ? "<ok " + r->dump() + ">" : r.message(); }

// Runs the relay commands by name, as the interface would, against a fake with two endpoints and a
// private test keychain. The keychain item outlives a test, so it is removed both before and
// after.
class RelayTest : public ::testing::Test {
 protected:
  // Without a private keyring the test is skipped before anything touches a keychain.
  void SetUp() override {
    if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
    (void)keychain::remove(relay::kKeychainService, relay::kKeychainAccount);
    net::endpoints().set("relay", fake.primary_url());
    net::endpoints().set("relay.fallback", fake.fallback_url());
  }
  // The simulated faults are switched off before the item is removed, so the removal meets a
  // working keychain and the next test starts without faults.
  void TearDown() override {
    net::endpoints().reset();
    keychain::testing::fail_writes(false);
    keychain::testing::fail_reads(false);
    (void)keychain::remove(relay::kKeychainService, relay::kKeychainAccount);
  }
  Result<Json> run(const std::string& name, const Json& args = Json::object()) { return call(nullptr, name, args); }
  // The ASSERT ends only this helper, but the failure is still recorded against the test that
  // called it.
  void save_key() { ASSERT_TRUE(run("set_relay_key", {{"key", kKey}})); }

  fakes::RelayFake fake;
};

}  // namespace

// Surrounding whitespace goes before the length is checked, so blanks alone count as empty. Empty
// is accepted, not refused, because saving it is how a key is removed. 8 and 256 characters are
// the inclusive limits, and control characters and bytes outside ASCII are refused.
TEST(RelayRules, ServiceKeyLengthAndCharacters) {
  const std::string len_error = "service key must be 8 to 256 printable characters";
  struct Case {
    std::string in;
    std::string out;  // the stored key, or the error
  } cases[] = {
      {"  relay-test-key-123 \n", "relay-test-key-123"},
      {"", ""},
      {"   ", ""},
      {"short", len_error},
      {"1234567", len_error},
      {"12345678", "12345678"},
      {std::string(256, 'k'), std::string(256, 'k')},
      {std::string(257, 'k'), len_error},
      {"key\x01with-control", len_error},
      {"schl\xc3\xbcssel-key", len_error},
      {"with inner space", "with inner space"},
  };
  for (const auto& c : cases) {
    auto r = relay::normalize_key(c.in);
    EXPECT_EQ(r ? *r : r.message(), c.out) << c.in;
  }
}

// Dots are encoded too, since a bare ".." would be read as a step up the path. A percent sign is
// encoded even when it looks like an escape, so "100%25" becomes "100%2525" and decodes to the
// same id. Text beyond ASCII is encoded byte by byte.
TEST(RelayRules, FillIdEncoding) {
  struct Case {
    std::string id, encoded;
  } cases[] = {
      {"a/b?c#d..", "a%2Fb%3Fc%23d%2E%2E"},
      {"..", "%2E%2E"},
      {"%", "%25"},
      {"100%25", "100%2525"},
      {"fill-1_x~Y", "fill-1_x~Y"},
      {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
      {"a b+c", "a%20b%2Bc"},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::encode_id(c.id), c.encoded) << c.id;
}

// The error gives the zero-based position of the first bad order and its first bad field: an order
// whose second entry has a bad symbol gives "invalid order 1: symbol". Numbers sent as strings are
// refused, not converted.
TEST(RelayRules, OrderChecks) {
  // Works on a fresh copy each time, so one case cannot affect another.
  auto with = [](const char* k, Json v) {
    Json o = order();
    o[k] = std::move(v);
    return o;
  };
  Json no_price = order();
  no_price.erase("price");
  struct Case {
    Json orders;
    std::string error;  // "" when accepted
  } cases[] = {
      {Json::array({order()}), ""},
      {Json::array({order("PF_ETHUSD"), with("side", "sell")}), ""},
      {Json::array(), ""},
      {Json::array({order("ES")}), "invalid order 0: symbol"},
      {Json::array({order(), order("PF_XBTUSDT")}), "invalid order 1: symbol"},
      {Json::array({order("PF_xbtUSD")}), "invalid order 0: symbol"},
      {Json::array({order("PF_XUSD")}), "invalid order 0: symbol"},
      {Json::array({with("id", "")}), "invalid order 0: id"},
      {Json::array({with("id", 7)}), "invalid order 0: id"},
      {Json::array({with("id", std::string(129, 'i'))}), "invalid order 0: id"},
      {Json::array({with("side", "Buy")}), "invalid order 0: side"},
      {Json::array({with("kind", "market")}), "invalid order 0: kind"},
      {Json::array({with("qty", 0)}), "invalid order 0: qty"},
      {Json::array({with("qty", "1")}), "invalid order 0: qty"},
      {Json::array({with("price", -1)}), "invalid order 0: price"},
      {Json::array({no_price}), "invalid order 0: price"},
      {Json::array({Json("x")}), "invalid order 0: id"},
      {Json::object(), "orders must be a list"},
      {Json::array({with("side", "up"), with("qty", 0)}), "invalid order 0: side"},
  };
  for (const auto& c : cases) {
    auto r = relay::check_orders(c.orders);
    EXPECT_EQ(r ? "" : r.message(), c.error) << c.orders.dump();
  }
  // 1001 orders are too many. Taking one away leaves 1000, which is accepted, so the limit is
  // inclusive.
  Json many = Json::array();
  for (int i = 0; i < 1001; ++i) many.push_back(order());
  EXPECT_FALSE(relay::check_orders(many));
  many.erase(many.begin());
  EXPECT_TRUE(relay::check_orders(many));
  // Only the six fields travel.
  Json extra = order();
  extra["note"] = "private";
  EXPECT_EQ(relay::check_orders(Json::array({extra}))->at(0), order());
}

// Null means the answer could not be read as a list of fills, while [] means there are none.
// Inside a real list, entries without a usable string id are left out and the rest are kept, so
// one bad fill does not hide the others.
TEST(RelayRules, FillsRead) {
  struct Case {
    std::string body;
    std::string fills;  // dump of the answer, or "null"
  } cases[] = {
      {R"({"fills":[{"id":"f1","qty":1}]})", R"([{"id":"f1","qty":1}])"},
      // Two equal fills are two fills: both reach the interface, which counts them.
      {R"({"fills":[{"id":"f1","qty":1,"fillPrice":5},{"id":"f1","qty":1,"fillPrice":5}]})",
       R"([{"id":"f1","qty":1,"fillPrice":5},{"id":"f1","qty":1,"fillPrice":5}])"},
      {R"({"fills":[]})", "[]"},
      {R"({"fills":[{"id":""},{"id":"a\u0007b"},{"qty":1},{"id":5},"x",{"id":"ok"}]})", R"([{"id":"ok"}])"},
      {R"({"fills":{"id":"f1"}})", "null"},
      {R"({"other":[]})", "null"},
      {R"([{"id":"f1"}])", "null"},
      {"<html>", "null"},
  };
  for (const auto& c : cases) {
    auto f = relay::read_fills(c.body);
    EXPECT_EQ(f ? f->dump() : "null", c.fills) << c.body;
  }
}

TEST_F(RelayTest, KeyLivesOnlyInTheKeychain) {
  EXPECT_EQ(error_of(run("set_relay_key", {{"key", "short"}})), "service key must be 8 to 256 printable characters");
  EXPECT_EQ(run("relay_key_present")->dump(), "false");
  // The key is sent with blanks around it and read back without them, which shows that the trimmed
  // form is what gets stored.
  EXPECT_EQ(run("set_relay_key", {{"key", std::string(" ") + kKey + " "}})->dump(), "null");
  auto stored = keychain::read("com.lodestone.desktop", "relay");
  EXPECT_EQ(stored.secret, kKey);
  EXPECT_EQ(run("relay_key_present")->dump(), "true");
  // A blank key deletes the item instead of storing an empty secret, so the read reports NoItem.
  EXPECT_EQ(run("set_relay_key", {{"key", "  "}})->dump(), "null");
  EXPECT_EQ(keychain::read("com.lodestone.desktop", "relay").outcome, keychain::Outcome::NoItem);
  EXPECT_EQ(run("relay_key_present")->dump(), "false");

  keychain::testing::fail_writes(true);
  EXPECT_EQ(error_of(run("set_relay_key", {{"key", kKey}})), "keychain unavailable");
}

TEST_F(RelayTest, WithoutAKeyNothingIsSent) {
  for (auto [name, args] :
       std::vector<std::pair<std::string, Json>>{{"relay_sync", {{"orders", Json::array({order()})}}},
                                                 {"relay_state", Json::object()},
                                                 {"relay_ack", {{"id", "f1"}}}})
    EXPECT_EQ(error_of(run(name, args)), "no service key") << name;
  // A keychain that cannot be read gives its own error and is not mistaken for a missing key.
  keychain::testing::fail_reads(true);
  EXPECT_EQ(error_of(run("relay_state")), "keychain unavailable");
  EXPECT_EQ(fake.count("primary") + fake.count("fallback"), 0u);
}

// The fallback is tried only when the primary is down or answers 503. A 404 is an answer and is
// passed on with its status, even from the fallback. When neither endpoint gives one, the error is
// "unreachable".
TEST_F(RelayTest, EndpointRules) {
  save_key();
  LogCapture log;
  auto sync = [&] { return error_of(run("relay_sync", {{"orders", Json::array({order()})}})); };
  struct Case {
    std::string primary, fallback;
    std::string answer;
    std::size_t primary_hits, fallback_hits;
  } cases[] = {
      {"ok", "ok", R"(<ok {"status":200}>)", 1, 0},   {"503", "ok", R"(<ok {"status":200}>)", 1, 1},
      {"down", "ok", R"(<ok {"status":200}>)", 1, 1}, {"404", "ok", R"(<ok {"status":404}>)", 1, 0},
      {"503", "404", R"(<ok {"status":404}>)", 1, 1}, {"503", "503", "unreachable", 1, 1},
      {"down", "down", "unreachable", 1, 1},
  };
  for (const auto& c : cases) {
    fake.mode("primary", c.primary);
    fake.mode("fallback", c.fallback);
    // The fake's counters run on through the table, so each case measures the difference from
    // here.
    auto p0 = fake.count("primary"), f0 = fake.count("fallback");
    EXPECT_EQ(sync(), c.answer) << c.primary << "/" << c.fallback;
    EXPECT_EQ(fake.count("primary") - p0, c.primary_hits) << c.primary << "/" << c.fallback;
    EXPECT_EQ(fake.count("fallback") - f0, c.fallback_hits) << c.primary << "/" << c.fallback;
  }
  // The key travels in its header only, never in a URL, a log line or an error.
  for (const auto& server : {"primary", "fallback"})
    for (const auto& r : fake.requests(server)) {
      EXPECT_EQ(r.header("x-zqk-key"), kKey);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.target.find(kKey), std::string::npos);
    }
  EXPECT_EQ(fake.last_sync(), (Json{{"orders", Json::array({order()})}}));
  // Finding the client's own line first proves that the capture works. Without it, the search for
  // the key below would also pass on an empty log.
  EXPECT_NE(log.all().find("relay"), std::string::npos);
  EXPECT_EQ(log.all().find(kKey), std::string::npos);
}

TEST_F(RelayTest, PlainHttpGoesOnlyToThisMachine) {
  save_key();
  net::endpoints().set("relay", "http://relay.invalid");
  // Both addresses have to be replaced, or the fallback would still reach the fake and answer.
  net::endpoints().set("relay.fallback", "http://relay-fallback.invalid");
  EXPECT_EQ(error_of(run("relay_state")), "unreachable");
}

TEST_F(RelayTest, BadOrdersSendNothing) {
  save_key();
  // One bad order stops the whole batch, including the good one before it. An empty list is valid
  // and is sent.
  EXPECT_EQ(error_of(run("relay_sync", {{"orders", Json::array({order(), order("ES")})}})), "invalid order 1: symbol");
  EXPECT_EQ(fake.count("primary"), 0u);
  EXPECT_EQ(run("relay_sync", {{"orders", Json::array()}})->dump(), R"({"status":200})");
  EXPECT_EQ(fake.last_sync(), (Json{{"orders", Json::array()}}));
}

TEST_F(RelayTest, StateAndAcknowledgement) {
  save_key();
  EXPECT_EQ(run("relay_state")->dump(), R"({"status":200,"fills":[]})");
  // The first id is full of characters with a meaning in URLs, the second is a control character.
  // Only the first fill reaches the answer, and the other leaves a "dropped" line in the log.
  ASSERT_TRUE(fake.control("fill a/b?c#d.. PF_XBTUSD buy 0.5 60000.5 1700000000000"));
  ASSERT_TRUE(fake.control("fill \x01 PF_XBTUSD buy 1 1 1"));
  LogCapture log;
  auto state = run("relay_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["fills"].size(), 1u);
  EXPECT_EQ((*state)["fills"][0]["id"], "a/b?c#d..");
  EXPECT_EQ((*state)["fills"][0]["fillPrice"], 60000.5);
  EXPECT_NE(log.all().find("dropped"), std::string::npos);

  EXPECT_EQ(run("relay_ack", {{"id", "a/b?c#d.."}})->dump(), R"({"status":200})");
  // The id from the state answer goes back unchanged and is encoded only when the path is built,
  // so its slash does not split the path.
  EXPECT_EQ(fake.requests("primary").back().target, "/fills/a%2Fb%3Fc%23d%2E%2E");
  for (Json bad : {Json(""), Json(std::string(129, 'x')), Json("a\nb"), Json(3)})
    EXPECT_EQ(error_of(run("relay_ack", {{"id", bad}})), "invalid fill id") << bad.dump();

  // A body that is not JSON does not fail the command: the status stays 200 and fills becomes
  // null, which the interface can tell from an empty list.
  fake.next_state_not_json();
  EXPECT_EQ(run("relay_state")->dump(), R"({"status":200,"fills":null})");
  fake.mode("primary", "404");
  EXPECT_EQ(run("relay_state")->dump(), R"({"status":404,"fills":null})");
}
