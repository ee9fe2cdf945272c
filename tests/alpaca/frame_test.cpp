// The Alpaca key record, its modes on a real keyring, refusals as user text and numbers.
#include "alpaca/alpaca.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "alpaca/fixture.hpp"
#include "config/keyring.hpp"

namespace {

using namespace alpacatest;
namespace ap = lode::alpaca;

TEST(AlpacaRecord, WrittenCompactInOrder) {
  // The text is compared exactly: the key order is fixed, there are no spaces, and an absent pair
  // is written as null.
  EXPECT_EQ(ap::store_to_json(ap::Store{ap::Pair{"k", "s"}, std::nullopt, true}),
            R"({"paper":{"key":"k","secret":"s"},"live":null,"paper_mode":true})");
  EXPECT_EQ(ap::store_to_json(ap::Store{}), R"({"paper":null,"live":null,"paper_mode":false})");
}

TEST(AlpacaRecord, ReadStrictly) {
  struct Case {
    const char* text;
    std::optional<ap::Store> want;
  };
  const ap::Pair p{"k", "s"};
  // Only paper_mode is required, and it must be a real boolean. A pair may be null or absent, and
  // unknown keys, a different key order and outer spaces are accepted. A pair that is present but
  // incomplete discards the whole record instead of just that pair.
  const Case cases[] = {
      {R"({"paper":{"key":"k","secret":"s"},"live":null,"paper_mode":true})", ap::Store{p, std::nullopt, true}},
      {R"({"paper_mode":true})", ap::Store{std::nullopt, std::nullopt, true}},
      {R"( {"live":{"secret":"s","key":"k","x":1},"paper_mode":false,"other":[1]} )",
       ap::Store{std::nullopt, p, false}},
      {R"({"paper":null,"live":null})", std::nullopt},               // no paper_mode
      {R"({"paper":{"key":"k"},"paper_mode":true})", std::nullopt},  // pair without secret
      {R"({"paper":{"key":"k","secret":1},"paper_mode":true})", std::nullopt},
      {R"({"paper_mode":"true"})", std::nullopt},
      {R"({"paper_mode":true,"paper_mode":false})", std::nullopt},  // repeated key
      {R"({"paper_mode":true} x)", std::nullopt},
      {R"([null,null,true])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ap::store_from_json(c.text), c.want) << c.text;
}

TEST(AlpacaRefusal, OkOrBailWordsTheRefusal) {
  // "é" is two bytes: the 160th character must come whole.
  const std::string long_text = std::string(159, 'a') + "é" + std::string(340, 'b');
  struct Case {
    long status;
    std::string body;
    std::string want;  // "" for a pass
  };
  // A 2xx status passes whatever the body. Otherwise the text is the body's "message" if that is a
  // non-empty string, then the raw body, then the status line. Long text is cut to 160 characters,
  // not bytes: the sample's 160th character fills bytes 160 and 161, so a byte cut would leave
  // half of it. A wash trade refusal is recognised in either letter case, and a byte that is not
  // UTF-8 becomes the replacement character.
  const Case cases[] = {
      {200, "anything", ""},
      {204, "", ""},
      {403, R"({"code":40310000,"message":"insufficient buying power"})", "insufficient buying power"},
      {422, R"({"message":""})", R"({"message":""})"},  // empty message: the body itself
      {500, long_text, std::string(159, 'a') + "é"},
      {404, "", "Alpaca returned 404 Not Found"},
      {599, "", "Alpaca returned 599 <unknown status code>"},
      {403, R"({"message":"potential WASH TRADE detected. use complex orders"})",
       "You have an open order on this symbol. Cancel it first."},
      {403, "Potential wash trade detected", "You have an open order on this symbol. Cancel it first."},
      {400, "bad \xff byte", "bad \xef\xbf\xbd byte"},
      {401, R"({"message":17})", R"({"message":17})"},
  };
  for (const auto& c : cases) {
    lode::net::Response r;
    r.status = c.status;
    r.body = c.body;
    auto out = ap::ok_or_bail(r);
    if (c.want.empty()) {
      EXPECT_TRUE(out.ok()) << c.status;
    } else {
      ASSERT_FALSE(out.ok()) << c.body;
      EXPECT_EQ(out.message(), c.want) << c.body;
    }
  }
}

// Uses the full fixture because num() reports bad text through the log, which the fixture
// captures.
class AlpacaNum : public AlpacaTest {};

TEST_F(AlpacaNum, DecimalTextOrZero) {
  struct Case {
    const char* text;
    double want;
    bool warns;
  };
  // The whole text has to be a decimal number, so a leading space, a thousands comma, hex or an
  // unfinished exponent gives 0 with a warning. Empty text gives 0 too, but silently.
  const Case cases[] = {
      {"187.25", 187.25, false}, {"-3", -3, false},  {"+2.5", 2.5, false}, {"1e3", 1000, false},
      {".5", 0.5, false},        {"5.", 5, false},   {"", 0, false},       {"n/a", 0, true},
      {" 1", 0, true},           {"1,000", 0, true}, {"0x10", 0, true},    {"1e", 0, true},
  };
  for (const auto& c : cases) {
    // The log keeps growing through the loop, so each case compares its length before and after
    // the call.
    const auto before = log_lines().size();
    EXPECT_EQ(ap::num(c.text), c.want) << c.text;
    EXPECT_EQ(log_lines().size() > before, c.warns) << c.text;
  }
  // These spellings parse as numbers and are not turned into 0, so a caller can receive a value
  // that is not finite.
  EXPECT_TRUE(std::isinf(ap::num("-Infinity")));
  EXPECT_TRUE(std::isnan(ap::num("NaN")));
  bool found = false;
  for (const auto& l : log_lines())
    found |= l.find("unparseable number from Alpaca: \"n/a\" — using 0") != std::string::npos;
  EXPECT_TRUE(found);
}

// ---- modes and the keychain, on a real keyring -----------------------------------------------

class AlpacaKeyring : public AlpacaTest {
 protected:
  // The base SetUp switches the keychain off, so it has to run before the switches are turned back
  // on. The cache is reset last, so that the first load of the test goes to the keyring, by then
  // emptied.
  void SetUp() override {
    AlpacaTest::SetUp();
    lode::keychain::testing::fail_reads(false);
    lode::keychain::testing::fail_writes(false);
    const std::string& why = keyringtest::ensure();
    if (!why.empty()) GTEST_SKIP() << why;
    (void)lode::keychain::remove(ap::kKeychainService, ap::kKeychainAccount);
    ap::testing::reset_cache();
  }
  // The item is removed before the base TearDown so that no keys stay behind in the keyring for a
  // later test.
  void TearDown() override {
    (void)lode::keychain::remove(ap::kKeychainService, ap::kKeychainAccount);
    AlpacaTest::TearDown();
  }
  static std::string status() { return command("alpaca_status")->dump(); }
  // Reads the keyring directly, past the program's cached record. Any outcome other than Found
  // gives "(none)".
  static std::string stored() {
    auto r = lode::keychain::read(ap::kKeychainService, ap::kKeychainAccount);
    return r.outcome == lode::keychain::Outcome::Found ? r.secret : "(none)";
  }
  // Counts matching lines, not matches: a line holding the text twice counts once.
  std::size_t count(const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : log_lines()) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(AlpacaKeyring, ModeTransitions) {
  struct Step {
    const char* what;
    std::function<lode::Result<Json>()> act;
    bool confirm;
    const char* answer;  // the command's reply as JSON, or its error text
    const char* status;
  };
  const std::string pk = kPaper.key, ps = kPaper.secret, lk = kLive.key, ls = kLive.secret;
  // The steps build on each other, so their order matters: switching to live must fail before a
  // live pair exists and succeed after. "confirm" is what the dialog would answer. In "to live
  // asks nothing" it is false and the switch still works, which shows that changing mode opens no
  // dialog. Disconnecting clears both pairs and sets paper_mode back to false.
  const Step steps[] = {
      {"fresh", [] { return command("alpaca_connected"); }, true, "false",
       R"({"paper_connected":false,"live_connected":false,"paper_mode":false})"},
      {"paper pair",
       [&] {
         return command("set_alpaca_creds", {pk, ps, true});
       },
       true, "null", R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"},
      {"live declined",
       [&] {
         return command("set_alpaca_creds", {lk, ls, false});
       },
       false, "live account not confirmed", R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"},
      {"to live without a pair", [] { return command("alpaca_set_mode", {false}); }, true, "No live keys stored.",
       R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"},
      {"live confirmed",
       [&] {
         return command("set_alpaca_creds", {lk, ls, false});
       },
       true, "null", R"({"paper_connected":true,"live_connected":true,"paper_mode":false})"},
      {"back to paper", [] { return command("alpaca_set_mode", {true}); }, true, "null",
       R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"},
      {"to live asks nothing", [] { return command("alpaca_set_mode", {false}); }, false, "null",
       R"({"paper_connected":true,"live_connected":true,"paper_mode":false})"},
      {"disconnect", [] { return command("alpaca_disconnect"); }, true, "null",
       R"({"paper_connected":false,"live_connected":false,"paper_mode":false})"},
      {"to paper without a pair", [] { return command("alpaca_set_mode", {true}); }, true, "No paper keys stored.",
       R"({"paper_connected":false,"live_connected":false,"paper_mode":false})"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The answer refers to the current step, so it is set anew on each pass.
    shell.answer = [&](const ScriptShell::Asked&) { return s.confirm; };
    auto r = s.act();
    // One column serves both outcomes: the reply as JSON on success, the error text on failure.
    EXPECT_EQ(r.ok() ? r->dump() : r.message(), s.answer);
    EXPECT_EQ(status(), s.status);
    // A fresh process reads the same from the keychain.
    ap::testing::reset_cache();
    EXPECT_EQ(status(), s.status);
  }
  // Disconnecting removes the item itself; it does not leave an empty record behind.
  EXPECT_EQ(stored(), "(none)");
  // In all nine steps the interface got a single stream event, so changes of mode do not announce
  // the stream as down.
  EXPECT_EQ(shell.events(), (std::vector<std::string>{"alpaca-stream \"down\""}));
  // Only the two live pairs asked, with the wording of a live account.
  auto asked = shell.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Confirm live account");
  EXPECT_EQ(asked[0].message, "Connect a LIVE Alpaca account? Orders placed on it use real money.");
}

TEST_F(AlpacaKeyring, MissingItemReadOnceParseFailureEveryTime) {
  // The counter runs on across tests, so only differences are compared.
  const int before = ap::testing::keychain_reads();
  EXPECT_EQ(status(), R"({"paper_connected":false,"live_connected":false,"paper_mode":false})");
  EXPECT_EQ(command("alpaca_connected")->dump(), "false");
  // Two commands cost one read: that the item is missing is remembered.
  EXPECT_EQ(ap::testing::keychain_reads() - before, 1);
  EXPECT_EQ(count("load: no stored keys — broker idle until connected"), 1u);

  // The text is valid JSON but lacks paper_mode, so it does not parse as a record.
  ASSERT_TRUE(lode::keychain::write(ap::kKeychainService, ap::kKeychainAccount, R"({"paper":null})").ok());
  ap::testing::reset_cache();
  const int mid = ap::testing::keychain_reads();
  EXPECT_EQ(status(), R"({"paper_connected":false,"live_connected":false,"paper_mode":false})");
  EXPECT_EQ(status(), R"({"paper_connected":false,"live_connected":false,"paper_mode":false})");
  // A record that does not parse is not remembered, so two commands make two reads and log two
  // warnings.
  EXPECT_EQ(ap::testing::keychain_reads() - mid, 2);
  EXPECT_EQ(count("load: stored credential did not parse (older format?); reconnect to fix"), 2u);
  EXPECT_EQ(stored(), R"({"paper":null})");  // kept until a save replaces it

  ASSERT_TRUE(lode::keychain::write(ap::kKeychainService, ap::kKeychainAccount, R"({"paper_mode":true})").ok());
  // The cache was not reset after this write, yet the new record is seen, because the failed parse
  // left nothing cached.
  EXPECT_EQ(status(), R"({"paper_connected":false,"live_connected":false,"paper_mode":true})");
  EXPECT_EQ(count("load: read keychain (paper=false live=false)"), 1u);
  EXPECT_EQ(fakes::run(ap::load_async()), (ap::Store{std::nullopt, std::nullopt, true}));
}

TEST_F(AlpacaKeyring, RefusedWriteStillServesThisProcess) {
  // Only writes fail here; reads still work, so stored() below can show that nothing reached the
  // keyring.
  lode::keychain::testing::fail_writes(true);
  auto r = command("set_alpaca_creds", {std::string(kPaper.key), std::string(kPaper.secret), true});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.message().starts_with("could not save the keys to the keyring: ")) << r.message();
  // The error is shown to the user, so it must not repeat the secret.
  EXPECT_EQ(r.message().find(kPaper.secret), std::string::npos);
  // The command failed, yet the pair is connected: the record in memory is updated even when it
  // cannot be saved.
  EXPECT_EQ(status(), R"({"paper_connected":true,"live_connected":false,"paper_mode":true})");
  EXPECT_EQ(stored(), "(none)");
  EXPECT_EQ(count("keychain write failed: "), 1u);
}

// set_alpaca_creds and alpaca_set_mode at the same moment: each writer starts from the
// other's result, so no pair is lost.
TEST_F(AlpacaTest, WritersRacingLoseNoPair) {
  // The loss depends on timing, so the race is run 200 times, each from a record with just the
  // paper pair.
  for (int round = 0; round < 200; ++round) {
    use(kPaper, std::nullopt, true);
    // The last argument files the pair as live. Calling ap::store directly involves no dialog.
    std::thread a([] { (void)ap::store(kLive.key, kLive.secret, false); });
    std::thread b([] {
      // If set_mode read the record, the other thread then added the live pair, and set_mode wrote
      // back its older copy, the live pair would vanish. The results are ignored because keychain
      // writes fail in this fixture; the record in memory is what counts.
      for (int i = 0; i < 3; ++i) (void)ap::set_mode(true);
    });
    a.join();
    b.join();
    ap::Store s = ap::load();
    // Both pairs must survive in either order. paper_mode is not checked, since it depends on
    // which thread wrote last.
    ASSERT_EQ(s.paper, kPaper) << round;
    ASSERT_EQ(s.live, kLive) << round;
  }
}

}  // namespace
