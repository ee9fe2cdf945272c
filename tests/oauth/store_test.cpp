// The sign-in token store: pieces in the keychain, the slot per environment, the strict
// reader and the three synchronous sign-in commands.
#include "oauth/oauth_fixture.hpp"

namespace {

using namespace oauthtest;
namespace oauth = lode::oauth;
using oauth::StoredTokens;

class TokenStore : public OauthTest {};

// A record whose JSON is exactly `chars` characters with "é" as its character `e_at`.
StoredTokens record_of_chars(std::size_t chars, std::size_t e_at) {
  // With an empty token the JSON is 55 characters, so 1200 characters need a token of 1145. The
  // difference is unsigned, so chars must not be below that overhead.
  StoredTokens t{"", std::nullopt, 0};
  std::size_t overhead = oauth::char_count(oauth::to_json(t));
  std::size_t fill = chars - overhead;
  // JSON begins {"access_token":" (17 characters): the token's character k is the
  // record's character 17 + k.
  std::string token;
  // Places "é" only when e_at lies inside the token, from 17 up to 16 + fill; outside it the token
  // would be plain "a".
  for (std::size_t k = 0; k < fill; ++k) token += (17 + k == e_at) ? "\u00e9" : "a";
  t.access_token = token;
  EXPECT_EQ(oauth::char_count(oauth::to_json(t)), chars);
  return t;
}

TEST_F(TokenStore, PiecesAreCharactersNotBytes) {
  struct Case {
    std::size_t chars, e_at;
    const char* second;  // the second entry's text
  };
  const Case cases[] = {
      {1200, 1150, "<none>"},  // exactly one piece, 1,201 bytes
      {1201, 1150, "}"},       // one character more: a second piece
      {1300, 1199, nullptr},   // "é" is the first piece's last character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chars);
    clear_slots("tastytrade");
    // The refresh token is null and the expiry 0, so the length depends on the access token alone.
    StoredTokens t = record_of_chars(c.chars, c.e_at);
    ASSERT_TRUE(oauth::store("tastytrade", t));
    std::string p0 = entry_text("tastytrade");
    EXPECT_EQ(oauth::char_count(p0), 1200u);
    // 1200 characters with one two-byte "é" make 1201 bytes. A split by bytes would cut the last
    // case's "é" in half.
    EXPECT_EQ(p0.size(), 1201u);
    if (c.e_at == 1199) EXPECT_EQ(p0.substr(p0.size() - 2), "\u00e9");
    // A null pointer means only the length is checked: 1300 - 1200 leaves 100 characters for the
    // second piece.
    if (c.second)
      EXPECT_EQ(entry_text("tastytrade#1"), c.second);
    else
      EXPECT_EQ(oauth::char_count(entry_text("tastytrade#1")), 100u);
    EXPECT_EQ(entry_text("tastytrade#2"), "<none>");
    EXPECT_EQ(oauth::load("tastytrade"), t);
  }
}

TEST_F(TokenStore, ShorterRecordDeletesLeftOverPieces) {
  // 3000 characters of token and 54 around it make 3054, stored as pieces of 1200, 1200 and 654.
  StoredTokens big{std::string(3000, 'x'), "r", 5};
  ASSERT_TRUE(oauth::store("tastytrade", big));
  EXPECT_NE(entry_text("tastytrade#2"), "<none>");
  // This record has 1555 characters and fills two pieces. The old third one must go, since text
  // behind the object makes a record unreadable to the strict reader.
  StoredTokens two{std::string(1500, 'y'), std::nullopt, 7};
  ASSERT_TRUE(oauth::store("tastytrade", two));
  EXPECT_NE(entry_text("tastytrade#1"), "<none>");
  EXPECT_EQ(entry_text("tastytrade#2"), "<none>");
  EXPECT_EQ(oauth::load("tastytrade"), two);
}

TEST_F(TokenStore, SandboxSlotOnlyForExactlyOne) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* provider;
    const char* slot;
  };
  // Only the exact text "1" together with the exact name "tastytrade" selects the sandbox slot; a
  // space, a leading zero or a capital letter keeps the plain one.
  const Case cases[] = {
      {"1", "tastytrade", "tastytrade@sandbox"},
      {" 1", "tastytrade", "tastytrade"},
      {"true", "tastytrade", "tastytrade"},
      {"01", "tastytrade", "tastytrade"},
      {nullptr, "tastytrade", "tastytrade"},
      {"1", "coinbase", "coinbase"},
      {"1", "alpaca", "alpaca"},
      {"1", "Tastytrade", "Tastytrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " with " + (c.value ? c.value : "(unset)"));
    clear_slots(c.provider);
    if (c.value)
      ::setenv("LODESTONE_TT_SANDBOX", c.value, 1);
    else
      ::unsetenv("LODESTONE_TT_SANDBOX");
    EXPECT_EQ(oauth::slot_of(c.provider), c.slot);
    ASSERT_TRUE(oauth::store(c.provider, StoredTokens{"a", std::nullopt, 0}));
    EXPECT_NE(entry_text(c.slot), "<none>");
    // The slot that must stay empty: for "tastytrade@sandbox" it is "tastytrade", for "coinbase"
    // it is "coinbase@sandbox".
    std::string other = std::string(c.slot) == c.provider ? std::string(c.provider) + "@sandbox" : c.provider;
    EXPECT_EQ(entry_text(other), "<none>");
  }
}

TEST_F(TokenStore, MissingFirstPieceIsNotConnected) {
  // A complete record, but in the second entry. Reading starts at the entry without a number, so
  // this must not pass for a connection.
  ASSERT_TRUE(lode::keychain::write(oauth::kService, "tastytrade#1", R"({"access_token":"a","expires_at":0})"));
  EXPECT_EQ(oauth::load("tastytrade"), std::nullopt);
  EXPECT_EQ(call(&shell, "oauth_connected", {{"provider", "tastytrade"}}).value(), Json(false));
}

// Works on text alone, so it needs neither the keyring nor the fixture.
TEST(TokenJson, StrictReader) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<StoredTokens> want;
  };
  // Unknown keys and white space at the end are accepted, as is a negative expiry. A repeated key,
  // other text behind the object and wrong types are refused. 9223372036854775808 is one more than
  // a signed 64-bit integer holds, and the last case is what a record looks like when a later
  // piece is lost.
  const Case cases[] = {
      {"all three", R"({"access_token":"a","refresh_token":"r","expires_at":5})", StoredTokens{"a", "r", 5}},
      {"null refresh token", R"({"access_token":"a","refresh_token":null,"expires_at":0})", StoredTokens{"a", {}, 0}},
      {"no refresh token", R"({"expires_at":-3,"access_token":"a"})", StoredTokens{"a", {}, -3}},
      {"extra keys", R"({"access_token":"a","expires_at":1,"scope":"x","n":{"a":1}})", StoredTokens{"a", {}, 1}},
      {"white space after", "{\"access_token\":\"a\",\"expires_at\":1} \n", StoredTokens{"a", {}, 1}},
      {"trailing text", R"({"access_token":"a","expires_at":1} x)", std::nullopt},
      {"second object", R"({"access_token":"a","expires_at":1}{})", std::nullopt},
      {"no access token", R"({"expires_at":1})", std::nullopt},
      {"no expiry", R"({"access_token":"a"})", std::nullopt},
      {"expiry as text", R"({"access_token":"a","expires_at":"1"})", std::nullopt},
      {"expiry with a fraction", R"({"access_token":"a","expires_at":1.5})", std::nullopt},
      {"expiry past 64 bits", R"({"access_token":"a","expires_at":9223372036854775808})", std::nullopt},
      {"refresh token a number", R"({"access_token":"a","refresh_token":1,"expires_at":1})", std::nullopt},
      {"key twice", R"({"access_token":"a","access_token":"b","expires_at":1})", std::nullopt},
      {"array", "[]", std::nullopt},
      {"half a record", R"({"access_token":"a","exp)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(oauth::tokens_from_json(c.text), c.want);
  }
  // The writer puts a missing refresh token down as null and keeps this key order.
  EXPECT_EQ(oauth::to_json(StoredTokens{"a\"b", std::nullopt, 7}),
            R"({"access_token":"a\"b","refresh_token":null,"expires_at":7})");
}

TEST(TokenJson, ServiceReplyAndTheRecordMadeOfIt) {
  // With the clock at 1,700,000,000, an "expires_in" of 900 becomes an expiry of 1,700,000,900.
  lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(1'700'000'000)); });
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    StoredTokens want;
  };
  const Case cases[] = {
      {"full",
       R"({"access_token":"a","refresh_token":"n","expires_in":900,"token_type":"Bearer"})",
       true,
       {"a", "n", 1'700'000'900}},
      {"no expires_in", R"({"access_token":"a","refresh_token":"n"})", true, {"a", "n", 0}},
      {"no refresh token keeps the one sent",
       R"({"access_token":"a","expires_in":60})",
       true,
       {"a", "old", 1'700'000'060}},
      {"missing access token", R"({"refresh_token":"n"})", false, {}},
      {"expires_in as text", R"({"access_token":"a","expires_in":"60"})", false, {}},
      {"not JSON", "<html>", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsing comes first and can fail; the record is then made from the parsed reply and the
    // refresh token that was sent, here "old", which is kept when the reply brings none.
    auto r = oauth::token_response_from_json(c.text);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok)
      EXPECT_EQ(oauth::tokens_from(*r, std::string("old")), c.want);
    else
      EXPECT_NE(r.message().find("invalid JSON response"), std::string::npos);
  }
  // There is no fixture here to do this, and a pinned clock would carry over into later tests.
  lode::clock::testing::reset();
}

TEST_F(TokenStore, SetGrantTrimsWipesAndStoresAnExpiredRecord) {
  LogCapture log;
  std::vector<std::string> told;
  auto id = oauth::on_tokens_replaced([&](const std::string& p) { told.push_back(p); });
  // Long enough for three pieces, so the check on the second entry shows that the new record wiped
  // what was left.
  ASSERT_TRUE(oauth::store("tastytrade", StoredTokens{std::string(3000, 'x'), "r", 5}));

  // The last text starts with a no-break space, two bytes in UTF-8, so trimming has to know more
  // than ASCII blanks.
  for (const char* blank : {"", "   ", "\u00a0\t\n"}) {
    auto r = call(&shell, "oauth_set_grant", {{"provider", "tastytrade"}, {"refreshToken", blank}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "paste the refresh token first");
  }
  // A rejected paste leaves the old record in place and tells no listener.
  EXPECT_EQ(oauth::load("tastytrade")->access_token, std::string(3000, 'x'));
  EXPECT_TRUE(told.empty());

  // An ideographic space stands in front and a line break behind; what remains is "rt-pasted", 9
  // characters, the count the log line shows in place of the token.
  auto r = call(&shell, "oauth_set_grant", {{"provider", "tastytrade"}, {"refreshToken", "\u3000 rt-pasted \n"}});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value(), Json(nullptr));
  // The empty access token is paired with an expiry of 1, so the next access is due and fetches a
  // proper one.
  EXPECT_EQ(oauth::load("tastytrade"), (StoredTokens{"", "rt-pasted", 1}));
  EXPECT_EQ(entry_text("tastytrade#1"), "<none>");
  EXPECT_EQ(told, std::vector<std::string>{"tastytrade"});
  EXPECT_NE(log.all().find("set_grant(tastytrade): token_chars=9"), std::string::npos);
  EXPECT_EQ(log.all().find("rt-pasted"), std::string::npos);
  // The listener holds a reference to told and has to go before that variable does.
  oauth::remove_listener(id);
}

TEST_F(TokenStore, ConnectedEvenWhenExpiredAndDisconnectAnnounces) {
  std::vector<std::string> told;
  auto id = oauth::on_tokens_replaced([&](const std::string& p) { told.push_back(p); });
  // The expiry is long past, yet the provider counts as connected, because the command asks only
  // whether a record exists.
  ASSERT_TRUE(oauth::store("coinbase", StoredTokens{"a", std::nullopt, 5}));
  EXPECT_EQ(call(&shell, "oauth_connected", {{"provider", "coinbase"}}).value(), Json(true));
  // The name keeps its case and so leads to a different slot, which is empty.
  EXPECT_EQ(call(&shell, "oauth_connected", {{"provider", "Coinbase"}}).value(), Json(false));

  EXPECT_EQ(call(&shell, "oauth_disconnect", {{"provider", "coinbase"}}).value(), Json(nullptr));
  EXPECT_EQ(call(&shell, "oauth_connected", {{"provider", "coinbase"}}).value(), Json(false));
  // A provider without tokens still gets its event.
  EXPECT_EQ(call(&shell, "oauth_disconnect", {{"provider", "alpaca"}}).value(), Json(nullptr));
  auto results = shell.results();
  // Asserted before the indexing below, which would read past the end if an event were missing.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].dump(), R"({"ok":true,"provider":"coinbase"})");
  EXPECT_EQ(results[1].dump(), R"({"ok":true,"provider":"alpaca"})");
  EXPECT_EQ(told, (std::vector<std::string>{"coinbase", "alpaca"}));
  oauth::remove_listener(id);
}

TEST_F(TokenStore, FailedWriteNamesThePieceAndLogsNoToken) {
  LogCapture log;
  lode::keychain::testing::fail_writes(true);
  auto s = oauth::store("tastytrade", StoredTokens{"secret-at", "secret-rt", 9});
  ASSERT_FALSE(s.ok());
  // The message names the piece by its number from 0; the cause in brackets is left unchecked.
  EXPECT_EQ(s.message().rfind("chunk 0 (", 0), 0u) << s.message();
  lode::keychain::testing::fail_writes(false);
  // The log gives the size of the record, and no part of either token.
  EXPECT_NE(log.all().find("store(tastytrade): json_chars="), std::string::npos);
  EXPECT_EQ(log.all().find("secret-"), std::string::npos);
  // The first piece was not written, so the provider reads as not connected.
  EXPECT_EQ(oauth::load("tastytrade"), std::nullopt);
}

}  // namespace
