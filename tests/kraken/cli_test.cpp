// A trader's session through the real lodestone-cli, one run per step, against the fake
// Kraken Futures service and a private unlocked keyring.
#include <gtest/gtest.h>

#include <regex>

#include "config/keyring.hpp"
#include "fakes/kraken_fake.hpp"
#include "kraken/futures.hpp"
#include "platform/keychain.hpp"
#include "testutil.hpp"

namespace {

using fakes::KrakenFake;
using testutil::TempDir;

// Each run is a new process, so what one step leaves for the next lives only in the keyring, the
// private directories and the fake. The keyring entry is not tied to the temporary directory,
// which is why it is removed both before and after a test.
class KrakenCli : public ::testing::Test {
 protected:
  TempDir dir;
  KrakenFake fake;
  // Numbers the input, output and error files, so a later run does not overwrite those of an
  // earlier one.
  int step = 0;

  void SetUp() override {
    // ensure() returns the reason why no keyring can be used, or an empty text when there is one.
    // Without a keyring the test is skipped, not failed.
    const std::string& why = keyringtest::ensure();
    if (!why.empty()) GTEST_SKIP() << why;
    (void)lode::keychain::remove(lode::kraken::kKeychainService, lode::kraken::kKeychainAccount);
  }
  void TearDown() override {
    (void)lode::keychain::remove(lode::kraken::kKeychainService, lode::kraken::kKeychainAccount);
  }

  // One run of the CLI with one request; its standard output.
  std::string run(const std::string& request, bool confirm_yes = false) {
    const std::string n = std::to_string(step++);
    testutil::write_file(dir.path / ("in" + n), request + "\n");
    const auto& d = dir.path;
    // The cd lets the redirections use short relative names. HOME and the XDG variables point into
    // the temporary directory, which keeps the CLI away from the user's own files, and both
    // service URLs lead to the fake.
    std::string cmd = "cd " + d.string() + " && env HOME=" + d.string() + " XDG_DATA_HOME=" + (d / "data").string() +
                      " XDG_STATE_HOME=" + (d / "state").string() + " XDG_CACHE_HOME=" + (d / "cache").string() + " " +
                      LODESTONE_CLI + " --kraken-futures-url=" + fake.live_url() +
                      " --kraken-demo-url=" + fake.demo_url() + (confirm_yes ? " --confirm-yes" : "") + " < in" + n +
                      " > out" + n + " 2> err" + n;
    // A refused request also ends with exit code 0, because its error is part of the JSON on
    // standard output. A non-zero code thus means that the run itself went wrong.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << request;
    return testutil::read_file(d / ("out" + n));
  }
  // Takes from the fake's calls those that reached the order endpoint, in the order received.
  // Orders that the fake refused are included, and the counts in the tests rely on that.
  std::vector<std::string> sent_orders() const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls())
      if (c.path == "/derivatives/api/v3/sendorder") out.push_back(c.line);
    return out;
  }
};

// Key and secret are pasted in unescaped. A test uses this to send a JSON escape inside the key,
// so ordinary values must not contain quotes or backslashes.
std::string creds(const std::string& key, const std::string& secret, bool demo) {
  return R"({"cmd":"set_kraken_creds","args":{"key":")" + key + R"(","secret":")" + secret + R"(","demo":)" +
         (demo ? "true" : "false") + "}}";
}

// The steps build on each other: the stored pair, the number of orders and the demo or live state
// carry over from one run to the next, so a step cannot be moved or removed alone.
TEST_F(KrakenCli, DemoThenLiveSession) {
  const std::string key = KrakenFake::kKey, secret = KrakenFake::kSecret;
  EXPECT_EQ(run(creds(key, secret, true)), "{\"ok\":null}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_status","args":{}})"), "{\"ok\":{\"connected\":true,\"demo\":true}}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_account","args":{}})"),
            "{\"ok\":{\"currency\":\"USD\",\"equity\":10250.5,\"available_margin\":9000.25,\"balance\":10000.75,"
            "\"pnl\":249.75}}\n");
  // A negative quantity is a short position, which is why the close further down is a buy of 2.
  EXPECT_NE(run(R"({"cmd":"kraken_positions","args":{}})").find("\"qty\":-2.0"), std::string::npos);

  auto placed = run(
      R"({"cmd":"kraken_place_order","args":{"symbol":"PF_XBTUSD","side":"buy","qty":0.5,"orderType":"limit","limitPrice":65000.5}})");
  EXPECT_NE(placed.find("\"status\":\"placed\""), std::string::npos) << placed;
  // A demo order goes out without a question to the trader. Only live orders ask.
  EXPECT_EQ(placed.find("confirm"), std::string::npos);
  ASSERT_EQ(sent_orders().size(), 1u);
  // The client order id differs from run to run, so a pattern checks its form of 32 hex digits. On
  // the wire "limit" has become "lmt".
  EXPECT_TRUE(std::regex_match(
      sent_orders()[0], std::regex("fake_kraken: demo POST /derivatives/api/v3/sendorder body=orderType=lmt&symbol="
                                   "PF_XBTUSD&side=buy&size=0.5&limitPrice=65000.5&cliOrdId=[0-9a-f]{32} auth=ok")))
      << sent_orders()[0];

  // This order does reach the fake and is refused there, so it counts as the second one sent.
  EXPECT_EQ(
      run(R"({"cmd":"kraken_place_order","args":{"symbol":"PF_REFUSE","side":"buy","qty":1,"orderType":"market"}})"),
      "{\"err\":\"Kraken refused the order: insufficientAvailableFunds\"}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_cancel_order","args":{"id":"gone"}})"), "{\"err\":\"cancel failed: notFound\"}\n");

  // Live without the trader's yes: refused, still demo.
  auto declined = run(creds(key, secret, false));
  // The output holds the question as well as the answer, so these checks search in it instead of
  // comparing the whole.
  EXPECT_NE(declined.find("\"title\":\"Confirm live account\""), std::string::npos) << declined;
  EXPECT_NE(declined.find("{\"err\":\"live account not confirmed\"}"), std::string::npos) << declined;
  // The declined live pair was not stored: the demo pair from the first step is still in use.
  EXPECT_EQ(run(R"({"cmd":"kraken_status","args":{}})"), "{\"ok\":{\"connected\":true,\"demo\":true}}\n");

  EXPECT_NE(run(creds(key, secret, false), true).find("{\"ok\":null}"), std::string::npos);
  auto live =
      run(R"({"cmd":"kraken_place_order","args":{"symbol":"PF_XBTUSD","side":"buy","qty":0.5,"orderType":"market"}})",
          true);
  EXPECT_NE(live.find("Place a LIVE buy order: 0.5 PF_XBTUSD, on Kraken Futures. Real money and leverage."),
            std::string::npos)
      << live;
  // The three are the limit order, the refused one and this live market order, which is therefore
  // at index 2.
  ASSERT_EQ(sent_orders().size(), 3u);
  EXPECT_TRUE(sent_orders()[2].starts_with("fake_kraken: live POST")) << sent_orders()[2];

  // Run without --confirm-yes, so the trader's answer is no. The question already names side and
  // size, which means the position was looked up first, but no order may follow and the count
  // stays at three.
  auto close = run(R"({"cmd":"kraken_close_position","args":{"symbol":"PF_XBTUSD"}})");
  EXPECT_NE(
      close.find("Close your LIVE PF_XBTUSD position at market: buy 2, on Kraken Futures. Real money and leverage."),
      std::string::npos)
      << close;
  EXPECT_NE(close.find("{\"err\":\"Live order cancelled\"}"), std::string::npos);
  EXPECT_EQ(sent_orders().size(), 3u);

  // Bad pairs: nothing reaches the fake, or the fake refuses.
  const auto before = fake.call_count();
  // Storing a pair does not test it: set_kraken_creds answers ok, and the fault shows only when
  // the account request has to use the secret.
  EXPECT_EQ(run(creds(key, "AB==", true)), "{\"ok\":null}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_account","args":{}})"),
            "{\"err\":\"API secret is not valid base64 — re-copy it from Kraken.\"}\n");
  EXPECT_EQ(run(creds(key + "\\u0001", secret, true)), "{\"ok\":null}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_account","args":{}})"), "{\"err\":\"invalid header 'APIKey'\"}\n");
  // Both bad pairs were stopped inside the CLI. The next one has a well-formed but wrong secret,
  // so it does reach the fake, and the refusal comes from there.
  EXPECT_EQ(fake.call_count(), before);
  EXPECT_EQ(run(creds(key, "AAAA", true)), "{\"ok\":null}\n");
  EXPECT_EQ(run(R"({"cmd":"kraken_account","args":{}})"), "{\"err\":\"authenticationError\"}\n");

  // The log lies below the XDG_STATE_HOME that run() sets. The line about the keychain must be
  // there, which shows that this is the log of these runs, and neither key nor secret may appear
  // in it.
  std::string log = testutil::read_file(dir.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  EXPECT_NE(log.find("[kraken][INFO] load: read keychain (connected=true)"), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(log.find("AAECAwQFBgcICQoL"), std::string::npos);
}

// Answers that do not say what became of an order: a gateway's 5xx page or a 2xx body
// that cannot be read. The order may exist: the trader is told to look, and it went out once.
TEST_F(KrakenCli, OrderWhoseFateIsUnknownIsSentOnce) {
  EXPECT_EQ(run(creds(KrakenFake::kKey, KrakenFake::kSecret, true)), "{\"ok\":null}\n");
  // The opening bracket is closed by the text of each case. PF_BUSY goes without this prefix,
  // because a refusal in Kraken's own words leaves no doubt about the order.
  const std::string unknown = "order state unknown -- check your Kraken orders before retrying (";
  const std::pair<const char*, std::string> cases[] = {
      {"PF_GW504", unknown + "Kraken returned 504 Gateway Timeout.)"},
      {"PF_GW502", unknown + "Kraken returned 502 Bad Gateway.)"},
      {"PF_GARBLED", unknown + "Kraken sent an unreadable response.)"},
      // Kraken's own refusal, even as a 4xx, stays a refusal.
      {"PF_BUSY", "apiLimitExceeded"},
  };
  for (const auto& [symbol, want] : cases) {
    // The fake keeps its calls across all cases, so each one is measured against the count before
    // it.
    const auto before = sent_orders().size();
    const std::string answer = run(std::string(R"({"cmd":"kraken_place_order","args":{"symbol":")") + symbol +
                                   R"(","side":"buy","qty":1,"orderType":"market"}})");
    EXPECT_EQ(answer, "{\"err\":\"" + want + "\"}\n") << symbol;
    // Exactly one more request: an automatic retry after an unclear answer could place the same
    // order twice.
    EXPECT_EQ(sent_orders().size(), before + 1) << symbol;
  }
}

}  // namespace
