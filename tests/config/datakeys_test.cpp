/*
 * Tests how the polygon, databento and llm keys are kept as one JSON item in the keychain and
 * copied into the configuration record. The reader and writer are checked on plain text first; the
 * rest runs against a Secret Service. Those tests typically place raw text in the item, call a
 * setter, a clear or the startup copy, and then compare three things: what the lookup returns,
 * what the item holds and what was logged. The item, the record and the log are shared by the
 * process, so the fixture renews them for each test. The last test runs in its own process with a
 * bus that cannot be reached.
 */
#include <libsecret/secret.h>

#include <mutex>

#include <gtest/gtest.h>

#include "cmd/row_lookup.hpp"
#include "config/commands.hpp"
#include "config/config.hpp"
#include "config/config_env.hpp"
#include "config/datakeys.hpp"
#include "config/keyring.hpp"
#include "core/log.hpp"
#include "platform/keychain.hpp"
#include "testutil.hpp"

namespace {

using namespace lode::config;
namespace keychain = lode::keychain;
using Opt = std::optional<std::string>;

// ---- the strict reader ----------------------------------------------------------------

TEST(DataKeysJson, StrictReader) {
  struct Case {
    const char* what;
    std::string text;
    // nullopt means the whole text is refused, while DataKeys{} means it was accepted and holds no
    // key.
    std::optional<DataKeys> want;
  };
  // One bad field refuses everything; there is no partial result. A repeated name is refused at
  // the top level even when the key is otherwise ignored, as with "x", but a repeat inside the
  // ignored "deep" object passes. null reads the same as a missing key, while "" stays a present,
  // empty key.
  const Case cases[] = {
      {"all three", R"({"polygon":"p","databento":"d","llm":"l"})", DataKeys{"p", "d", "l"}},
      {"white space around, nulls", " \n{ \"polygon\" : null }\t ", DataKeys{}},
      {"empty object", "{}", DataKeys{}},
      {"not trimmed, empty stays present", R"({"polygon":"","llm":" l "})", DataKeys{"", std::nullopt, " l "}},
      {"other keys ignored", R"({"databento":"d","extra":1,"deep":{"a":1,"a":2}})",
       DataKeys{std::nullopt, "d", std::nullopt}},
      {"escapes", R"({"llm":"\u00e9\"x"})", DataKeys{std::nullopt, std::nullopt, "\u00e9\"x"}},
      {"key given twice", R"({"polygon":"a","polygon":"b"})", std::nullopt},
      {"other key given twice", R"({"x":1,"llm":"l","x":2})", std::nullopt},
      {"number", R"({"polygon":1})", std::nullopt},
      {"boolean", R"({"llm":true})", std::nullopt},
      {"array", R"({"databento":["d"]})", std::nullopt},
      {"object", R"({"llm":{}})", std::nullopt},
      {"text after the object", R"({"polygon":"p"} x)", std::nullopt},
      {"second object", R"({"polygon":"p"}{})", std::nullopt},
      {"not JSON", "polygon=p", std::nullopt},
      {"empty", "", std::nullopt},
      {"array at top", "[]", std::nullopt},
      {"null at top", "null", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"unterminated", R"({"polygon":"p")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(datakeys_from_json(c.text), c.want);
  }
}

TEST(DataKeysJson, CompactWriterWithNulls) {
  // All three names are written in a fixed order, with null for an absent key, so other tests can
  // compare the item as exact text.
  EXPECT_EQ(datakeys_to_json(DataKeys{"p", std::nullopt, "l"}), R"({"polygon":"p","databento":null,"llm":"l"})");
  EXPECT_EQ(datakeys_to_json(DataKeys{}), R"({"polygon":null,"databento":null,"llm":null})");
  DataKeys k{"a\"b", "\u00e9", ""};
  // The round trip must keep the quote, the non-ASCII letter and the difference between an empty
  // and an absent key.
  EXPECT_EQ(datakeys_from_json(datakeys_to_json(k)), k);
}

// ---- against a real Secret Service -----------------------------------------------------

// Collects log records of the test.
struct LogCapture {
  // Declared first and so destroyed last: the directory outlives the logger that writes into it.
  testutil::TempDir dir;
  std::mutex mu;
  std::vector<std::pair<std::string, int>> lines;
  LogCapture() {
    lode::log::Options o;
    o.dir = dir.path;
    o.console = nullptr;
    // The callback holds this, so the object has to stay in place until the destructor uninstalls
    // the logger. The mutex guards lines between the callback and the reading methods.
    o.window = [this](const std::string& line, int level) {
      std::lock_guard lk(mu);
      lines.emplace_back(line, level);
    };
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(lode::log::install(std::move(o)));
  }
  ~LogCapture() { lode::log::uninstall(); }
  std::vector<std::pair<std::string, int>> take() {
    std::lock_guard lk(mu);
    // Empties the list as it returns it, so the next take() shows only what was logged in between.
    // Tests use this to drop the lines of their preparation.
    return std::exchange(lines, {});
  }
  // Looks at the lines not yet taken and leaves them in place.
  bool mentions(std::string_view s) {
    std::lock_guard lk(mu);
    for (auto& [l, lvl] : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

constexpr int kWarn = static_cast<int>(lode::log::Level::Warn);
constexpr int kInfo = static_cast<int>(lode::log::Level::Info);

class Keychain : public configtest::CleanConfig {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp here, before anything is changed, but TearDown still runs. It must
    // therefore cope with an empty log_ and with no saved variables.
    if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
    CleanConfig::SetUp();
    (void)keychain::remove(kDataKeysService, kDataKeysAccount);
    // Created after the old item is removed, so nothing logged by the clean-up counts against a
    // test.
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    // The failure switches outlive a test, so they are turned off here even when a check returned
    // early.
    keychain::testing::fail_reads(false);
    keychain::testing::fail_writes(false);
    log_.reset();
    CleanConfig::TearDown();
  }
  // Writes past the setters, so a test can store malformed text or bytes that are not UTF-8.
  static void put_item(const std::string& text) {
    ASSERT_TRUE(keychain::write(kDataKeysService, kDataKeysAccount, text));
  }
  // Any outcome but Found comes back as its name in angle brackets, so a failed comparison shows
  // why there was no text.
  static std::string item_text() {
    auto r = keychain::read(kDataKeysService, kDataKeysAccount);
    return r.outcome == keychain::Outcome::Found ? r.secret
                                                 : std::string("<") + keychain::outcome_name(r.outcome) + ">";
  }
  std::unique_ptr<LogCapture> log_;
};

TEST_F(Keychain, ReadTellsNoItemUnreadableAndFoundApart) {
  EXPECT_EQ(keychain::read("lodestone-test", "a").outcome, keychain::Outcome::NoItem);
  ASSERT_TRUE(keychain::write("lodestone-test", "a", "s3cret \u00e9"));
  auto r = keychain::read("lodestone-test", "a");
  EXPECT_EQ(r.outcome, keychain::Outcome::Found);
  EXPECT_EQ(r.secret, "s3cret \u00e9");
  // Both parts of the name must match: the same service with another account, or the same account
  // with another service, finds nothing.
  EXPECT_EQ(keychain::read("lodestone-test", "b").outcome, keychain::Outcome::NoItem);
  EXPECT_EQ(keychain::read("lodestone-other", "a").outcome, keychain::Outcome::NoItem);

  // This replaces the item above. Bytes that are not UTF-8 give Unreadable, distinct from NoItem,
  // and no part of them is handed out as the secret.
  ASSERT_TRUE(keychain::write("lodestone-test", "a", "\xff\xfe not text"));
  r = keychain::read("lodestone-test", "a");
  EXPECT_EQ(r.outcome, keychain::Outcome::Unreadable);
  EXPECT_TRUE(r.secret.empty());

  // The result has two levels: whether the call worked, and whether there was an item to delete.
  // Removing a missing item is a success that answers false.
  auto removed = keychain::remove("lodestone-test", "a");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  removed = keychain::remove("lodestone-test", "a");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(keychain::read("lodestone-test", "a").outcome, keychain::Outcome::NoItem);
}

TEST_F(Keychain, ItemCarriesNoSecretOutsideItsPassword) {
  ASSERT_TRUE(keychain::write(kDataKeysService, kDataKeysAccount, "TOPSECRET"));
  ASSERT_TRUE(keychain::write(kDataKeysService, kDataKeysAccount, "TOPSECRET2"));  // replaced, not added
  // GLib requires the error pointer to be null before a call that may set it.
  GError* e = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  ASSERT_NE(svc, nullptr);
  // Made without destroy functions, so the table only borrows its strings and the unref below
  // frees just the table.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  // Searched by account alone, so a second item left by the second write would be found as well
  // and break the count of one.
  g_hash_table_insert(attrs, (gpointer) "account", (gpointer)kDataKeysAccount);
  GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &e);
  ASSERT_EQ(e, nullptr);
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = static_cast<SecretItem*>(items->data);
  // The label is a copy owned by the caller, hence the g_free; the attribute table likewise holds
  // a reference to give back.
  gchar* label = secret_item_get_label(item);
  EXPECT_STREQ(label, "lodestone: datakeys");
  GHashTable* got = secret_item_get_attributes(item);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(got, "service")), kDataKeysService);
  GHashTableIter it;
  gpointer k, v;
  g_hash_table_iter_init(&it, got);
  while (g_hash_table_iter_next(&it, &k, &v)) {
    std::string key = static_cast<const char*>(k), val = static_cast<const char*>(v);
    // libsecret adds xdg:schema itself. Attributes can be read without unlocking the item, so
    // neither their names nor their values may carry the key.
    EXPECT_TRUE(key == "service" || key == "account" || key == "xdg:schema") << key;
    EXPECT_EQ(val.find("TOPSECRET"), std::string::npos);
  }
  g_hash_table_unref(got);
  g_free(label);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
}

TEST_F(Keychain, LockedKeychainIsUnavailableAndSetterKeepsItem) {
  put_item(R"({"polygon":"p","databento":"d","llm":"old"})");
  ASSERT_TRUE(keyringtest::lock());
  // A locked keychain must not look like NoItem: the setter would then write a new item and lose
  // the polygon and databento keys.
  EXPECT_EQ(keychain::read(kDataKeysService, kDataKeysAccount).outcome, keychain::Outcome::Unavailable);
  EXPECT_FALSE(keychain::write("lodestone-test", "x", "y"));

  set_llm_key(" lk-secret-1 ");
  EXPECT_EQ(llm_key(), "lk-secret-1");  // usable at once, for this session
  EXPECT_EQ(read_datakeys(), DataKeys{});

  // item_text() reads the keychain too, so it has to be unlocked before the item can be compared.
  ASSERT_TRUE(keyringtest::unlock());
  EXPECT_EQ(item_text(), R"({"polygon":"p","databento":"d","llm":"old"})");
  auto lines = log_->take();
  // One warning for the whole failed save. It names which key was affected but must not contain
  // its value.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, kWarn);
  EXPECT_NE(lines[0].first.find("the llm key"), std::string::npos) << lines[0].first;
  EXPECT_EQ(lines[0].first.find("lk-secret-1"), std::string::npos);
}

// Clearing while the keychain is locked: gone for this session, back at the next start,
// and the warning says so.
TEST_F(Keychain, ClearWhileLockedWarnsTheKeyReturnsAtNextStart) {
  put_item(R"({"polygon":"p","databento":"d","llm":"lk-secret-2"})");
  // Brings the stored key into the record, so there is something for the clear to remove from the
  // session.
  copy_datakeys_at_startup();
  ASSERT_EQ(llm_key(), "lk-secret-2");
  log_->take();
  ASSERT_TRUE(keyringtest::lock());
  clear_data_key("llm");
  EXPECT_EQ(llm_key(), std::nullopt);
  ASSERT_TRUE(keyringtest::unlock());
  EXPECT_EQ(item_text(), R"({"polygon":"p","databento":"d","llm":"lk-secret-2"})");
  std::vector<std::pair<std::string, int>> lines;
  // Only warnings are kept, because a clear also logs an info line that the key was cleared.
  for (auto& l : log_->take())
    if (l.second == kWarn) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].first.find("clear_data_key: keychain unavailable or locked; the llm key is cleared for this "
                                "session only and will return at the next start, because the keychain could not "
                                "be written"),
            std::string::npos)
      << lines[0].first;
  // This wording belongs to a failed setter and would be wrong for a key that has just been
  // cleared.
  EXPECT_EQ(lines[0].first.find("kept for this session"), std::string::npos);
}

TEST_F(Keychain, SetterTrimsAndKeepsTheOtherKeys) {
  put_item(R"({"polygon":null,"databento":"db","llm":"ll"})");
  // The no-break space is trimmed like the plain space and the tab, giving "pk-1". The setter then
  // rewrites the whole item with the other two keys carried over from it.
  set_polygon_key(" \u00a0pk-1\t");
  EXPECT_EQ(polygon_key(), "pk-1");
  EXPECT_EQ(CONFIG().cfg.polygon_key, "pk-1");
  EXPECT_EQ(item_text(), R"({"polygon":"pk-1","databento":"db","llm":"ll"})");
  EXPECT_TRUE(log_->take().empty());
}

TEST_F(Keychain, BlankKeyChangesNothing) {
  put_item(R"({"polygon":null,"databento":"db","llm":null})");
  set_databento_key("db-rec");
  // A blank key is ignored and does not count as a request to clear; clear_data_key is the way to
  // do that.
  for (const char* blank : {"", "   ", "\u3000\n"}) set_databento_key(blank);
  EXPECT_EQ(databento_key(), "db-rec");
  EXPECT_EQ(item_text(), R"({"polygon":null,"databento":"db-rec","llm":null})");

  (void)keychain::remove(kDataKeysService, kDataKeysAccount);
  // Nor does a blank key create an item where there was none.
  set_llm_key(" ");
  EXPECT_EQ(keychain::read(kDataKeysService, kDataKeysAccount).outcome, keychain::Outcome::NoItem);
}

TEST_F(Keychain, ExtraKeysDroppedAndBadItemsReplaced) {
  struct Case {
    const char* what;
    std::string before;  // empty: no item
    std::string after;
  };
  // An item is rewritten from its three known fields. A valid object keeps "p" and loses "x"; text
  // the strict reader refuses counts as holding no keys, so only the new "L" remains. This applies
  // to an item that was read and found bad, not to a keychain that could not be read.
  const Case cases[] = {
      {"extra key", R"({"polygon":"p","x":1})", R"({"polygon":"p","databento":null,"llm":"L"})"},
      {"not JSON", "garbage", R"({"polygon":null,"databento":null,"llm":"L"})"},
      {"duplicate", R"({"polygon":"a","polygon":"b"})", R"({"polygon":null,"databento":null,"llm":"L"})"},
      {"not UTF-8", "\xff", R"({"polygon":null,"databento":null,"llm":"L"})"},
      {"no item", "", R"({"polygon":null,"databento":null,"llm":"L"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)keychain::remove(kDataKeysService, kDataKeysAccount);
    if (!c.before.empty()) put_item(c.before);
    set_llm_key("L");
    EXPECT_EQ(item_text(), c.after);
  }
}

TEST_F(Keychain, ClearTakesExactSelectorsOnly) {
  put_item(R"({"polygon":"p","databento":"d","llm":"l"})");
  copy_datakeys_at_startup();
  // Selectors are compared exactly, so another case or a trailing space matches nothing, and the
  // call leaves the item, the record and the log as they were.
  for (const char* other : {"LLM", "Polygon", "model", "", "llm "}) clear_data_key(other);
  EXPECT_EQ(item_text(), R"({"polygon":"p","databento":"d","llm":"l"})");
  EXPECT_EQ(llm_key(), "l");
  EXPECT_TRUE(log_->take().empty());

  clear_data_key("llm");
  EXPECT_EQ(llm_key(), std::nullopt);
  EXPECT_EQ(polygon_key(), "p");
  EXPECT_EQ(item_text(), R"({"polygon":"p","databento":"d","llm":null})");
  auto lines = log_->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, kInfo);
  EXPECT_NE(lines[0].first.find("[config][INFO] cleared the llm key"), std::string::npos) << lines[0].first;
}

TEST_F(Keychain, ClearedKeyFallsBackToEnvironment) {
  ::setenv("DATABENTO_API_KEY", "db-env", 1);
  set_databento_key("db-rec");
  EXPECT_EQ(databento_key(), "db-rec");
  clear_data_key("databento");
  EXPECT_EQ(databento_key(), "db-env");
  // The flags are in the order polygon, databento, llm. The databento flag stays true after the
  // clear, because the variable alone is enough.
  EXPECT_EQ(data_keys_present(), (std::array<bool, 3>{false, true, false}));
}

TEST_F(Keychain, PresenceFlags) {
  EXPECT_EQ(data_keys_present(), (std::array<bool, 3>{false, false, false}));
  set_llm_key("k");
  EXPECT_EQ(data_keys_present(), (std::array<bool, 3>{false, false, true}));
  // Not trimmed here: spaces count as present, though the lookup says absent.
  ::setenv("POLYGON_API_KEY", "  ", 1);
  EXPECT_EQ(data_keys_present(), (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(polygon_key(), std::nullopt);
  ::setenv("DATABENTO_API_KEY", "", 1);
  EXPECT_FALSE(data_keys_present()[1]);
}

TEST_F(Keychain, StartupCopyFillsOnlyAbsentFieldsExactly) {
  ::setenv("POLYGON_API_KEY", "pg-env", 1);
  put_item(R"({"polygon":"","databento":" db ","llm":null})");
  {
    std::lock_guard lk(CONFIG().mu);
    // Set before the copy. The item holds null for llm, and that must not wipe a key already in
    // the record.
    CONFIG().cfg.llm_key = "mine";
  }
  copy_datakeys_at_startup();
  EXPECT_EQ(CONFIG().cfg.polygon_key, "");        // present but empty
  EXPECT_EQ(polygon_key(), std::nullopt);         // hides POLYGON_API_KEY
  EXPECT_TRUE(data_keys_present()[0]);            // which the presence check still sees
  EXPECT_EQ(CONFIG().cfg.databento_key, " db ");  // copied untrimmed
  EXPECT_EQ(databento_key(), "db");
  EXPECT_EQ(llm_key(), "mine");
  EXPECT_TRUE(log_->take().empty());
}

TEST_F(Keychain, UnreadableKeychainNeverOverwritesItem) {
  const std::string before = R"({"polygon":"old-p","databento":"db","llm":"ll"})";
  put_item(before);
  // Each save rewrites all three keys, so it needs the old item first. If that cannot be read,
  // writing would destroy "db" and the rest; the change then stays in the session only.
  keychain::testing::fail_reads(true);
  set_polygon_key("new-p-secret");
  clear_data_key("llm");
  // Turned off before the comparison, since item_text() goes through the same read.
  keychain::testing::fail_reads(false);

  EXPECT_EQ(polygon_key(), "new-p-secret");
  EXPECT_EQ(llm_key(), std::nullopt);
  EXPECT_EQ(item_text(), before);
  auto lines = log_->take();
  // The setter logs one warning; the clear logs a warning that the item was not written and then
  // its usual line that the key was cleared.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, kWarn);
  EXPECT_NE(lines[0].first.find("the polygon key"), std::string::npos) << lines[0].first;
  EXPECT_EQ(lines[1].second, kWarn);
  EXPECT_NE(lines[1].first.find("the llm key"), std::string::npos) << lines[1].first;
  EXPECT_NE(lines[2].first.find("cleared the llm key"), std::string::npos);
  EXPECT_FALSE(log_->mentions("new-p-secret"));
}

TEST_F(Keychain, FailedWriteWarnsNamingTheKey) {
  // Here the read works and only the write fails, the other way for a save to go wrong; the key
  // must still be usable at once.
  keychain::testing::fail_writes(true);
  set_databento_key("db-secret-9");
  EXPECT_EQ(databento_key(), "db-secret-9");
  auto lines = log_->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, kWarn);
  // The message is checked by its beginning and its end, as the reason between the brackets can
  // vary.
  EXPECT_NE(lines[0].first.find("set_databento_key: could not save the databento key to the keychain ("),
            std::string::npos)
      << lines[0].first;
  // The key does last the session, and the log says so.
  EXPECT_TRUE(lines[0].first.ends_with("); it is kept for this session only")) << lines[0].first;
  EXPECT_EQ(lines[0].first.find("db-secret-9"), std::string::npos);
}

TEST_F(Keychain, CommandsAnswerNullAndApply) {
  lode::cmd::Ctx ctx;
  // Builds the positional arguments. Commands take Args by non-const reference, so callers need a
  // named variable and cannot pass the result directly.
  auto args = [](std::vector<lode::Json> v) {
    lode::cmd::Args a;
    a.values = std::move(v);
    return a;
  };
  using Fn = lode::Result<lode::Json> (*)(lode::cmd::Ctx&, lode::cmd::Args&);
  struct Call {
    Fn fn;
    std::vector<lode::Json> values;
  };
  // Refused input also answers null: the ftp URL and the selector "nope" change nothing and report
  // no error. The checks after the loop therefore look at the state that the calls left behind, in
  // this order.
  const Call calls[] = {
      {testcmd::sync_fn("set_llm_config"), {"HTTP://Host:1/v1", "m1"}},
      {testcmd::sync_fn("set_llm_config"), {"ftp://x", ""}},
      {testcmd::sync_fn("set_kronos_url"), {"http://k:2"}},
      {testcmd::sync_fn("set_ai_enabled"), {false}},
      {testcmd::sync_fn("set_polygon_key"), {" p "}},
      {testcmd::sync_fn("set_databento_key"), {"d"}},
      {testcmd::sync_fn("set_llm_key"), {"l"}},
      {testcmd::sync_fn("clear_data_key"), {"databento"}},
      {testcmd::sync_fn("clear_data_key"), {"nope"}},
  };
  for (const auto& c : calls) {
    auto a = args(c.values);
    auto r = c.fn(ctx, a);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
  }
  // Still the first URL, so the later call with the ftp URL and the empty model left both settings
  // alone.
  EXPECT_EQ(llm_url(), "HTTP://Host:1/v1");
  EXPECT_EQ(llm_model(), "m1");
  EXPECT_EQ(kronos_url(), "http://k:2");
  EXPECT_FALSE(ai_enabled());
  // databento was set to "d" and then cleared, hence null between the two keys that stayed.
  EXPECT_EQ(item_text(), R"({"polygon":"p","databento":null,"llm":"l"})");
  auto none = args({});
  auto present = testcmd::sync_fn("data_keys_present")(ctx, none);
  ASSERT_TRUE(present);
  EXPECT_EQ(present->dump(), "[true,false,true]");
}

// "Local" in the picker sends an empty URL: the stored hosted URL is forgotten, so the
// lookup falls back to LODESTONE_LLM_URL (then discovery) instead of the hosted provider.
TEST_F(Keychain, EmptyUrlForgetsTheHostedUrl) {
  lode::cmd::Ctx ctx;
  lode::cmd::Args a;
  a.values = {"https://api.openai.com/v1/chat/completions", "gpt-4o-mini"};
  ASSERT_TRUE(testcmd::sync_fn("set_llm_config")(ctx, a));
  ::setenv("LODESTONE_LLM_URL", "http://127.0.0.1:9/v1/chat/completions", 1);
  // The record still hides the variable set just above.
  EXPECT_EQ(llm_url(), "https://api.openai.com/v1/chat/completions");
  lode::cmd::Args local;
  // As a command, an empty URL removes the record, while the empty model leaves the stored model
  // in place.
  local.values = {"", ""};
  ASSERT_TRUE(testcmd::sync_fn("set_llm_config")(ctx, local));
  EXPECT_EQ(llm_url(), "http://127.0.0.1:9/v1/chat/completions");
  EXPECT_EQ(llm_model(), "gpt-4o-mini");
  // Internal callers keep the leave-unchanged rule.
  set_llm("http://127.0.0.1:8767/v1/chat/completions", "");
  // Called directly, set_llm takes the same empty URL as "leave unchanged". The variable is still
  // set, so a forgotten record would show here as port 9.
  set_llm("", "org/m:Q4_K_M");
  EXPECT_EQ(llm_url(), "http://127.0.0.1:8767/v1/chat/completions");
  ::unsetenv("LODESTONE_LLM_URL");
}

// A session bus that is gone: every call reports the keychain unavailable, quickly, and a
// setter keeps the key for the session with a warning that names it but not its value.
// Runs in a fresh process, since a process keeps its first bus connection.
TEST(KeychainDeadBus, UnavailableAndSetterWarns) {
  // The threadsafe style starts the test program anew for the child process, so no bus connection
  // is inherited from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failed check sets its own bit, so the exit code tells which ones failed: 12, for example,
  // is 4 for the lookup plus 8 for the log line. The output is flushed by hand because _exit skips
  // the usual flushing.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lodestone-test-bus", 1);
        ::unsetenv("POLYGON_API_KEY");
        int bad = 0;
        if (keychain::read(kDataKeysService, kDataKeysAccount).outcome != keychain::Outcome::Unavailable) bad |= 1;
        if (keychain::write("lodestone-test", "a", "b")) bad |= 2;
        {
          LogCapture log;
          set_polygon_key(" pk-secret-7 ");
          if (polygon_key() != Opt("pk-secret-7")) bad |= 4;
          auto lines = log.take();
          if (lines.size() != 1 || lines[0].second != kWarn ||
              lines[0].first.find("the polygon key") == std::string::npos)
            bad |= 8;
          for (auto& [l, lvl] : lines)
            if (l.find("pk-secret-7") != std::string::npos) bad |= 16;
        }
        std::fflush(nullptr);
        ::_exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
