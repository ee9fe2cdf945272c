// tastytrade against the fake broker: requests, account context, symbol resolution, order
// bodies byte for byte, argument checks, rows, paths and orders whose fate is unknown.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/run.hpp"
#include "fakes/tastytrade_fake.hpp"
#include "net/http_control.hpp"
#include "net/net_test_util.hpp"
#include "oauth/oauth_fixture.hpp"
#include "tastytrade/tastytrade.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::Resp;
using Json = nlohmann::ordered_json;
namespace tt = lode::tastytrade;

// This text is stored as the broker token by sign_in, expected in the Authorization header, and
// searched for in the captured log, where it must not appear. It has to stay distinctive: a short
// or common word could turn up in a log line by chance and fail those searches.
constexpr const char* kToken = "at-tasty-secret-0123";

// It is global and atomic so that the lambda in use_clock can read it without a capture, from
// whichever thread asks for the time.
std::atomic<std::int64_t> g_now{1'765'000'000};  // a Unix second set by the tests

// Each test gets a signed-in login, a fake broker behind both tastytrade endpoints and empty
// client caches. Tests then drive the client two ways: through a named shell command with call, or
// by running a tt coroutine with fakes::run. Afterwards they read back what the fake received and
// what was logged. The caches and the timeout belong to the process, not to the fixture, so they
// are reset on both sides of a test.
class Tasty : public oauthtest::OauthTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it may skip the test. A skip returns only from the base
    // method, so the check that follows is what stops the rest of this one from running.
    OauthTest::SetUp();
    if (IsSkipped()) return;
    sign_in();
    lode::net::endpoints().set("tastytrade", fake.url());
    // Live and sandbox lead to the same fake, so a test passes whichever environment is selected.
    // SandboxOnlyForExactlyOne gives the sandbox a server of its own to tell the two apart.
    lode::net::endpoints().set("tastytrade.sandbox", fake.url());
    // Many tests count lookups. An account number or front month left from an earlier test would
    // make those counts too low.
    tt::testing::clear_caches();
    tt::testing::set_timeout(15s);
  }
  // The client is put back before the base class tears down, so a shortened timeout (1s or 5s in
  // some tests) or a cached account does not reach the next test.
  void TearDown() override {
    tt::testing::clear_caches();
    tt::testing::set_timeout(15s);
    OauthTest::TearDown();
  }
  // The token goes straight into the store, with no sign-in exchange. The assertion returns only
  // from this helper, so after a failed store the calling test goes on, already marked as failed.
  static void sign_in() { ASSERT_TRUE(lode::oauth::store("tastytrade", {kToken, std::nullopt, 0}).ok()); }
  // With the wall clock tied to g_now, a test can move twelve hours or a whole day ahead by
  // assigning one number. Tests that do not call this run without g_now.
  static void use_clock() {
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(g_now.load())); });
  }
  // The command runs by name through the shell, so argument checks and the JSON form of the answer
  // are tested together with the broker client. A failure comes back as the text a caller would
  // see.
  lode::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return oauthtest::call(&shell, name, args);
  }
  std::vector<fakes::Req> posts() const { return fake.posts(); }

  // Declared ahead of the fake, it is constructed before it and destroyed after it, so the capture
  // spans the fake's whole life.
  oauthtest::LogCapture logs;
  fakes::TastytradeFake fake;
};

// OrderBodyTable needs a plain string in both arms of its conditional, a body's text or an error's
// text, and this supplies the first.
std::string dump(const tt::Body& b) { return b.dump(); }

// ---- requests ----

TEST_F(Tasty, RequestOutcomes) {
  // An override replaces the fake's answer for one method and path. The 502 page is therefore set
  // twice, once for GET and once for POST, whose outcomes differ.
  fake.override("GET", "/t/404", Resp::json(Json{{"error", Json{{"message", "no such thing"}}}}, 404));
  fake.override("GET", "/t/502", Resp::text("<html>bad gateway</html>", 502));
  fake.override("POST", "/t/502", Resp::text("<html>bad gateway</html>", 502));
  fake.override("DELETE", "/t/204", Resp::text("", 204));
  fake.override("POST", "/t/201", Resp::text("", 201));
  // The message here is a number, not text, so it cannot be shown. The client then falls back to a
  // sentence made from the status.
  fake.override("GET", "/t/401", Resp::json(Json{{"error", Json{{"message", 7}}}}, 401));

  auto g404 = fakes::run(tt::get("/t/404"));
  ASSERT_FALSE(g404);
  EXPECT_EQ(g404.message(), "no such thing");
  EXPECT_NE(logs.all().find("GET /t/404 -> 404 Not Found: no such thing"), std::string::npos);

  auto g502 = fakes::run(tt::get("/t/502"));
  ASSERT_FALSE(g502);
  // A GET whose body is not JSON is reported as a parse failure even when the status is 502, and
  // no refusal line is logged for it. Searching backwards from position 0 makes this a prefix
  // test, since the rest of the text depends on the parser.
  EXPECT_EQ(g502.message().rfind("invalid JSON response", 0), 0u) << g502.message();
  EXPECT_EQ(logs.all().find("GET /t/502"), std::string::npos);

  auto g401 = fakes::run(tt::get("/t/401"));
  EXPECT_EQ(g401.message(), "tastytrade returned 401 Unauthorized");

  // The same page in answer to a POST is reported by its status instead of as bad JSON.
  auto p502 = fakes::run(tt::post("/t/502", tt::Body::object()));
  EXPECT_EQ(p502.message(), "tastytrade returned 502 Bad Gateway");

  auto d204 = fakes::run(tt::del("/t/204"));
  EXPECT_TRUE(d204.ok());

  // An empty body with a success status is no parse error: the POST succeeds and yields a JSON
  // null.
  auto p201 = fakes::run(tt::post("/t/201", tt::Body::object()));
  ASSERT_TRUE(p201.ok()) << p201.message();
  EXPECT_TRUE(p201->is_null());

  auto unknown_cancel = call("tasty_cancel_order", {{"id", "999"}});
  EXPECT_EQ(unknown_cancel.message(), "Order not found");

  // The loop covers the failed requests as well as the successful ones, so the token and agent
  // headers are shown not to depend on the outcome.
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.header("User-Agent"), "lodestone/0.2");
  }
  EXPECT_EQ(logs.all().find(kToken), std::string::npos);
}

TEST_F(Tasty, NotSignedInSendsNothing) {
  // This undoes the sign-in made by SetUp. The commands below must then fail before anything goes
  // out, which the request count of zero confirms.
  oauthtest::clear_slots("tastytrade");
  for (const char* name :
       {"tasty_account", "tasty_positions", "tasty_orders", "tasty_crypto_instruments", "tasty_option_positions"})
    EXPECT_EQ(call(name).message(), "tastytrade is not connected") << name;
  EXPECT_EQ(
      call("tasty_place_order", {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}}).message(),
      "tastytrade is not connected");
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Tasty, SandboxOnlyForExactlyOne) {
  // A second server makes the choice visible: the request lands on one of the two, and the other's
  // count must not move.
  fakes::TastytradeFake sandbox;
  lode::net::endpoints().set("tastytrade.sandbox", sandbox.url());
  struct Case {
    const char* value;
    bool sandbox;
  };
  // Only the exact text "1" selects the sandbox; "true" does not. The null case stands for an
  // unset variable and comes last, so the loop leaves the variable unset for the tests that
  // follow.
  for (Case c : {Case{"1", true}, Case{"true", false}, Case{"", false}, Case{"0", false}, Case{nullptr, false}}) {
    if (c.value)
      ::setenv("LODESTONE_TT_SANDBOX", c.value, 1);
    else
      ::unsetenv("LODESTONE_TT_SANDBOX");
    sign_in();  // into the slot this environment reads
    // Both servers keep their requests from one case to the next, so each case compares against
    // the counts taken just before it.
    std::size_t live_before = fake.requests().size(), sandbox_before = sandbox.requests().size();
    auto r = fakes::run(tt::get("/customers/me/accounts"));
    EXPECT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(sandbox.requests().size() - sandbox_before, c.sandbox ? 1u : 0u) << (c.value ? c.value : "unset");
    EXPECT_EQ(fake.requests().size() - live_before, c.sandbox ? 0u : 1u) << (c.value ? c.value : "unset");
  }
}

TEST_F(Tasty, PlainHttpOnlyToThisMachine) {
  // This address lies in a block reserved for documentation, so even a request sent by mistake
  // would reach no real broker. The plain http scheme on a host other than this machine is what
  // gets refused.
  lode::net::endpoints().set("tastytrade", "http://192.0.2.1:9");
  auto r = fakes::run(tt::get("/customers/me/accounts"));
  EXPECT_EQ(r.message(), "the tastytrade address must use https");
  lode::net::endpoints().set("tastytrade", "");
  EXPECT_EQ(tt::base_url().value().rfind("https://", 0), 0u);
}

// ---- account context ----

TEST_F(Tasty, QuoteTokenKeptTwelveHoursByOurClock) {
  use_clock();
  const std::int64_t t = 1'765'000'000;
  // The number of token requests seen by the fake shows whether an answer came from the cache or
  // from the broker.
  auto count = [&] { return fake.count("GET", "/api-quote-tokens"); };
  g_now = t;
  auto q = fakes::run(tt::quote_token());
  ASSERT_TRUE(q.ok()) << q.message();
  EXPECT_EQ(q->token, "fake-quote-token");
  EXPECT_EQ(q->dxlink_url, "wss://127.0.0.1/dxlink");
  // Twelve hours are 43,200 seconds. One second short of that the kept token is still used and the
  // count stays at 1; at exactly 43,200 it is fetched again and the count becomes 2. The limit
  // itself therefore already counts as expired.
  g_now = t + 43'199;
  ASSERT_TRUE(fakes::run(tt::quote_token()).ok());
  EXPECT_EQ(count(), 1u);
  g_now = t + 43'200;
  ASSERT_TRUE(fakes::run(tt::quote_token()).ok());
  EXPECT_EQ(count(), 2u);

  fake.override("GET", "/api-quote-tokens", Resp::json(Json{{"data", Json{{"dxlink-url", "wss://x"}}}}));
  // The token fetched at the twelve-hour mark is still fresh, so without this the override would
  // never be asked for. The next override needs no such call, because the failed reply before it
  // left nothing in the cache.
  tt::testing::clear_caches();
  EXPECT_EQ(fakes::run(tt::quote_token()).message(), "no quote token in the response");
  fake.override("GET", "/api-quote-tokens", Resp::json(Json{{"data", Json{{"token", "x"}}}}));
  EXPECT_EQ(fakes::run(tt::quote_token()).message(), "no dxlink-url in the response");
}

TEST_F(Tasty, CryptoTickTable) {
  // Seven rows try the tick rules. A number is taken as it is or from quoted text ("0.25" gives
  // 0.25). Unreadable text, zero, a negative value and a missing field each become 0.01. F has a
  // valid tick but no streamer symbol, and it is left out of the answer.
  fake.override("GET", "/instruments/cryptocurrencies", Resp::json(Json::parse(R"({"data":{"items":[
    {"symbol":"A/USD","streamer-symbol":"A","tick-size":"0.25"},
    {"symbol":"B/USD","streamer-symbol":"B","tick-size":"abc"},
    {"symbol":"C/USD","streamer-symbol":"C","tick-size":0},
    {"symbol":"D/USD","streamer-symbol":"D","tick-size":0.5},
    {"symbol":"E/USD","streamer-symbol":"E","tick-size":-1},
    {"symbol":"F/USD","tick-size":0.5},
    {"symbol":"G/USD","streamer-symbol":"G"}]}})")));
  auto r = call("tasty_crypto_instruments");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->dump(),
            R"([{"symbol":"A/USD","tick":0.25},{"symbol":"B/USD","tick":0.01},{"symbol":"C/USD","tick":0.01},)"
            R"({"symbol":"D/USD","tick":0.5},{"symbol":"E/USD","tick":0.01},{"symbol":"G/USD","tick":0.01}])");
  ASSERT_TRUE(call("tasty_crypto_instruments").ok());
  EXPECT_EQ(fake.count("GET", "/instruments/cryptocurrencies"), 1u);  // kept for the process
  // Both steps are needed to see the fake's own list: one removes the overriding reply, the other
  // makes the client ask again.
  fake.clear_overrides();
  tt::testing::clear_caches();
  EXPECT_EQ(call("tasty_crypto_instruments")->dump(),
            R"([{"symbol":"BTC/USD","tick":0.01},{"symbol":"ETH/USD","tick":0.01}])");
}

TEST_F(Tasty, FrontMonthChoiceAndFailuresNotCached) {
  auto es = fakes::run(tt::resolve_futures("ES"));
  ASSERT_TRUE(es.ok());
  ASSERT_TRUE(es->has_value());
  EXPECT_EQ((*es)->symbol, "/ESZ5");  // listed second, the active month
  EXPECT_EQ((*es)->streamer, "/ESZ25:XCME");
  auto zm = fakes::run(tt::resolve_futures("ZM"));
  EXPECT_EQ((*zm)->symbol, "/ZMZ5");  // none active: the first
  // A root the broker does not list is a successful answer holding no contract. It is kept apart
  // from a failed lookup, which is an error, as the CL case below shows.
  auto none = fakes::run(tt::resolve_futures("QQ"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // This contract has no streamer symbol, and the client then uses the contract's own symbol in
  // its place.
  auto nostream = Json::parse(R"({"data":{"items":[{"symbol":"/NQZ5"}]}})");
  fake.override("GET", "/instruments/futures", Resp::json(nostream));
  EXPECT_EQ((*fakes::run(tt::resolve_futures("NQ")))->streamer, "/NQZ5");
  fake.clear_overrides();

  // The first CL lookup goes to an address that refuses connections, so the fake never sees it. If
  // the failure were kept, the next lookup would fail as well, although the broker can be reached
  // again.
  lode::net::endpoints().set("tastytrade", oauthtest::refused_url());
  EXPECT_FALSE(fakes::run(tt::resolve_futures("CL")).ok());
  lode::net::endpoints().set("tastytrade", fake.url());
  EXPECT_TRUE(fakes::run(tt::resolve_futures("CL")).ok());
  EXPECT_TRUE(fakes::run(tt::resolve_futures("CL")).ok());
  // Three CL lookups were made: the refused one never arrived, the second was fetched, and the
  // third came from the cache. That leaves one request at the fake. Counting by product code keeps
  // the ES, ZM, QQ and NQ lookups out.
  std::size_t cl = 0;
  for (const auto& r : fake.requests())
    if (r.param("product-code[]") == "CL") ++cl;
  EXPECT_EQ(cl, 1u);
}

TEST_F(Tasty, FrontMonthLapsesAtTheDailyBreak) {
  use_clock();
  const std::int64_t day = 1'765'670'400;  // a midnight UTC
  // The break falls at 22:00 UTC, which is 79,200 seconds after this midnight. At 21:59:59 two
  // lookups share one request, and the second that follows makes the kept month lapse.
  g_now = day + 22 * 3600 - 1;
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  EXPECT_EQ(fake.count("GET", "/instruments/futures"), 1u);
  g_now = day + 22 * 3600;
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  EXPECT_EQ(fake.count("GET", "/instruments/futures"), 2u);
  // This is 86,399 seconds after the fetch at the break, so the kept month has lasted nearly a
  // whole day without a new request. It lapses at the next break rather than after some fixed
  // shorter age.
  g_now = day + 86400 + 22 * 3600 - 1;  // the next day, before its break
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  EXPECT_EQ(fake.count("GET", "/instruments/futures"), 2u);
}

TEST_F(Tasty, SignInNoticeEmptiesTheLoginCaches) {
  // The account number is kept after its first fetch, so this count rises only when something has
  // emptied the cache.
  auto accounts = [&] { return fake.count("GET", "/customers/me/accounts"); };
  auto a = fakes::run(tt::account_number());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, "5WT00001");  // the first of two
  EXPECT_NE(logs.all().find("account discovered: 5WT00001"), std::string::npos);
  // The quote token and the front month are put in their caches too, so that the disconnect below
  // has three kept values to drop.
  ASSERT_TRUE(fakes::run(tt::quote_token()).ok());
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  ASSERT_TRUE(fakes::run(tt::account_number()).ok());
  EXPECT_EQ(accounts(), 1u);

  // A disconnect, then another login: nothing of the first is used.
  ASSERT_TRUE(call("oauth_disconnect", {{"provider", "tastytrade"}}).ok());
  // The disconnect removed the login, so a token has to be stored again before the client can
  // send. Each of the three values is then fetched a second time, which brings all three counts to
  // 2.
  sign_in();
  ASSERT_TRUE(fakes::run(tt::account_number()).ok());
  ASSERT_TRUE(fakes::run(tt::quote_token()).ok());
  ASSERT_TRUE(fakes::run(tt::resolve_futures("ES")).ok());
  EXPECT_EQ(accounts(), 2u);
  EXPECT_EQ(fake.count("GET", "/api-quote-tokens"), 2u);
  EXPECT_EQ(fake.count("GET", "/instruments/futures"), 2u);

  // A pasted grant and another provider's notice.
  lode::oauth::notify_replaced("coinbase");
  ASSERT_TRUE(fakes::run(tt::account_number()).ok());
  EXPECT_EQ(accounts(), 2u);
  // Setting a grant also drops the kept account number. The token is stored again afterwards so
  // that the next lookup has one to send, and the count goes from 2 to 3.
  ASSERT_TRUE(call("oauth_set_grant", {{"provider", "tastytrade"}, {"refreshToken", "g"}}).ok());
  sign_in();
  ASSERT_TRUE(fakes::run(tt::account_number()).ok());
  EXPECT_EQ(accounts(), 3u);

  fake.override("GET", "/customers/me/accounts", Resp::json(Json{{"data", Json{{"items", Json::array()}}}}));
  // The notice empties the kept account number; without it the old number would be returned and
  // the empty list never read. A login with no accounts is an error, not an empty number.
  lode::oauth::notify_replaced("tastytrade");
  EXPECT_EQ(fakes::run(tt::account_number()).message(), "no tastytrade account on this login");
}

TEST_F(Tasty, FetchAcrossANoticeStoresNothing) {
  // The delay holds the reply back long enough for the notice to arrive in between. The notice
  // must be given within those 600 ms, or the test no longer covers the overlap.
  fake.override("GET", "/customers/me/accounts",
                Resp::json(Json::parse(R"({"data":{"items":[{"account":{"account-number":"OLD1"}}]}})")).after(600ms));
  // The lookup blocks until its reply arrives, so it runs on another thread while this one gives
  // the notice.
  auto first = std::async(std::launch::async, [] { return fakes::run(tt::account_number()); });
  // Waiting until the fake has the request proves that the fetch began before the notice. Without
  // the wait, the notice could come first and the test would show nothing.
  ASSERT_TRUE(fake.http().wait_for_requests(1));
  lode::oauth::notify_replaced("tastytrade");  // another login while the reply is on its way
  // The caller that was already waiting still gets the answer to its own request; only the storing
  // is suppressed. Had OLD1 been stored, the next lookup would return it and the fake would have
  // seen one request instead of two.
  EXPECT_EQ(first.get().value(), "OLD1");
  fake.clear_overrides();
  EXPECT_EQ(fakes::run(tt::account_number()).value(), "5WT00001");
  EXPECT_EQ(fake.count("GET", "/customers/me/accounts"), 2u);
}

// ---- resolution ----

TEST_F(Tasty, SymbolResolution) {
  // The lookups field is how many futures requests this one case adds, not a running total.
  struct Case {
    const char* symbol;
    const char* want_symbol;
    const char* want_type;
    std::size_t lookups;
  };
  // The cases share one cache, so their order matters. AAPL costs a lookup the first time and none
  // the second, because "not a futures root" is remembered too. GOOGL, BRK.B, es, 123 and 6e are
  // equities without a question to the broker. The "stock:" prefix forces an equity even for ZM,
  // which is also a listed future, and is cut from the symbol.
  const Case cases[] = {
      {"BTC/USD", "BTC/USD", "Cryptocurrency", 0},
      {"ES", "/ESZ5", "Future", 1},
      {"AAPL", "AAPL", "Equity", 1},
      {"AAPL", "AAPL", "Equity", 0},
      {"GOOGL", "GOOGL", "Equity", 0},
      {"BRK.B", "BRK.B", "Equity", 0},
      {"es", "es", "Equity", 0},
      {"/ESZ5", "/ESZ5", "Future", 0},
      {"ZM", "/ZMZ5", "Future", 1},
      {"stock:ZM", "ZM", "Equity", 0},
      {"stock:AAPL", "AAPL", "Equity", 0},
      // Roots with digits are futures roots too; what the broker does not list is an equity.
      {"6E", "/6EH6", "Future", 1},
      {"SR3", "/SR3H6", "Future", 1},
      {"6E", "/6EH6", "Future", 0},
      {"6J", "6J", "Equity", 1},
      {"123", "123", "Equity", 0},
      {"6e", "6e", "Equity", 0},
  };
  for (const auto& c : cases) {
    // Taking the count before each case isolates its own requests from those of the cases before
    // it.
    std::size_t before = fake.count("GET", "/instruments/futures");
    auto r = fakes::run(tt::resolve_symbol(c.symbol));
    ASSERT_TRUE(r.ok()) << c.symbol << ": " << r.message();
    EXPECT_EQ(r->symbol, c.want_symbol) << c.symbol;
    EXPECT_EQ(r->instrument_type, c.want_type) << c.symbol;
    EXPECT_EQ(fake.count("GET", "/instruments/futures") - before, c.lookups) << c.symbol;
  }
}

// ---- bodies ----

TEST(TastyBodies, PriceTexts) {
  struct Case {
    double v;
    const char* text;
  };
  // Prices go out as plain decimal text that keeps the value of the double: no exponent for 1e-7
  // or 1e21, no trailing ".0" for 101, and no rounding of 0.1 + 0.2.
  for (Case c : {Case{101, "101"}, Case{101.25, "101.25"}, Case{0.5, "0.5"}, Case{1e-7, "0.0000001"},
                 Case{1e21, "1000000000000000000000"}, Case{0.1 + 0.2, "0.30000000000000004"}, Case{4500, "4500"}})
    EXPECT_EQ(tt::price_text(c.v), c.text) << c.v;
  // This form keeps a ".0" on whole numbers, unlike price_text. The bracket lines checked in
  // OrderBodiesOnTheWire show prices the same way, as in Some(200.0).
  EXPECT_EQ(tt::debug_float(101), "101.0");
  EXPECT_EQ(tt::debug_float(101.25), "101.25");
}

TEST(TastyBodies, OrderBodyTable) {
  // One leg serves every row, even the selling ones, because order_body puts in the leg it is
  // given and does not check its action against the side.
  const tt::Body leg = tt::leg("Equity", "AAPL", "Buy to Open", 1);
  EXPECT_EQ(leg.dump(), R"({"action":"Buy to Open","instrument-type":"Equity","quantity":1.0,"symbol":"AAPL"})");
  // The expected bodies are put together around this text. Keys come out in alphabetical order, so
  // "legs" stands ahead of "order-type" and the comparison can be made byte for byte.
  const std::string legs = R"("legs":[)" + leg.dump() + "]";
  struct Case {
    const char* side;
    const char* type;
    std::optional<double> price;
    std::string want;  // the body, or the error text
  };
  // Types are matched by exact case: "Market" is not market and falls through to the limit rules,
  // which then miss a price. A market order drops a given price and is good for the day, while
  // stop and limit orders are GTC. For a limit, "buy" gives Debit and any other side tried here,
  // "BUY" included, gives Credit; the commands refuse "BUY" before it gets this far.
  const Case cases[] = {
      {"buy", "Market", std::nullopt, "limit order without a price"},
      {"buy", "market", 5.0, "{" + legs + R"(,"order-type":"Market","time-in-force":"Day"})"},
      {"sell", "stop", 4480.0, "{" + legs + R"(,"order-type":"Stop","stop-trigger":"4480","time-in-force":"GTC"})"},
      {"buy", "stop", std::nullopt, "stop order without a trigger price"},
      {"sell", "limit", 12.5,
       "{" + legs + R"(,"order-type":"Limit","price":"12.5","price-effect":"Credit","time-in-force":"GTC"})"},
      {"BUY", "limit", 12.5,
       "{" + legs + R"(,"order-type":"Limit","price":"12.5","price-effect":"Credit","time-in-force":"GTC"})"},
      {"buy", "limit", 101.0,
       "{" + legs + R"(,"order-type":"Limit","price":"101","price-effect":"Debit","time-in-force":"GTC"})"},
      {"buy", "limit", std::nullopt, "limit order without a price"},
  };
  for (const auto& c : cases) {
    auto b = tt::order_body(leg, c.side, c.type, c.price);
    // Bodies and error texts share one column, so a row that fails where a body was expected shows
    // its error in the test output.
    EXPECT_EQ(b ? dump(*b) : b.message(), c.want) << c.side << " " << c.type;
  }
}

// Futures and options trade in whole contracts: a part of one is refused with a clear text
// before anything is sent; shares and coins may be fractional.
TEST_F(Tasty, PartContractsAreRefusedBeforeSending) {
  // Each row carries its command name under "cmd". The first asks for ES but the refusal names
  // /ESZ5, so the quantity is judged after the symbol is resolved, when the instrument type is
  // known.
  const std::pair<Json, const char*> rows[] = {
      {Json{{"cmd", "tasty_place_order"}, {"symbol", "ES"}, {"side", "sell"}, {"qty", 0.5}, {"orderType", "market"}},
       "Futures trade in whole contracts: 0.5 /ESZ5 cannot be sent."},
      {Json{{"cmd", "tasty_place_order"},
            {"symbol", "/ESZ5"},
            {"side", "buy"},
            {"qty", 1.25},
            {"orderType", "limit"},
            {"limitPrice", 5000}},
       "Futures trade in whole contracts: 1.25 /ESZ5 cannot be sent."},
      {Json{{"cmd", "tasty_place_bracket"}, {"symbol", "/ESZ5"}, {"exitSide", "buy"}, {"qty", 0.5}, {"tp", 4900}},
       "Futures trade in whole contracts: 0.5 /ESZ5 cannot be sent."},
      {Json{{"cmd", "tasty_place_option_order"},
            {"occSymbol", "SPY   251219C00600000"},
            {"side", "buy"},
            {"qty", 0.5},
            {"orderType", "market"}},
       "Options trade in whole contracts: 0.5 SPY   251219C00600000 cannot be sent."},
  };
  for (const auto& [args, want] : rows) {
    // The rows are const, so a copy is made from which "cmd" can be removed; the command must not
    // receive it as an argument.
    Json a = args;
    const std::string name = a["cmd"];
    a.erase("cmd");
    EXPECT_EQ(call(name, a).message(), want) << name;
  }
  // Only POST requests are counted, because resolving ES may ask the broker for its futures before
  // the refusal.
  EXPECT_EQ(fake.count("POST"), 0u);
  // Shares may be fractional.
  EXPECT_TRUE(
      call("tasty_place_order", {{"symbol", "stock:AAPL"}, {"side", "buy"}, {"qty", 0.5}, {"orderType", "market"}})
          .ok());
  EXPECT_EQ(fake.count("POST"), 1u);
}

TEST_F(Tasty, OrderBodiesOnTheWire) {
  // Buying ES while short /ESZ5: the front month, "to Close". The order placed is answered
  // by its id, so that it is never taken for a lost close of the same side.
  auto placed = call("tasty_place_order", {{"symbol", "ES"},
                                           {"side", "buy"},
                                           {"qty", 1},
                                           {"orderType", "limit"},
                                           {"limitPrice", 5001.25},
                                           {"stopPrice", nullptr}});
  // The calls in this test must all succeed, since the list of expected bodies below is matched to
  // them by position.
  ASSERT_TRUE(placed.ok()) << placed.message();
  ASSERT_TRUE(placed->is_object()) << placed->dump();
  EXPECT_TRUE((*placed)["id"].is_string() && !(*placed)["id"].get<std::string>().empty()) << placed->dump();
  // Bracket on a long AAPL position: one OCO of two GTC sells, take-profit first.
  ASSERT_TRUE(
      call("tasty_place_bracket", {{"symbol", "AAPL"}, {"exitSide", "sell"}, {"qty", 10}, {"tp", 200}, {"sl", 170.5}})
          .ok());
  // Bracket on the futures contract: typed "Future"; one price only is a plain order.
  ASSERT_TRUE(
      call("tasty_place_bracket", {{"symbol", "/ESZ5"}, {"exitSide", "buy"}, {"qty", 1}, {"tp", 4900}, {"sl", nullptr}})
          .ok());
  // A close takes no side or quantity. Both come from the position held: short 1 /ESZ5 becomes a
  // market order to buy 1, to close.
  ASSERT_TRUE(call("tasty_close_position", {{"symbol", "/ESZ5"}}).ok());
  ASSERT_TRUE(call("tasty_place_option_order", {{"occSymbol", "SPY   251219C00600000"},
                                                {"side", "sell"},
                                                {"qty", 1},
                                                {"orderType", "limit"},
                                                {"limitPrice", 1.05}})
                  .ok());
  // The put is not held, so buying it opens a position. The limit price of 3 goes with a market
  // order and must be missing from the body sent.
  ASSERT_TRUE(call("tasty_place_option_order", {{"occSymbol", "SPY   251219P00600000"},
                                                {"side", "buy"},
                                                {"qty", 2},
                                                {"orderType", "market"},
                                                {"limitPrice", 3}})
                  .ok());
  // The "stock:" prefix must not reach the broker. Selling 5 of the 10 shares held is still a
  // closing order.
  ASSERT_TRUE(call("tasty_place_order",
                   {{"symbol", "stock:AAPL"}, {"side", "sell"}, {"qty", 5}, {"orderType", "stop"}, {"stopPrice", 170}})
                  .ok());
  auto p = posts();
  // This has to stop the test on a mismatch, because the loop below indexes the posts by the
  // position of the expected entry.
  ASSERT_EQ(p.size(), 7u);
  const std::string acct = "/accounts/5WT00001";
  // The entries are in the order of the calls above. The bracket with two prices is the only one
  // sent to the complex-orders path, with both of its sells inside a single post. The bracket with
  // one price has the same path and shape as a plain limit order.
  const std::vector<std::pair<std::string, std::string>> want = {
      {acct + "/orders",
       R"({"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":1.0,"symbol":"/ESZ5"}],"order-type":"Limit","price":"5001.25","price-effect":"Debit","time-in-force":"GTC"})"},
      {acct + "/complex-orders",
       R"({"orders":[{"legs":[{"action":"Sell to Close","instrument-type":"Equity","quantity":10.0,"symbol":"AAPL"}],"order-type":"Limit","price":"200","price-effect":"Credit","time-in-force":"GTC"},)"
       R"({"legs":[{"action":"Sell to Close","instrument-type":"Equity","quantity":10.0,"symbol":"AAPL"}],"order-type":"Stop","stop-trigger":"170.5","time-in-force":"GTC"}],"type":"OCO"})"},
      {acct + "/orders",
       R"({"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":1.0,"symbol":"/ESZ5"}],"order-type":"Limit","price":"4900","price-effect":"Debit","time-in-force":"GTC"})"},
      {acct + "/orders",
       R"({"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":1.0,"symbol":"/ESZ5"}],"order-type":"Market","time-in-force":"Day"})"},
      {acct + "/orders",
       R"({"legs":[{"action":"Sell to Close","instrument-type":"Equity Option","quantity":1.0,"symbol":"SPY   251219C00600000"}],"order-type":"Limit","price":"1.05","price-effect":"Credit","time-in-force":"GTC"})"},
      {acct + "/orders",
       R"({"legs":[{"action":"Buy to Open","instrument-type":"Equity Option","quantity":2.0,"symbol":"SPY   251219P00600000"}],"order-type":"Market","time-in-force":"Day"})"},
      {acct + "/orders",
       R"({"legs":[{"action":"Sell to Close","instrument-type":"Equity","quantity":5.0,"symbol":"AAPL"}],"order-type":"Stop","stop-trigger":"170","time-in-force":"GTC"})"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p[i].path, want[i].first) << i;
    EXPECT_EQ(p[i].body, want[i].second) << i;
    EXPECT_EQ(p[i].header("Content-Type"), "application/json") << i;
  }
  const std::string log = logs.all();
  // Each accepted order leaves one readable line. The log shows the resolved contract, /ESZ5 for
  // ES, and a bracket with one price is logged as an order with "sl=None". A close is logged as
  // "flatten".
  for (const char* line :
       {"order ACCEPTED: buy 1 /ESZ5 limit (Future, Buy to Close) status=Received",
        "bracket ACCEPTED: AAPL tp=Some(200.0) sl=Some(170.5) (Sell to Close 10)",
        "order ACCEPTED: /ESZ5 tp=Some(4900.0) sl=None (Buy to Close 1) status=Received",
        "order ACCEPTED: flatten 1 /ESZ5 status=Received",
        "order ACCEPTED: sell 1 SPY   251219C00600000 (Equity Option, Sell to Close) status=Received"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("price-effect"), std::string::npos);  // no body in the log
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// The close answers the order tastytrade recorded for it (data.order), and that one order
// is read by its id as it works, fills or ends.
TEST_F(Tasty, CloseAnswersItsOrderWhichIsReadByItsId) {
  // The fake's first order gets the number 500, which is the id followed through the steps below;
  // the close of AAPL after it becomes 501.
  auto closed = call("tasty_close_position", {{"symbol", "/ESZ5"}});
  ASSERT_TRUE(closed.ok()) << closed.message();
  EXPECT_EQ(closed->dump(), R"({"id":"500","status":"Received","qty":1.0,"filled_qty":0.0})");
  struct Step {
    const char* status;
    double filled;
    const char* want;
  };
  for (Step s : {Step{"Live", 0, R"({"id":"500","status":"Live","qty":1.0,"filled_qty":0.0})"},
                 Step{"Filled", 1, R"({"id":"500","status":"Filled","qty":1.0,"filled_qty":1.0})"},
                 Step{"Cancelled", 0, R"({"id":"500","status":"Cancelled","qty":1.0,"filled_qty":0.0})"},
                 Step{"Rejected", 0, R"({"id":"500","status":"Rejected","qty":1.0,"filled_qty":0.0})"}}) {
    // This changes how the fake reports an order it already holds, so the same id can be read in
    // one state after another.
    fake.order_fate(500, s.status, s.filled);
    auto o = call("tasty_order", {{"id", "500"}});
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ(o->dump(), s.want);
  }
  // A long of 3 part filled: what is not left of it has filled.
  fake.positions(Json::parse(R"([{"symbol":"AAPL","quantity":"3","quantity-direction":"Long"}])"));
  auto long3 = call("tasty_close_position", {{"symbol", "AAPL"}});
  ASSERT_TRUE(long3.ok()) << long3.message();
  fake.order_fate(501, "Live", 1);
  EXPECT_EQ(call("tasty_order", {{"id", "501"}})->dump(), R"({"id":"501","status":"Live","qty":3.0,"filled_qty":1.0})");
  EXPECT_EQ(call("tasty_order", {{"id", "9/9"}}).message(), "Order not found");
  // The slash in the id is escaped, so the request stays below the orders path and the broker
  // itself answers that there is no such order.
  EXPECT_EQ(fake.requests().back().target, "/accounts/5WT00001/orders/9%2F9");
  // A close of what is not held sends nothing and names no order.
  EXPECT_TRUE(call("tasty_close_position", {{"symbol", "MSFT"}})->is_null());
}

// Only "nothing held" says a close sent nothing: an accepted close whose answer names no
// order (a page, another shape, nothing, an order without its id) may have been placed.
TEST_F(Tasty, ACloseAnsweredWithoutItsOrderIsUnknown) {
  // Each of the six replies has a success status, so none can be read as a refusal. If one gave
  // null, the caller would take it for "nothing held" and might close a second time.
  for (const Resp& r : {Resp::text("<html>OK</html>"), Resp::text(""), Resp::json(Json::object()),
                        Resp::json(Json{{"data", Json::object()}}), Resp::json(Json::array()),
                        Resp::json(Json{{"data", Json{{"order", Json{{"status", "Received"}}}}}})}) {
    SCOPED_TRACE(r.body);
    fake.override("POST", "/accounts/5WT00001/orders", r);
    auto closed = call("tasty_close_position", {{"symbol", "/ESZ5"}});
    // Should the close succeed by mistake, its JSON is compared instead of its message, so the
    // failure output shows what was returned.
    EXPECT_EQ(closed.ok() ? closed->dump() : closed.message(), tt::kCloseWithoutOrder);
  }
}

// A close whose answer is lost (the connection dropped after tastytrade took it) or names no
// order is looked for among the day's orders: every market order of one leg closing its
// symbol on its side, received since the press, each read as it stands. Two closes of one
// window are both listed: which is the close is the caller's to tell.
TEST_F(Tasty, ALostCloseIsFoundAmongTheDaysOrders) {
  // Times are given to the look-up in milliseconds, so the ten minutes added for the second press
  // are 600,000.
  const double press = 1764601200000;  // 2025-12-01T15:00:00Z
  const double later = press + 600'000;
  const auto find = [&](const char* symbol, const char* side, double at) {
    return call("tasty_find_close", {{"symbol", symbol}, {"side", side}, {"after", at}});
  };
  // The fake stamps the order 400 ms after the press. The look-up includes it because it was
  // received at or after the time given.
  fake.receive_time("2025-12-01T15:00:00.400+00:00");
  // The fake records the order and then drops the connection. The client cannot know which
  // happened first, so it reports an unknown outcome instead of a failure.
  fake.lose_order_answers(fakes::TastytradeFake::Lost::Dropped);
  EXPECT_EQ(call("tasty_close_position", {{"symbol", "/ESZ5"}}).message(), std::string(tt::kUnknownOutcome));
  auto found = find("/ESZ5", "buy", press);
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(found->dump(), R"([{"id":"500","status":"Received","qty":1.0,"filled_qty":0.0}])");
  EXPECT_EQ(fake.requests().back().target, "/accounts/5WT00001/orders/live");
  // The next close, pressed ten minutes later, answered without its order: the earlier close
  // is not it. Once it part fills, the look-up tells so.
  fake.receive_time("2025-12-01T15:10:00.250+00:00");
  // This time an answer does arrive but names no order, and the message is a different one. The
  // fake still reports the short position, so the second close is sent as an order of its own.
  fake.lose_order_answers(fakes::TastytradeFake::Lost::Nameless);
  EXPECT_EQ(call("tasty_close_position", {{"symbol", "/ESZ5"}}).message(), std::string(tt::kCloseWithoutOrder));
  fake.order_fate(501, "Live", 0);
  // The second press was at 15:10:00.000 and its order was received at 15:10:00.250, so it is
  // found. The first was received at 15:00:00.400 and is too early. Searching from the first press
  // returns both.
  EXPECT_EQ(find("/ESZ5", "buy", later)->dump(), R"([{"id":"501","status":"Live","qty":1.0,"filled_qty":0.0}])");
  auto both = find("/ESZ5", "buy", press);
  ASSERT_TRUE(both.ok()) << both.message();
  ASSERT_EQ(both->size(), 2u) << both->dump();
  EXPECT_EQ((*both)[0]["id"], "500");
  EXPECT_EQ((*both)[1]["id"], "501");
  // Nothing since a later press, on the other side, or but a limit close and a market open
  // (AAPL's): none yet.
  for (auto [symbol, side, at] : {std::tuple{"/ESZ5", "buy", later + 1000}, std::tuple{"/ESZ5", "sell", press},
                                  std::tuple{"AAPL", "sell", press - 3'600'000}}) {
    auto none = find(symbol, side, at);
    ASSERT_TRUE(none.ok()) << none.message();
    EXPECT_EQ(none->dump(), "[]") << symbol << " " << side;
  }
}

// An answer not in tastytrade's shape is an error, never "none found"; a look-up that could
// not name one symbol, side and time sends nothing.
TEST_F(Tasty, TheDaysOrdersAreReadStrictly) {
  const Json args = {{"symbol", "/ESZ5"}, {"side", "buy"}, {"after", 1764601200000.0}};
  // This is a complete order that matches the search. The malformed rows below are made from it by
  // taking away or spoiling one field, so that field alone can be the cause of the error.
  const Json close = Json::parse(R"({"id":7,"status":"Filled","order-type":"Market",
    "received-at":"2025-12-01T15:00:01.000+00:00","legs":[{"symbol":"/ESZ5","action":"Buy to Close","quantity":1}]})");
  // The order is copied before the field is removed, so the original stays whole for the rows that
  // need it.
  auto without = [&](const char* key) {
    Json o = close;
    o.erase(key);
    return o;
  };
  Json bad_time = close;
  bad_time["received-at"] = "today";
  Json bad_leg = close;
  bad_leg["legs"][0].erase("action");
  const std::string shape(tt::kOrdersShape);
  // A missing "data" has its own message, and the other replies are errors of shape. Two lists
  // hold the good order next to a bad one and still fail: leaving out an unreadable row could hide
  // the very close being looked for.
  const std::pair<Resp, std::string> answers[] = {
      {Resp::json(Json::object()), std::string(tt::kNoData)},
      {Resp::json(Json{{"data", Json::object()}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::object()}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({close, without("received-at")})}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({close, without("id")})}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({without("legs")})}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({bad_time})}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({bad_leg})}}}}), shape},
      {Resp::json(Json{{"data", Json{{"items", Json::array({42})}}}}), shape},
  };
  for (const auto& [reply, want] : answers) {
    SCOPED_TRACE(reply.body);
    fake.override("GET", "/accounts/5WT00001/orders/live", reply);
    EXPECT_EQ(call("tasty_find_close", args).message(), want);
  }
  fake.override("GET", "/accounts/5WT00001/orders/live", Resp::text("<html>OK</html>"));
  EXPECT_FALSE(call("tasty_find_close", args).ok());
  // This is the counter-check: the unspoiled order is accepted, so the errors above came from the
  // changes made to it. Its numeric id comes back as text.
  fake.override("GET", "/accounts/5WT00001/orders/live",
                Resp::json(Json{{"data", Json{{"items", Json::array({close})}}}}));
  EXPECT_EQ(call("tasty_find_close", args)->dump(), R"([{"id":"7","status":"Filled","qty":1.0,"filled_qty":0.0}])");

  const auto before = fake.requests().size();
  // Each round spoils one argument of a search that works. The side is matched by exact case, so
  // "Buy" is refused just as the empty symbol and the zero time are.
  for (auto [key, value, want] :
       {std::tuple{"side", Json("Buy"), "invalid side"}, std::tuple{"symbol", Json(""), "invalid symbol"},
        std::tuple{"after", Json(0), "invalid time"}}) {
    Json a = args;
    a[key] = value;
    EXPECT_EQ(call("tasty_find_close", a).message(), want);
  }
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(Tasty, DigitRootOrderGoesOutAsTheFrontMonth) {
  // Short /6EH6, buying 6E: the futures list is asked and the buy closes the contract.
  auto rows = fakes::TastytradeFake::default_positions();
  // The position is held under the contract name /6EH6 while the order below says 6E. The action
  // can come out as "to Close" only if positions are compared with the resolved symbol.
  rows.push_back(Json::parse(
      R"({"symbol":"/6EH6","instrument-type":"Future","quantity":"2","quantity-direction":"Short","average-open-price":"1.085"})"));
  fake.positions(rows);
  ASSERT_TRUE(call("tasty_place_order", {{"symbol", "6E"}, {"side", "buy"}, {"qty", 2}, {"orderType", "market"}}).ok());
  EXPECT_EQ(fake.count("GET", "/instruments/futures"), 1u);
  auto p = posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(
      p[0].body,
      R"({"legs":[{"action":"Buy to Close","instrument-type":"Future","quantity":2.0,"symbol":"/6EH6"}],"order-type":"Market","time-in-force":"Day"})");
}

TEST_F(Tasty, ActionsClosesAndBracketRefusals) {
  struct Case {
    const char* symbol;
    const char* side;
    const char* action;
  };
  // The fake starts out short /ESZ5, long AAPL and without MSFT. An order closes when its side is
  // opposite to the position held; on the same side, or with nothing held, it opens.
  for (Case c : {Case{"/ESZ5", "buy", "Buy to Close"}, Case{"AAPL", "buy", "Buy to Open"},
                 Case{"AAPL", "sell", "Sell to Close"}, Case{"MSFT", "sell", "Sell to Open"},
                 Case{"MSFT", "buy", "Buy to Open"}, Case{"/ESZ5", "sell", "Sell to Open"}})
    EXPECT_EQ(fakes::run(tt::action_for(c.symbol, c.side)).value(), c.action) << c.symbol << " " << c.side;

  // AAPL is long, so a buy cannot be the exit side of its bracket, and the command refuses. With
  // neither price given there is nothing to place, and the answer is null rather than an error.
  EXPECT_EQ(call("tasty_place_bracket", {{"symbol", "AAPL"}, {"exitSide", "buy"}, {"qty", 1}, {"tp", 1}}).message(),
            "no open AAPL position to bracket; nothing sent");
  EXPECT_TRUE(call("tasty_place_bracket", {{"symbol", "AAPL"}, {"exitSide", "buy"}, {"qty", 1}})->is_null());
  EXPECT_TRUE(call("tasty_close_position", {{"symbol", "MSFT"}})->is_null());
  EXPECT_EQ(posts().size(), 0u);

  // A crypto pair closes as a crypto order; a long one sells.
  fake.positions(Json::parse(R"([{"symbol":"BTC/USD","quantity":"0.5","quantity-direction":"Long"}])"));
  // The quantity of 0.5 goes out whole, since the whole-contract rule does not cover coins.
  ASSERT_TRUE(call("tasty_close_position", {{"symbol", "BTC/USD"}}).ok());
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(
      posts()[0].body,
      R"({"legs":[{"action":"Sell to Close","instrument-type":"Cryptocurrency","quantity":0.5,"symbol":"BTC/USD"}],"order-type":"Market","time-in-force":"Day"})");

  // Without the positions the client cannot tell an opening order from a closing one. It sends
  // nothing and puts the broker's reason in its message, while a close passes that reason on as it
  // is.
  fake.override("GET", "/accounts/5WT00001/positions", Resp::json(Json{{"error", Json{{"message", "down"}}}}, 503));
  EXPECT_EQ(
      call("tasty_place_order", {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}}).message(),
      "couldn't verify your current position (down); order not sent");
  EXPECT_EQ(call("tasty_close_position", {{"symbol", "AAPL"}}).message(), "down");
  // A positions reply without data is no flat account.
  fake.override("GET", "/accounts/5WT00001/positions", Resp::json(Json::object()));
  EXPECT_EQ(call("tasty_close_position", {{"symbol", "AAPL"}}).message(), "tastytrade reply without data");
  EXPECT_EQ(
      call("tasty_place_order", {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}}).message(),
      "couldn't verify your current position (tastytrade reply without data); order not sent");
  // The one post is still the crypto close from above, so none of the failed position reads led to
  // an order.
  EXPECT_EQ(posts().size(), 1u);

  fake.clear_overrides();
  // A 422 is a definite refusal. The broker's own words reach the caller, and the log line says
  // REJECTED, not UNKNOWN.
  fake.override("POST", "/accounts/5WT00001/orders",
                Resp::json(Json{{"error", Json{{"message", "rejected: margin"}}}}, 422));
  EXPECT_EQ(
      call("tasty_place_order", {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}}).message(),
      "rejected: margin");
  EXPECT_NE(logs.all().find("order REJECTED: buy 1 AAPL market (Equity, Buy to Open) -> rejected: margin"),
            std::string::npos);
  // Missing prices keep their texts, after the positions were read.
  EXPECT_EQ(
      call("tasty_place_order", {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}}).message(),
      "limit order without a price");
  // The limit price of 5 is not borrowed as the trigger of a stop order; a missing trigger is an
  // error even when another price is present.
  EXPECT_EQ(call("tasty_place_order",
                 {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "stop"}, {"limitPrice", 5}})
                .message(),
            "stop order without a trigger price");
  // A price given as null is treated like one left out.
  EXPECT_EQ(call("tasty_place_option_order",
                 {{"occSymbol", "X"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", nullptr}})
                .message(),
            "limit order without a price");
}

// ---- checks ----

TEST_F(Tasty, ArgumentsCheckedBeforeAnyRequest) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  // The three base argument sets are valid, and the rows below spoil them, so the error expected
  // from a row comes from its change and not from the base.
  const Json order = {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 100}};
  // The object is taken by value, so the shared base stays unchanged and calls can be nested to
  // change two or three fields.
  auto with = [](Json j, const char* k, Json v) {
    j[k] = std::move(v);
    return j;
  };
  const Json bracket = {{"symbol", "AAPL"}, {"exitSide", "sell"}, {"qty", 1}, {"tp", 200}, {"sl", 150}};
  const Json option = {
      {"occSymbol", "SPY   251219C00600000"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 1}};
  // Sides and types are matched by exact case, and quantities and prices must be above zero. An
  // option order refuses the type "stop", which a plain order accepts. In the row with a stop
  // price of 1e300 the limit price is cleared first, so the message can concern only the stop
  // price.
  const Case cases[] = {
      {"tasty_place_order", with(order, "side", "Buy"), "invalid side"},
      {"tasty_place_order", with(order, "side", "BUY"), "invalid side"},
      {"tasty_place_order", with(order, "side", ""), "invalid side"},
      {"tasty_place_order", with(order, "orderType", "Market"), "invalid order type"},
      {"tasty_place_order", with(order, "orderType", "stop_limit"), "invalid order type"},
      {"tasty_place_order", with(order, "qty", 0), "invalid quantity"},
      {"tasty_place_order", with(order, "qty", -1), "invalid quantity"},
      {"tasty_place_order", with(order, "limitPrice", 0), "invalid limit price"},
      {"tasty_place_order", with(with(order, "orderType", "stop"), "stopPrice", -2), "invalid stop price"},
      {"tasty_place_bracket", with(bracket, "exitSide", "Sell"), "invalid side"},
      {"tasty_place_bracket", with(bracket, "qty", 0), "invalid quantity"},
      {"tasty_place_bracket", with(bracket, "tp", 0), "invalid limit price"},
      {"tasty_place_bracket", with(bracket, "sl", -1), "invalid stop price"},
      {"tasty_place_option_order", with(option, "orderType", "stop"), "invalid order type"},
      {"tasty_place_option_order", with(option, "side", "BUY"), "invalid side"},
      {"tasty_place_option_order", with(option, "qty", -1), "invalid quantity"},
      {"tasty_place_option_order", with(option, "limitPrice", 0), "invalid limit price"},
      // The shared bounds: nothing over 1,000,000,000 goes out, as "1e+308" or otherwise.
      {"tasty_place_order", with(order, "qty", 1e308),
       "Quantity 1e+308 is more than the largest order quantity, 1,000,000,000."},
      {"tasty_place_order", with(order, "limitPrice", 2e9),
       "Price 2000000000 is more than the largest order price, 1,000,000,000."},
      {"tasty_place_order", with(with(with(order, "orderType", "stop"), "limitPrice", nullptr), "stopPrice", 1e300),
       "Price 1e+300 is more than the largest order price, 1,000,000,000."},
      {"tasty_place_bracket", with(bracket, "qty", 1e10),
       "Quantity 10000000000 is more than the largest order quantity, 1,000,000,000."},
      {"tasty_place_bracket", with(bracket, "sl", 1e12),
       "Price 1000000000000 is more than the largest order price, 1,000,000,000."},
      {"tasty_place_option_order", with(option, "qty", 1e308),
       "Quantity 1e+308 is more than the largest order quantity, 1,000,000,000."},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args).message(), c.error) << c.cmd << " " << c.args.dump();
  // Not even the account number or the positions were asked for, so these checks come before the
  // lookups an order needs.
  EXPECT_EQ(fake.requests().size(), 0u);
}

// ---- rows ----

TEST(TastyRows, PositionRows) {
  struct Case {
    const char* row;
    std::optional<std::string> want;  // position_json dump, or nothing
  };
  // A short position gets a negative quantity: "2" and Short give -2.0. A zero, unreadable or
  // missing quantity gives no row, and neither does a symbol that is not text. An unreadable
  // average price does not cost the row; it becomes 0.0.
  const Case cases[] = {
      {R"({"symbol":"ES","quantity":"2","quantity-direction":"Short"})", R"({"symbol":"ES","qty":-2.0,"avg":0.0})"},
      {R"({"symbol":"A","quantity":3,"average-open-price":"12.5"})", R"({"symbol":"A","qty":3.0,"avg":12.5})"},
      {R"({"symbol":"A","quantity":0})", std::nullopt},
      {R"({"symbol":"A","quantity":"x"})", std::nullopt},
      {R"({"symbol":"A"})", std::nullopt},
      {R"({"symbol":7,"quantity":1})", std::nullopt},
      {R"({"symbol":"A","quantity":1,"average-open-price":"abc"})", R"({"symbol":"A","qty":1.0,"avg":0.0})"},
  };
  for (const auto& c : cases) {
    auto p = tt::position_row(Json::parse(c.row));
    EXPECT_EQ(p ? std::optional<std::string>(tt::position_json(*p).dump()) : std::nullopt, c.want) << c.row;
  }
}

TEST(TastyRows, OrderRows) {
  struct Case {
    const char* row;
    std::optional<std::string> want;
  };
  // The open quantity is the remaining one where it is above zero (4 ordered, 2 remaining gives
  // 2.0); a remaining 0 falls back to the ordered 3. The id 9007199254740993 is one above 2 to the
  // 53rd, which a double cannot hold, so it must never pass through one. Status is matched by
  // exact case, and an order that is filled, has no legs or has a leg without a symbol gives no
  // row.
  const Case cases[] = {
      {R"({"id":120,"status":"Live","legs":[{"symbol":"A","action":"Buy to Open","quantity":3,"remaining-quantity":0}],"price":0})",
       R"({"id":"120","symbol":"A","side":"buy","qty":3.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":"120","status":"Routed","order-type":"Stop","stop-trigger":"99.5","complex-order-id":42,"legs":[{"symbol":"A","action":"Sell to Close","quantity":"4","remaining-quantity":"2"}]})",
       R"({"id":"120","symbol":"A","side":"sell","qty":2.0,"order_type":"Stop","limit_price":null,"stop_price":99.5,"complex_id":"42"})"},
      {R"({"id":9007199254740993,"status":"Received","price":"1.5","complex-order-id":"c-9","legs":[{"symbol":"A","action":"Bu"}]})",
       R"({"id":"9007199254740993","symbol":"A","side":"sell","qty":0.0,"order_type":"Limit","limit_price":1.5,"stop_price":null,"complex_id":"c-9"})"},
      {R"({"id":"9007199254740993","status":"Contingent","legs":[{"symbol":"A"}]})",
       R"({"id":"9007199254740993","symbol":"A","side":"sell","qty":0.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":"x","status":"Live","legs":[{"symbol":"A"}]})",
       R"({"id":"0","symbol":"A","side":"sell","qty":0.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":1,"status":"Filled","legs":[{"symbol":"A"}]})", std::nullopt},
      {R"({"id":1,"status":"live","legs":[{"symbol":"A"}]})", std::nullopt},
      {R"({"id":1,"status":"Live"})", std::nullopt},
      {R"({"id":1,"status":"Live","legs":[{"action":"Buy to Open"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = tt::order_row(Json::parse(c.row));
    EXPECT_EQ(o ? std::optional<std::string>(o->dump()) : std::nullopt, c.want) << c.row;
  }
}

TEST_F(Tasty, AccountViews) {
  // These views read the fake's default account. The positions list includes the option, while
  // tasty_option_positions shows that row alone.
  EXPECT_EQ(call("tasty_account")->dump(),
            R"({"account":"5WT00001","equity":100250.5,"cash":25000.0,"buying_power":50000.25})");
  EXPECT_EQ(call("tasty_positions")->dump(),
            R"([{"symbol":"/ESZ5","qty":-1.0,"avg":5000.25},{"symbol":"AAPL","qty":10.0,"avg":185.2},)"
            R"({"symbol":"SPY   251219C00600000","qty":2.0,"avg":4.15}])");
  EXPECT_EQ(
      call("tasty_orders")->dump(),
      R"([{"id":"9007199254740993","symbol":"/ESZ5","side":"buy","qty":1.0,"order_type":"Limit","limit_price":4990.5,"stop_price":null,"complex_id":null},)"
      R"({"id":"120","symbol":"AAPL","side":"sell","qty":10.0,"order_type":"Limit","limit_price":190.5,"stop_price":null,"complex_id":"42"},)"
      R"({"id":"121","symbol":"AAPL","side":"sell","qty":10.0,"order_type":"Stop","limit_price":null,"stop_price":170.0,"complex_id":"42"}])");
  EXPECT_EQ(call("tasty_option_positions")->dump(), R"([{"symbol":"SPY   251219C00600000","qty":2.0,"avg":4.15}])");

  // Replies without data are errors; data without items is an empty list.
  const std::string a = "/accounts/5WT00001";
  // The four commands read just three paths, since both position views use the same one.
  for (const char* path : {"/balances", "/positions", "/orders/live"})
    fake.override("GET", a + path, Resp::json(Json::object()));
  for (const char* name : {"tasty_account", "tasty_positions", "tasty_orders", "tasty_option_positions"})
    EXPECT_EQ(call(name).message(), "tastytrade reply without data") << name;
  for (const char* path : {"/balances", "/positions", "/orders/live"})
    fake.override("GET", a + path, Resp::json(Json{{"data", Json::object()}}));
  // With "data" present but empty, the missing balances read as 0.0. That differs from the reply
  // without "data" above, which has to fail.
  EXPECT_EQ(call("tasty_account")->dump(), R"({"account":"5WT00001","equity":0.0,"cash":0.0,"buying_power":0.0})");
  for (const char* name : {"tasty_positions", "tasty_orders", "tasty_option_positions"})
    EXPECT_EQ(call(name)->dump(), "[]") << name;
}

TEST_F(Tasty, OptionChain) {
  // The name is trimmed and put in upper case before it is sent, so " spy " asks for SPY. The
  // answer carries the cleaned name.
  auto r = call("tasty_option_chain", {{"underlying", " spy "}});
  ASSERT_TRUE(r.ok()) << r.message();
  // Expirations keep the order in which the broker lists them, here 5, 0 and -2 days, without
  // sorting and without dropping the past one. A strike without streamer symbols stays in the list
  // with empty texts.
  EXPECT_EQ(
      r->dump(),
      R"({"underlying":"SPY","expirations":[)"
      R"({"date":"2025-12-19","dte":5,"strikes":[)"
      R"({"strike":600.0,"call":"SPY   251219C00600000","put":"SPY   251219P00600000","callStreamer":".SPY251219C600","putStreamer":".SPY251219P600"},)"
      R"({"strike":610.0,"call":"SPY   251219C00610000","put":"SPY   251219P00610000","callStreamer":"","putStreamer":""}]},)"
      R"({"date":"2025-12-17","dte":0,"strikes":[{"strike":150.5,"call":"SPY   251217C00150500","put":"SPY   251217P00150500","callStreamer":"","putStreamer":""}]},)"
      R"({"date":"2025-12-01","dte":-2,"strikes":[{"strike":590.0,"call":"SPY   251201C00590000","put":"SPY   251201P00590000","callStreamer":"","putStreamer":""}]}]})");
  EXPECT_EQ(call("tasty_option_chain", {{"underlying", "qqq"}}).message(), "no option chain for QQQ");
  // Neither expiration survives: the first has no date, and the second has only a strike of zero,
  // which is dropped. A chain left with nothing in it is reported like a missing one.
  fake.override(
      "GET", "/option-chains/SPY/nested",
      Resp::json(Json::parse(
          R"({"data":{"items":[{"expirations":[{"expiration-date":"","strikes":[{"strike-price":1,"call":"a","put":"b"}]},)"
          R"({"expiration-date":"2025-01-01","days-to-expiration":18446744073709551615,"strikes":[{"strike-price":"0","call":"a","put":"b"}]}]}]}})")));
  EXPECT_EQ(call("tasty_option_chain", {{"underlying", "SPY"}}).message(), "no option chain for SPY");
  // The day count is the largest unsigned 64-bit number and does not fit a signed one. It becomes
  // 0 instead of wrapping round to -1, and the expiration is kept.
  fake.override(
      "GET", "/option-chains/SPY/nested",
      Resp::json(Json::parse(
          R"({"data":{"items":[{"expirations":[{"expiration-date":"2025-01-01","days-to-expiration":18446744073709551615,"strikes":[{"strike-price":1,"call":"a","put":"b"}]}]}]}})")));
  EXPECT_EQ(
      call("tasty_option_chain", {{"underlying", "SPY"}})->dump(),
      R"({"underlying":"SPY","expirations":[{"date":"2025-01-01","dte":0,"strikes":[{"strike":1.0,"call":"a","put":"b","callStreamer":"","putStreamer":""}]}]})");
}

// ---- paths ----

TEST_F(Tasty, InsertedSegmentsStayOneSegment) {
  struct Case {
    const char* cmd;
    Json args;
    const char* path;
  };
  // Slashes, question marks, equals signs and spaces are escaped, so an id such as "../positions"
  // cannot lead to another path or add a query.
  const Case cases[] = {
      {"tasty_cancel_order", {{"id", "../positions"}}, "/accounts/5WT00001/orders/..%2Fpositions"},
      {"tasty_cancel_order", {{"id", "1?x=2"}}, "/accounts/5WT00001/orders/1%3Fx%3D2"},
      {"tasty_cancel_order", {{"id", "a b"}}, "/accounts/5WT00001/orders/a%20b"},
      {"tasty_cancel_complex",
       {{"id", "../../customers/me"}},
       "/accounts/5WT00001/complex-orders/..%2F..%2Fcustomers%2Fme"},
      {"tasty_option_chain", {{"underlying", " spy "}}, "/option-chains/SPY/nested"},
      {"tasty_option_chain", {{"underlying", "BRK/B"}}, "/option-chains/BRK%2FB/nested"},
  };
  for (const auto& c : cases) {
    (void)call(c.cmd, c.args);
    // The result is ignored because the fake may not know these ids; what counts is the raw target
    // of the last request.
    auto last = fake.http().last();
    EXPECT_EQ(last.target, c.path) << c.args.dump();
  }
  // An empty or dot id would name the collection or the account: refused, nothing sent.
  const auto sent = fake.http().requests().size();
  // Escaping leaves dots as they are, so "." and ".." need a check of their own, made before
  // sending.
  for (const char* cmd : {"tasty_cancel_order", "tasty_cancel_complex", "tasty_order"}) {
    EXPECT_EQ(call(cmd, {{"id", ""}}).message(), "invalid order id: empty") << cmd;
    EXPECT_EQ(call(cmd, {{"id", "."}}).message(), "invalid order id: \".\"") << cmd;
    EXPECT_EQ(call(cmd, {{"id", ".."}}).message(), "invalid order id: \"..\"") << cmd;
  }
  // The blanks are removed before the check; otherwise " .. " would pass it and then be sent as
  // "..".
  EXPECT_EQ(call("tasty_option_chain", {{"underlying", " .. "}}).message(), "invalid underlying: \"..\"");
  EXPECT_EQ(fake.http().requests().size(), sent);
  EXPECT_TRUE(call("tasty_cancel_order", {{"id", "9007199254740993"}})->is_null());
  EXPECT_TRUE(call("tasty_cancel_complex", {{"id", "42"}})->is_null());
}

// ---- unknown state ----

TEST_F(Tasty, OrderWithoutAnswerMayHaveBeenPlaced) {
  // The client gives up after one second while the fake holds its answer for three, so the order
  // has arrived but its fate is not known.
  tt::testing::set_timeout(1s);
  fake.order_delay(3s);
  const Json order = {{"symbol", "AAPL"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}};
  EXPECT_EQ(call("tasty_place_order", order).message(), std::string(tt::kUnknownOutcome));
  EXPECT_NE(logs.all().find("order UNKNOWN: buy 1 AAPL market (Equity, Buy to Open) -> "), std::string::npos);
  EXPECT_EQ(
      call("tasty_place_bracket", {{"symbol", "AAPL"}, {"exitSide", "sell"}, {"qty", 1}, {"tp", 200}, {"sl", 150}})
          .message(),
      std::string(tt::kUnknownOutcome));
  EXPECT_EQ(call("tasty_place_option_order", {{"occSymbol", "X"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}})
                .message(),
            std::string(tt::kUnknownOutcome));
  // Sending again after a timeout could place the same order twice, so three commands must mean
  // exactly three posts.
  EXPECT_EQ(fake.count("POST"), 3u);  // each sent once, never again

  // A 5xx says nothing of the order, whatever its body: a gateway's page or a message in
  // the broker's own shape alike. Only a 4xx refuses it.
  tt::testing::set_timeout(15s);
  // The delay has to go as well as the short timeout, so that the replies below are judged by
  // their status.
  fake.order_delay(std::chrono::milliseconds(0));
  const Resp open_fates[] = {
      Resp::text("<html>502 Bad Gateway</html>", 502),
      Resp::json(Json{{"error", Json{{"message", "Order rejected: market closed"}}}}, 500),
      Resp::json(Json{{"message", "service unavailable"}}, 503),
      Resp::json(Json{{"error", Json{{"message", "upstream timeout"}}}}, 504),
  };
  for (const auto& reply : open_fates) {
    fake.override("POST", "/accounts/5WT00001/orders", reply);
    EXPECT_EQ(call("tasty_place_order", order).message(), std::string(tt::kUnknownOutcome)) << reply.status;
  }
  // Index 3 is the 504 reply. It shows that a bracket, which goes to another path, follows the
  // same rule as a plain order.
  fake.override("POST", "/accounts/5WT00001/complex-orders", open_fates[3]);
  EXPECT_EQ(
      call("tasty_place_bracket", {{"symbol", "AAPL"}, {"exitSide", "sell"}, {"qty", 1}, {"tp", 200}, {"sl", 150}})
          .message(),
      std::string(tt::kUnknownOutcome));
  fake.override("POST", "/accounts/5WT00001/orders",
                Resp::json(Json{{"error", Json{{"message", "Order rejected: market closed"}}}}, 422));
  EXPECT_EQ(call("tasty_place_order", order).message(), "Order rejected: market closed");
  // The sum is 3 posts without an answer, 4 with a 5xx, 1 bracket and 1 refused order, so 9 in
  // all.
  EXPECT_EQ(fake.count("POST"), 9u);
  // A redirect is the answer of a server that had the order: it is not sent on, and it may
  // have been placed.
  for (int code : {301, 302, 303, 307, 308}) {
    // By the rules of HTTP, 307 and 308 repeat the same method and body at the new address, which
    // would send the order twice. The five redirects add just five posts, from 9 to 14.
    fake.override("POST", "/accounts/5WT00001/orders", Resp::redirect("/accounts/5WT00001/orders/elsewhere", code));
    EXPECT_EQ(call("tasty_place_order", order).message(), std::string(tt::kUnknownOutcome)) << code;
  }
  EXPECT_EQ(fake.count("POST"), 14u);
  fake.clear_overrides();

  // Refused: nothing was sent, and the client's own text says so.
  lode::net::endpoints().set("tastytrade", oauthtest::refused_url());
  // The order is submitted directly because a command would first read the account or the
  // positions, and at this address it would fail there, before reaching the order.
  auto r = fakes::run(tt::submit_order("5WT00001", tt::Body{{"order-type", "Market"}}, "sell 1 AAPL market"));
  ASSERT_FALSE(r.ok());
  // A refused connection proves that the order never left, so calling its fate unknown would send
  // the user looking for an order that does not exist.
  EXPECT_NE(r.message(), std::string(tt::kUnknownOutcome));
  EXPECT_NE(logs.all().find("order REJECTED: sell 1 AAPL market -> "), std::string::npos);
}

}  // namespace

// Forty option chains held by a broker that has not answered them yet: more than one server
// may have reads out at once, so some wait their turn. An order, a bracket, an option order
// and the look-up of a lost close still reach the broker at once: everything each needs on its way (the account
// number, the front-month lookup, the position read, the sign-in token) rides the order
// lane, not the read queue.
TEST_F(Tasty, OrdersGoOutBesideFortyHeldReads) {
  // The fake holds these replies for a day, so the reads stay open for as long as the test runs.
  fake.override("GET", "/option-chains/SPY/nested", Resp::json(Json::object()).after(24h));
  nettest::Pending held;
  for (int i = 0; i < 40; ++i) {
    // The reads are built on the network layer directly, so that they get an hour's limit of their
    // own. The client's shorter timeout would end them, free their places and let the orders
    // through for the wrong reason.
    auto chain = lode::net::get(fake.url() + "/option-chains/SPY/nested");
    chain.bearer(kToken).agent("lodestone/0.2").timeout_secs(3600).stall_secs(3600);
    held.push_back(fakes::start(lode::net::fetch(std::move(chain))));
  }
  // Only as many reads as there are places can reach the fake; the rest wait in the queue. Waiting
  // for exactly that number shows that the places are taken before the first order is tried.
  const auto in_flight = lode::net::testing::read_places_per_server();
  ASSERT_TRUE(fake.http().wait_for_requests(in_flight, 60s)) << fake.http().request_count();
  // Shorter than the held reads' own limit: a step that waits behind them fails.
  tt::testing::set_timeout(5s);

  const std::pair<const char*, Json> orders[] = {
      {"tasty_place_order",
       {{"symbol", "ES"}, {"side", "buy"}, {"qty", 1}, {"orderType", "limit"}, {"limitPrice", 5000}}},
      {"tasty_place_bracket", {{"symbol", "ES"}, {"exitSide", "buy"}, {"qty", 1}, {"tp", 4900}, {"sl", nullptr}}},
      {"tasty_place_option_order",
       {{"occSymbol", "SPY   250117C00500000"}, {"side", "buy"}, {"qty", 1}, {"orderType", "market"}}},
  };
  for (const auto& [name, args] : orders) {
    tt::testing::clear_caches();  // each looks the account and the front month up again
    // Comparing with the count before the call shows that this command sent one order, neither
    // none nor a repeat.
    const auto before = posts().size();
    const auto asked = std::chrono::steady_clock::now();
    auto r = call(name, args);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(r.ok()) << name << ": " << r.message();
    ASSERT_EQ(posts().size(), before + 1) << name;
    // The measured time is only printed. The limit that can fail the test is the five-second
    // timeout set above.
    std::printf("%s beside 40 held tastytrade reads: at the broker within %lld ms\n", name,
                static_cast<long long>(took.count()));
  }
  // The first order was given as ES. The contract name in its body shows that the front-month
  // lookup also got through while the reads were held.
  EXPECT_EQ(posts()[0].json()["legs"][0]["symbol"], "/ESZ5");
  // The look-up of a close whose answer was lost reads the day's orders on the same lane.
  tt::testing::clear_caches();
  auto found = call("tasty_find_close", {{"symbol", "/ESZ5"}, {"side", "buy"}, {"after", 1764601200000.0}});
  ASSERT_TRUE(found.ok()) << found.message();
  // If one of the held reads had ended, its place would have come free and the orders might simply
  // have used it. With none ended, they must have gone another way.
  EXPECT_EQ(nettest::ended(held), 0u);  // all forty still hang
}
