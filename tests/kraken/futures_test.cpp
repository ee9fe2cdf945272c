// The Kraken Futures key record, signing and the signed call.
#include "kraken/futures.hpp"

#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "config/keyring.hpp"
#include "core/busy_pool.hpp"
#include "fakes/http_server.hpp"
#include "fakes/logging_proxy.hpp"
#include "kraken/fixture.hpp"

namespace {

using namespace lode;
using namespace krakentest;
using fakes::KrakenFake;
using namespace std::chrono_literals;
namespace k = lode::kraken;

constexpr const char* kSecret64 = KrakenFake::kSecret;

TEST(KrakenSign, KnownSignatures) {
  struct Case {
    std::string secret, post, nonce, path, want;
  };
  const Case cases[] = {
      {kSecret64, "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.5&limitPrice=65000.5", "1714564800123",
       "/api/v3/sendorder", "2q9Y55/71Jybm0+20z3uN2JAt9Qi6MMtiKX3g7hMBCymE0EuchRWyDM6ZexmfwKMpM8Gj1DKX2BixvbcAYOEEg=="},
      {kSecret64, "", "1714564800124", "/api/v3/accounts",
       "gdk7uzyEH+oY7aKGoSNAmjdJwIJNbeJRuE6YnW2C1TIbR+8dtmM10a+TW3M6i9/Eu4Zk0k3jl/y9FKg7+JQqzw=="},
      {std::string(" \t") + kSecret64 + "\n", "", "1714564800124", "/api/v3/accounts",
       "gdk7uzyEH+oY7aKGoSNAmjdJwIJNbeJRuE6YnW2C1TIbR+8dtmM10a+TW3M6i9/Eu4Zk0k3jl/y9FKg7+JQqzw=="},
      {kSecret64, "symbol=fi_xbtusd_180615", "1415957147987", "/api/v3/orderbook",
       "o2AgZbgSma4/J4Iig70DqrWJua4digjUDRKIh2AVyLiG7tPmxGKDIDs5pZAXmapMb4nNre4PXA+uCIrksOWNmA=="},
  };
  for (const auto& c : cases) {
    auto s = k::sign(c.secret, c.post, c.nonce, c.path);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(*s, c.want) << c.path;
    // The fake computes it on its own and agrees.
    EXPECT_EQ(KrakenFake::authent(kSecret64, c.post, c.nonce, c.path), c.want);
  }
  // An empty secret is an empty HMAC key, not an error.
  auto empty = k::sign("", "", "1", "/api/v3/accounts");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 88u);
}

TEST(KrakenSign, SecretMustBeCanonicalBase64) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"AAA=", std::string(2, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"AB==", std::nullopt},  // trailing bits not zero
      {"AAB=", std::nullopt},  // trailing bits not zero
      {"AA", std::nullopt},    // padding missing
      {"-_-_", std::nullopt},  // URL-safe alphabet
      {"A===", std::nullopt},
      {"AA=A", std::nullopt},  // padding inside
      {"AA==AAAA", std::nullopt},
      {"AA AA==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(k::base64_decode(c.text), c.bytes) << c.text;
  for (const char* bad :
       {"AB==", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw"})
    EXPECT_EQ(k::sign(bad, "", "1", "/api/v3/accounts").message(), k::kBadSecret);
}

TEST(KrakenSign, EncodeKeepsOrderAndEncodesValuesOnly) {
  struct Case {
    net::Params params;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"order_id", ""}}, "order_id="},
      {{{"a", "a b+c"}, {"z", "1/2"}}, "a=a%20b%2Bc&z=1%2F2"},
      {{{"sym", "\xC3\xA9"}, {"x", "-._~"}}, "sym=%C3%A9&x=-._~"},
      {{{"we ird", "v"}}, "we ird=v"},
  };
  for (const auto& c : cases) EXPECT_EQ(k::encode(c.params), c.want);
}

TEST(KrakenSign, NonceRisesAndNeverFallsBelowTheClock) {
  k::testing::reset_nonce();
  using namespace std::chrono;
  UtcTime t = UtcTime(milliseconds(1714564800123));
  clock::testing::set_wall([&] { return t; });
  EXPECT_EQ(k::next_nonce(), "1714564800123");
  EXPECT_EQ(k::next_nonce(), "1714564800124");  // same millisecond
  t += seconds(1);
  EXPECT_EQ(k::next_nonce(), "1714564801123");
  t -= hours(1);  // the clock steps back
  EXPECT_EQ(k::next_nonce(), "1714564801124");
  t = UtcTime(milliseconds(-5));
  EXPECT_EQ(k::next_nonce(), "1714564801125");
  k::testing::reset_nonce();
  EXPECT_EQ(k::next_nonce(), "1");  // before 1970 the clock reads 0: the counter goes on
  clock::testing::reset();
}

TEST(KrakenStore, RecordForms) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<k::Store> want;
  };
  const k::Creds kc{"k", "s"};
  const Case cases[] = {
      {"whole", R"({"creds":{"key":"k","secret":"s"},"demo":true})", k::Store{kc, true}},
      {"blanks around", " {\"creds\":{\"key\":\"k\",\"secret\":\"s\"}}\n", k::Store{kc, false}},
      {"creds null, demo", R"({"creds":null,"demo":true})", k::Store{std::nullopt, true}},
      {"empty object", "{}", k::Store{}},
      {"other keys ignored", R"({"x":1,"demo":false,"creds":{"key":"k","secret":"s","y":2}})", k::Store{kc, false}},
      {"key kept as it is", R"({"creds":{"key":" k ","secret":" s\n"}})", k::Store{k::Creds{" k ", " s\n"}, false}},
      {"demo twice", R"({"demo":true,"demo":false})", std::nullopt},
      {"key twice", R"({"creds":{"key":"a","key":"b","secret":"s"}})", std::nullopt},
      {"demo as text", R"({"demo":"true"})", std::nullopt},
      {"demo null", R"({"demo":null})", std::nullopt},
      {"creds without secret", R"({"creds":{"key":"k"}})", std::nullopt},
      {"creds as text", R"({"creds":"k:s"})", std::nullopt},
      {"secret a number", R"({"creds":{"key":"k","secret":1}})", std::nullopt},
      {"text after", R"({} x)", std::nullopt},
      {"array", R"([null,true])", std::nullopt},
      {"not JSON", "kraken", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(k::store_from_json(c.text), c.want);
  }
  EXPECT_EQ(k::store_to_json(k::Store{kc, true}), R"({"creds":{"key":"k","secret":"s"},"demo":true})");
  EXPECT_EQ(k::store_to_json(k::Store{}), R"({"creds":null,"demo":false})");
}

// ---- the record on a real keyring ------------------------------------------------------

class KrakenKeyring : public KrakenTest {
 protected:
  void SetUp() override {
    KrakenTest::SetUp();
    keychain::testing::fail_reads(false);
    keychain::testing::fail_writes(false);
    const std::string& why = keyringtest::ensure();
    if (!why.empty()) GTEST_SKIP() << why;
    (void)keychain::remove(k::kKeychainService, k::kKeychainAccount);
    k::testing::reset_cache();
  }
  void TearDown() override {
    (void)keychain::remove(k::kKeychainService, k::kKeychainAccount);
    KrakenTest::TearDown();
  }
  std::size_t warnings(std::string_view text) {
    std::size_t n = 0;
    for (const auto& l : log_lines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(KrakenKeyring, CacheStates) {
  // Nothing stored: not connected, asked again (with its warning) on every call.
  EXPECT_EQ(*command("kraken_connected"), Json(false));
  EXPECT_EQ(*command("kraken_status"), Json::parse(R"({"connected":false,"demo":false})"));
  EXPECT_EQ(command("kraken_account").message(), "No Kraken account connected.");
  EXPECT_EQ(warnings("[kraken][WARN] load: keychain read failed:"), 3u);
  EXPECT_EQ(fake.call_count(), 0u);

  // Another process stored a record: the cache is still not loaded, so it is read.
  ASSERT_TRUE(keychain::write(k::kKeychainService, k::kKeychainAccount, R"({"creds":null,"demo":true})"));
  EXPECT_EQ(*command("kraken_status"), Json::parse(R"({"connected":false,"demo":true})"));
  EXPECT_EQ(warnings("load: read keychain (connected=false)"), 1u);
  // Loaded now: a later change of the item is not seen.
  ASSERT_TRUE(keychain::write(k::kKeychainService, k::kKeychainAccount, k::store_to_json({k::Creds{"a", "b"}, false})));
  EXPECT_EQ(*command("kraken_connected"), Json(false));

  // Connecting stores the compact record and serves it.
  ASSERT_TRUE(command("set_kraken_creds", {KrakenFake::kKey, KrakenFake::kSecret, true}).ok());
  auto item = keychain::read(k::kKeychainService, k::kKeychainAccount);
  EXPECT_EQ(item.secret, std::string(R"({"creds":{"key":"kraken-test-key","secret":")") + KrakenFake::kSecret +
                             R"("},"demo":true})");
  EXPECT_EQ(*command("kraken_status"), Json::parse(R"({"connected":true,"demo":true})"));
  k::testing::reset_cache();  // as at the next start
  EXPECT_EQ(*command("kraken_status"), Json::parse(R"({"connected":true,"demo":true})"));
  auto account = command("kraken_account");
  ASSERT_TRUE(account.ok()) << account.message();
  EXPECT_EQ(account->dump(),
            R"({"currency":"USD","equity":10250.5,"available_margin":9000.25,"balance":10000.75,"pnl":249.75})");

  // Disconnecting forgets it, in memory and in the keychain, and answers from memory.
  EXPECT_EQ(*command("kraken_disconnect"), Json(nullptr));
  EXPECT_EQ(keychain::read(k::kKeychainService, k::kKeychainAccount).outcome, keychain::Outcome::NoItem);
  const auto before = warnings("load: keychain read failed");
  EXPECT_EQ(*command("kraken_status"), Json::parse(R"({"connected":false,"demo":false})"));
  EXPECT_EQ(warnings("load: keychain read failed"), before);
  EXPECT_EQ(warnings("[kraken][INFO] clear: forgetting stored creds"), 1u);
}

TEST_F(KrakenKeyring, UnreadableItemAndRefusedWrite) {
  ASSERT_TRUE(keychain::write(k::kKeychainService, k::kKeychainAccount, R"({"creds":{"key":"k"},"demo":true})"));
  EXPECT_EQ(*command("kraken_connected"), Json(false));
  EXPECT_EQ(warnings("load: stored credential did not parse (older format?); reconnect to fix"), 1u);

  // The keychain refuses: the command says so, and the pair still serves this process.
  keychain::testing::fail_writes(true);
  auto r = command("set_kraken_creds", {KrakenFake::kKey, KrakenFake::kSecret, true});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("could not save the keys to the keyring: ")) << r.message();
  EXPECT_EQ(r.message().find(KrakenFake::kSecret), std::string::npos);
  EXPECT_EQ(warnings("[kraken][WARN] keychain write failed: "), 1u);
  EXPECT_TRUE(command("kraken_account").ok());
  k::testing::reset_cache();  // the next start reads the earlier item
  EXPECT_EQ(*command("kraken_connected"), Json(false));
}

// ---- the signed call ---------------------------------------------------------------------

TEST_F(KrakenTest, LiveConnectAsksAndADeclineStoresNothing) {
  use_test_pair(true);
  shell.answer = [](const ScriptShell::Asked&) { return false; };
  auto r = command("set_kraken_creds", {"other", "AAAA", false});
  EXPECT_EQ(r.message(), "live account not confirmed");
  ASSERT_EQ(shell.asked().size(), 1u);
  EXPECT_EQ(shell.asked()[0].title, "Confirm live account");
  EXPECT_EQ(shell.asked()[0].message,
            "Connect a LIVE Kraken Futures account? Orders placed on it use real money and leverage.");
  EXPECT_EQ(k::load(), (k::Store{k::Creds{KrakenFake::kKey, KrakenFake::kSecret}, true}));
  // A demo pair is stored without a dialog.
  EXPECT_EQ(command("set_kraken_creds", {"other", "AAAA", true}).message(),
            "could not save the keys to the keyring: keychain write failed: writes switched off");
  EXPECT_EQ(shell.asked().size(), 1u);
  EXPECT_EQ(k::load(), (k::Store{k::Creds{"other", "AAAA"}, true}));
}

TEST_F(KrakenTest, RequestFrame) {
  use("someone-else", KrakenFake::kSecret, false);
  EXPECT_EQ(fakes::run(k::request(k::Method::Get, "accounts", {})).message(), "authenticationError");
  use_test_pair(false);
  ASSERT_TRUE(fakes::run(k::request(k::Method::Get, "accounts", {})).ok());
  ASSERT_TRUE(fakes::run(k::request(k::Method::Post, "cancelorder", {})).ok());
  ASSERT_TRUE(fakes::run(k::request(k::Method::Get, "openorders", {{"a", "a b+c"}})).ok());
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[0].auth_ok);
  // GET without parameters: no "?"; a live record goes to the live host.
  EXPECT_EQ(calls[1].env, "live");
  EXPECT_EQ(calls[1].target, "/derivatives/api/v3/accounts");
  EXPECT_TRUE(calls[1].auth_ok);
  // POST without parameters: an empty body, still a form.
  EXPECT_EQ(calls[2].method, "POST");
  EXPECT_EQ(calls[2].body, "");
  EXPECT_TRUE(calls[2].auth_ok);
  EXPECT_EQ(calls[3].target, "/derivatives/api/v3/openorders?a=a%20b%2Bc");
  EXPECT_TRUE(calls[3].auth_ok);
  // Headers in Kraken's order, after the content type; no user agent.
  std::vector<std::string> names;
  for (const auto& [n, v] : calls[2].headers)
    if (n == "Content-Type" || n == "APIKey" || n == "Authent" || n == "Nonce" || n == "User-Agent") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "APIKey", "Authent", "Nonce"}));
}

// The Futures address written by hand for a local gateway, in any letter case: the key and
// the signature go straight to it, never to a proxy named in the environment, and no
// forged answer of one is ever read as Kraken's.
TEST_F(KrakenTest, NoKeyOrSignatureGoesToAProxy) {
  fakes::LoggingProxy proxy;
  use_test_pair(true);
  std::size_t calls = 0;
  for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy"}) {
    fakes::ProxyEnv env(var, proxy.url());
    for (const char* host : {"LOCALHOST", "LocalHost"}) {
      SCOPED_TRACE(std::string(var) + " " + host);
      std::string demo = fake.demo_url();
      demo.replace(demo.find("127.0.0.1"), 9, host);
      net::endpoints().set(k::endpoints::kFuturesDemo, demo);
      auto account = command("kraken_account");
      ASSERT_TRUE(account.ok()) << account.message();
      EXPECT_EQ((*account)["equity"], 10250.5);
      auto placed = command("kraken_place_order", {"PF_XBTUSD", "buy", 0.5, "market", nullptr});
      ASSERT_TRUE(placed.ok()) << placed.message();
      calls += 2;
    }
  }
  EXPECT_EQ(fake.call_count(), calls);
  for (const auto& c : fake.calls()) EXPECT_TRUE(c.auth_ok) << c.line;
  EXPECT_EQ(proxy.count(), 0u) << proxy.seen();
}

TEST_F(KrakenTest, NothingIsSentWithoutAGoodPairAndASafeAddress) {
  struct Case {
    const char* what;
    std::string key, secret;
    const char* live_url;  // nullptr: the fake
    std::string want;
  };
  const Case cases[] = {
      {"secret not base64", KrakenFake::kKey, "AB==", nullptr, k::kBadSecret},
      {"control character in the key", std::string(KrakenFake::kKey) + "\x01", KrakenFake::kSecret, nullptr,
       "invalid header 'APIKey'"},
      {"line break in the key", std::string(KrakenFake::kKey) + "\r\nX: y", KrakenFake::kSecret, nullptr,
       "invalid header 'APIKey'"},
      {"plain http to another host", KrakenFake::kKey, KrakenFake::kSecret, "http://futures.example.invalid:9",
       "refusing to send Kraken keys over plain HTTP to futures.example.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.live_url) net::endpoints().set(k::endpoints::kFuturesLive, c.live_url);
    use(c.key, c.secret, false);
    EXPECT_EQ(fakes::run(k::request(k::Method::Post, "sendorder", {{"symbol", "PF_XBTUSD"}})).message(), c.want);
    net::endpoints().set(k::endpoints::kFuturesLive, fake.live_url());
  }
  EXPECT_EQ(fake.call_count(), 0u);
  // A bad secret still used up its nonce.
  const UtcTime fixed = UtcTime(std::chrono::milliseconds(1714564800123));
  clock::testing::set_wall([&] { return fixed; });
  const auto n = std::stoull(k::next_nonce());
  use(KrakenFake::kKey, "AB==", true);
  (void)fakes::run(k::request(k::Method::Get, "accounts", {}));
  EXPECT_EQ(std::stoull(k::next_nonce()), n + 2);
  clock::testing::reset();
  // No pair at all: the keychain is asked, nothing is sent.
  k::testing::reset_cache();
  EXPECT_EQ(fakes::run(k::request(k::Method::Get, "accounts", {})).message(), k::kNotConnected);
  EXPECT_EQ(fake.call_count(), 0u);
}

// Signed calls sent at once reach Kraken out of nonce order; a call refused for its nonce
// (nothing was done) goes again with a new one, so every one of them is carried out.
TEST_F(KrakenTest, CallsSentAtOnceAreAllAccepted) {
  use_test_pair(false);
  std::vector<std::future<Result<Json>>> reads;
  for (int i = 0; i < 40; ++i) reads.push_back(fakes::start(k::request(k::Method::Get, "accounts", {})));
  auto cancel = fakes::start(k::request(k::Method::Post, "cancelorder", {{"order_id", "o-1"}}));
  for (auto& r : reads) {
    auto got = r.get();
    EXPECT_TRUE(got.ok()) << got.message();
  }
  auto c = cancel.get();
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ((*c)["result"], "success");
  std::size_t accepted = 0;
  for (const auto& call : fake.calls()) accepted += call.auth_ok;
  EXPECT_EQ(accepted, 41u);
  EXPECT_EQ(calls_to("cancelorder").back().auth_ok, true);
}

// Chart reads waiting on the keychain hold every thread of the blocking pool: a cancel
// reads its key on the order lane and goes out all the same.
TEST_F(KrakenTest, ACancelIsNotHeldByABusyBlockingPool) {
  use_test_pair(false);
  testutil::BusyBlockingPool busy;
  auto cancel = fakes::start(k::request(k::Method::Post, "cancelorder", {{"order_id", "o-1"}}));
  const bool answered = cancel.wait_for(60s) == std::future_status::ready;
  busy.free();  // a failure ends here, not at the suite's time-out
  ASSERT_TRUE(answered);
  auto c = cancel.get();
  ASSERT_TRUE(c.ok()) << c.message();
  EXPECT_EQ(calls_to("cancelorder").size(), 1u);
}

// A pair Kraken does not know is refused once: no newer nonce went out, so the refusal is
// not about the nonce and the call is not sent again.
TEST_F(KrakenTest, AWrongKeyIsNotSentAgain) {
  use("someone-else", KrakenFake::kSecret, false);
  EXPECT_EQ(fakes::run(k::request(k::Method::Post, "cancelorder", {{"order_id", "o-1"}})).message(),
            "authenticationError");
  EXPECT_EQ(fake.call_count(), 1u);
}

// A pair Kraken does not know, in calls sent at once: each refusal is the bare
// "authenticationError" while newer nonces are out, but none of those is accepted either, so
// none is taken for a nonce refusal and nothing is sent twice.
TEST_F(KrakenTest, AWrongKeyIsNotSentAgainAmongCallsSentAtOnce) {
  use("someone-else", KrakenFake::kSecret, false);
  std::vector<std::future<Result<Json>>> reads;
  for (int i = 0; i < 40; ++i) reads.push_back(fakes::start(k::request(k::Method::Get, "accounts", {})));
  auto order = fakes::start(k::request(k::Method::Post, "sendorder", {{"symbol", "PF_XBTUSD"}, {"size", "1"}}));
  for (auto& r : reads) EXPECT_EQ(r.get().message(), "authenticationError");
  EXPECT_EQ(order.get().message(), "authenticationError");
  EXPECT_EQ(fake.call_count(), 41u);
  EXPECT_EQ(calls_to("sendorder").size(), 1u);
}

// An order answered with a redirect is not sent on, and the key goes to no other host; Kraken
// had the order and answered it, so it may have been placed.
TEST_F(KrakenTest, ARedirectedOrderIsSentOnceAndGoesNowhereElse) {
  use_test_pair(false);
  fakes::HttpServer other;
  const std::string away = "http://localhost:" + std::to_string(other.port()) + "/steal";
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    const auto before = calls_to("sendorder").size();
    fake.answer("sendorder", fakes::Resp::redirect(away, code));
    auto a = fakes::run(k::call(k::load(), k::Method::Post, "sendorder", {{"symbol", "PF_XBTUSD"}, {"size", "1"}}));
    ASSERT_FALSE(a.result.ok());
    EXPECT_NE(a.result.message().find(net::status_line(code)), std::string::npos) << a.result.message();
    EXPECT_NE(a.result.message().find("not sent on"), std::string::npos) << a.result.message();
    EXPECT_TRUE(a.fate_unknown);
    EXPECT_EQ(calls_to("sendorder").size(), before + 1);
  }
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(KrakenTest, AnswerRules) {
  fakes::HttpServer server;
  int status = 200;
  std::string body;
  server.fallback([&](const fakes::Req&) {
    fakes::Resp r = fakes::Resp::text(body, status);
    return r;
  });
  net::endpoints().set(k::endpoints::kFuturesDemo, server.url());
  use_test_pair(true);
  struct Case {
    int status;
    std::string body;
    std::string want;  // "" for success
  };
  const Case cases[] = {
      {200, R"({"result":"success","x":1})", ""},
      {200, R"({"x":1})", ""},
      {200, R"({"result":"error","error":"apiLimitExceeded"})", "apiLimitExceeded"},
      {500, R"({"result":"error","error":"nonceBelowThreshold"})", "nonceBelowThreshold"},
      {200, R"({"result":"error","error":""})", "Kraken rejected the request."},
      {200, R"({"result":"error"})", "Kraken rejected the request."},
      {200, R"({"result":"error","error":7})", "Kraken rejected the request."},
      {401, R"({"result":"success"})", "Kraken returned 401 Unauthorized."},
      {502, "<html>bad gateway</html>", "Kraken returned 502 Bad Gateway."},
      {599, "", "Kraken returned 599 <unknown status code>."},
      {200, "", "Kraken sent an unreadable response."},
      {200, R"({"a":1} trailing)", "Kraken sent an unreadable response."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    status = c.status;
    body = c.body;
    auto r = fakes::run(k::request(k::Method::Get, "accounts", {}));
    EXPECT_EQ(r.ok() ? std::string() : r.message(), c.want);
  }
}

}  // namespace
