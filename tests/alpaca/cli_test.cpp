// A stock trader's session through the real lodestone-cli, one run per step, against the
// fake Alpaca services and a private unlocked keyring.
#include <gtest/gtest.h>

#include <regex>

#include "alpaca/alpaca.hpp"
#include "config/keyring.hpp"
#include "fakes/alpaca_fake.hpp"
#include "platform/keychain.hpp"
#include "testutil.hpp"

namespace {

using fakes::AlpacaFake;
using testutil::TempDir;

// Each test has its own directory and fake servers, but each run() is a new process, so state
// passes between steps only through the keyring and the files under the directory. The keyring
// entry lies outside that directory, which is why it is removed both before and after a test.
class AlpacaCli : public ::testing::Test {
 protected:
  TempDir dir;
  AlpacaFake fake;
  int step = 0;

  void SetUp() override {
    // An empty string means the keyring is ready; otherwise it holds the reason for the skip.
    // GoogleTest still calls TearDown after a skip in SetUp.
    const std::string& why = keyringtest::ensure();
    if (!why.empty()) GTEST_SKIP() << why;
    (void)lode::keychain::remove(lode::alpaca::kKeychainService, lode::alpaca::kKeychainAccount);
  }
  void TearDown() override {
    (void)lode::keychain::remove(lode::alpaca::kKeychainService, lode::alpaca::kKeychainAccount);
  }

  // One run of the CLI with one request; its standard output.
  std::string run(const std::string& request, bool confirm_yes = false) {
    // The number keeps the files of each run apart: the first uses in0, out0 and err0, the next
    // in1, out1 and err1.
    const std::string n = std::to_string(step++);
    testutil::write_file(dir.path / ("in" + n), request + "\n");
    const auto& d = dir.path;
    // HOME and the XDG directories all point into the test's directory, so the program neither
    // reads nor changes the user's own files. The cd lets the redirections at the end use bare
    // file names.
    std::string cmd = "cd " + d.string() + " && env HOME=" + d.string() + " XDG_DATA_HOME=" + (d / "data").string() +
                      " XDG_STATE_HOME=" + (d / "state").string() + " XDG_CACHE_HOME=" + (d / "cache").string() + " " +
                      LODESTONE_CLI + " --alpaca-paper-url=" + fake.paper_url() +
                      " --alpaca-live-url=" + fake.live_url() + " --alpaca-data-url=" + fake.data_url() +
                      (confirm_yes ? " --confirm-yes" : "") + " < in" + n + " > out" + n + " 2> err" + n;
    // A refused command still ends with status 0: the refusal is an "err" line on standard output.
    // A nonzero status therefore means that the run itself failed.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << request;
    return testutil::read_file(d / ("out" + n));
  }
  // Collects the request lines of one HTTP method from the fake's calls, whichever of its servers
  // received them, in the order the fake lists them.
  std::vector<std::string> lines_of(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls())
      if (c.method == method) out.push_back(c.line);
    return out;
  }
};

// Key and secret are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string creds(const std::string& key, const std::string& secret, bool paper) {
  return R"({"cmd":"set_alpaca_creds","args":{"key":")" + key + R"(","secret":")" + secret + R"(","paper":)" +
         (paper ? "true" : "false") + "}}";
}

TEST_F(AlpacaCli, PaperThenLiveSession) {
  EXPECT_EQ(run(creds("PKTEST", "paper-secret", true)), "{\"ok\":null}\n");
  // This is a second process, so a connected paper account shows that the first one really saved
  // the pair.
  EXPECT_EQ(run(R"({"cmd":"alpaca_status","args":{}})"),
            "{\"ok\":{\"paper_connected\":true,\"live_connected\":false,\"paper_mode\":true}}\n");
  EXPECT_EQ(run(R"({"cmd":"alpaca_account","args":{}})"),
            "{\"ok\":{\"status\":\"ACTIVE\",\"currency\":\"USD\",\"equity\":100250.5,\"cash\":50000.25,"
            "\"buying_power\":200500.5,\"paper\":true}}\n");
  auto orders = run(R"({"cmd":"alpaca_orders","args":{}})");
  EXPECT_NE(orders.find(R"("symbol":"AAPL","side":"buy","qty":5.0,"order_type":"limit")"), std::string::npos) << orders;
  EXPECT_NE(orders.find(R"("symbol":"MSFT","side":"buy","qty":0.0,)"), std::string::npos) << orders;
  // Only the paper pair is stored at this point, so no order may be marked as live.
  EXPECT_EQ(orders.find("\"live\":true"), std::string::npos);

  auto placed = run(
      R"({"cmd":"alpaca_place_order","args":{"symbol":"AAPL","side":"buy","qty":2.5,"orderType":"limit","limitPrice":187.5,"tif":"day"}})");
  EXPECT_NE(placed.find("\"live\":false"), std::string::npos) << placed;
  // A paper order goes out without a dialog, even though this run has no --confirm-yes.
  EXPECT_EQ(placed.find("confirm"), std::string::npos);
  // Stops the test here if the count is wrong, because the next check indexes the first line.
  ASSERT_EQ(lines_of("POST").size(), 1u);
  // The quantity and limit arrive as numbers but must leave as decimal strings, 2.5 becoming
  // "2.5". The order id differs between runs, so the pattern asks just for 32 hex digits.
  // regex_match has to cover the whole line, so an extra or missing field fails too.
  EXPECT_TRUE(std::regex_match(
      lines_of("POST")[0], std::regex(R"(fake_alpaca: paper POST /v2/orders body=\{"client_order_id":"[0-9a-f]{32}",)"
                                      R"("limit_price":"187\.5","qty":"2\.5","side":"buy","symbol":"AAPL",)"
                                      R"("time_in_force":"day","type":"limit"\} auth=ok)")))
      << lines_of("POST")[0];
  EXPECT_EQ(
      run(R"({"cmd":"alpaca_place_order","args":{"symbol":"WASH","side":"buy","qty":1,"orderType":"market","tif":"day"}})"),
      "{\"err\":\"You have an open order on this symbol. Cancel it first.\"}\n");

  EXPECT_EQ(run(R"({"cmd":"alpaca_quote","args":{"symbol":"AAPL"}})"),
            "{\"ok\":{\"symbol\":\"AAPL\",\"last\":187.5,\"bid\":187.4,\"ask\":187.6,\"change\":3.0,"
            "\"change_pct\":1.6216216216216217}}\n");
  EXPECT_NE(run(R"({"cmd":"alpaca_quote","args":{"symbol":"PRE"}})").find(R"("change":0.0,"change_pct":0.0)"),
            std::string::npos);
  (void)run(R"({"cmd":"alpaca_quote","args":{"symbol":"X/../v2/account"}})");
  EXPECT_EQ(fake.calls().back().line,
            "fake_alpaca: data GET /v2/stocks/X%2F..%2Fv2%2Faccount/snapshot?feed=iex body= auth=ok");

  // The "stock:" prefix marks the symbol as a stock. The pattern wants the three bar times in
  // ascending order, 60 seconds apart, and on one line, since the dot does not match a line break.
  auto history = run(R"({"cmd":"load_history","args":{"symbol":"stock:AAPL"}})");
  EXPECT_TRUE(std::regex_search(history, std::regex(R"("time":1709735400,.*"time":1709735460,.*"time":1709735520)")))
      << history;

  // Live without the trader's yes: refused, status unchanged.
  auto declined = run(creds("AKTEST", "live-secret", false));
  // Without --confirm-yes the dialog is answered no. Its text shares standard output with the
  // reply, so these checks search the output instead of comparing all of it.
  EXPECT_NE(declined.find("\"title\":\"Confirm live account\""), std::string::npos) << declined;
  EXPECT_NE(declined.find("{\"err\":\"live account not confirmed\"}"), std::string::npos) << declined;
  EXPECT_EQ(run(R"({"cmd":"alpaca_status","args":{}})"),
            "{\"ok\":{\"paper_connected\":true,\"live_connected\":false,\"paper_mode\":true}}\n");
  EXPECT_NE(run(creds("AKTEST", "live-secret", false), true).find("{\"ok\":null}"), std::string::npos);
  // Saving the live pair also switches the mode to live, and the paper pair stays stored beside
  // it.
  EXPECT_EQ(run(R"({"cmd":"alpaca_status","args":{}})"),
            "{\"ok\":{\"paper_connected\":true,\"live_connected\":true,\"paper_mode\":false}}\n");

  auto close = run(R"({"cmd":"alpaca_close_position","args":{"symbol":"AAPL"}})");
  EXPECT_NE(close.find("Close your LIVE AAPL position at market. This uses real money."), std::string::npos) << close;
  EXPECT_NE(close.find("{\"err\":\"Live order cancelled\"}"), std::string::npos) << close;
  // The refusal has to come before the request. With no DELETE seen by the fake, the position was
  // not touched.
  EXPECT_TRUE(lines_of("DELETE").empty());

  // The log lies under XDG_STATE_HOME and is read after the last run. It may say which pairs are
  // present, but none of the four key or secret values may appear in it.
  std::string log = testutil::read_file(dir.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  EXPECT_NE(log.find("[alpaca][INFO] load: read keychain (paper=true live=true)"), std::string::npos);
  for (const char* secret : {"PKTEST", "paper-secret", "AKTEST", "live-secret"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Answers that do not say what became of an order: a gateway's or proxy's 5xx, or a 200
// whose body is no order. The order may exist: the trader is told to look, and it went out once.
TEST_F(AlpacaCli, OrderWhoseFateIsUnknownIsSentOnce) {
  // A paper account keeps dialogs out of the output, so each answer below can be compared whole.
  EXPECT_EQ(run(creds("PKTEST", "paper-secret", true)), "{\"ok\":null}\n");
  // The text ends in an open bracket, and each case adds its cause and closes it.
  const std::string unknown = "order state unknown -- check your Alpaca orders before retrying (";
  // The symbol selects how the fake answers the order.
  const std::pair<const char*, std::string> cases[] = {
      {"GW502", unknown + "Alpaca returned 502 Bad Gateway)"},
      {"GW500", unknown + "Alpaca returned 500 Internal Server Error)"},
      {"GARBLED", unknown + "error decoding response body)"},
      // Alpaca's own refusal stays a refusal.
      {"WASH", "You have an open order on this symbol. Cancel it first."},
  };
  for (const auto& [symbol, want] : cases) {
    // Counting before and after shows exactly one POST per order. If the program retried on a 502,
    // the count would rise by two, and the trader could end up holding the order twice.
    const auto before = lines_of("POST").size();
    const std::string answer = run(std::string(R"({"cmd":"alpaca_place_order","args":{"symbol":")") + symbol +
                                   R"(","side":"buy","qty":1,"orderType":"market","tif":"day"}})");
    EXPECT_EQ(answer, "{\"err\":\"" + want + "\"}\n") << symbol;
    EXPECT_EQ(lines_of("POST").size(), before + 1) << symbol;
  }
}

}  // namespace
