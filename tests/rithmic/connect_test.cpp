// The connection commands: system list, connect (login verified, then stored), the stored
// record, disconnect and the session slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/keyring.hpp"
#include "core/log.hpp"
#include "fakes/run.hpp"
#include "platform/keychain.hpp"
#include "rithmic/connect.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/fixture.hpp"
#include "rithmic/state.hpp"
#include "testutil.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace keychain = lode::keychain;
using fakes::RithmicSystemsScript;
using rithmictest::Gateway;

using RithmicSystems = Gateway;

// Each row scripts the gateway's reply, runs the request to its end and compares the names or the
// exact error text. An empty error marks a row that must succeed, so "no names" is an accepted
// answer with an empty list. Templates 13 and 19 sent ahead of the reply are passed over; if the
// connection closes instead, the error lists them in order of arrival.
TEST_F(RithmicSystems, AnswersAsTheGatewaySays) {
  struct Case {
    const char* name;
    RithmicSystemsScript script;
    std::vector<std::string> want;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"the fake's list", {}, {"Rithmic Test", "Rithmic 01"}, ""},
      {"absent rp_code accepted", {.rp_code = std::nullopt}, {"Rithmic Test", "Rithmic 01"}, ""},
      {"no names", {.names = std::vector<std::string>{}}, {}, ""},
      {"after other templates", {.preface = {13, 19}}, {"Rithmic Test", "Rithmic 01"}, ""},
      {"refused", {.rp_code = std::vector<std::string>{"3", "x"}}, {}, "rithmic rejected the system-info request: 3 x"},
      {"closed",
       {.mode = RithmicSystemsScript::Mode::Close, .preface = {13, 19}},
       {},
       "server closed the connection (saw [13, 19])"},
  };
  for (const auto& c : cases) {
    gw.systems_script(c.script);
    auto r = fakes::run(rithmic::system_names());
    if (c.error.empty()) {
      // Stops the test on a failure, so the names are only read from a result that has them.
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.message(), c.error) << c.name;
    }
  }
}

TEST_F(RithmicSystems, SilenceTimesOutNamingWhatWasSeen) {
  // Starts from the current timings and changes one, so the other limits keep their values; 300ms
  // keeps the two waits short.
  rithmic::Timing t = rithmic::timing();
  t.system_list = 300ms;
  rithmic::testing::set_timing(t);
  gw.systems_script({.mode = RithmicSystemsScript::Mode::Silence});
  auto r = fakes::run(rithmic::system_names());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "timed out waiting for ResponseRithmicSystemInfo (saw [])");
  // The second wait gets template 19 before the silence, and the error must name it: a gateway
  // that sent something else can be told from one that sent nothing.
  gw.systems_script({.mode = RithmicSystemsScript::Mode::Silence, .preface = {19}});
  auto seen = fakes::run(rithmic::system_names());
  EXPECT_EQ(seen.ok() ? "" : seen.message(), "timed out waiting for ResponseRithmicSystemInfo (saw [19])");
}

// The reader takes an object with its keys in any order, extra keys and outer blanks, or an array
// of three strings. A missing, repeated or non-string field, or text after the record, makes it
// unreadable. Empty strings still parse.
TEST(RithmicCreds, StrictReader) {
  struct Case {
    const char* text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {R"({"user":"u","password":"p","system":"s"})", true},
      {R"({"system":"s","user":"u","password":"p"})", true},
      {R"( {"password":"p", "extra":[1,2], "system":"s","user":"u"}  )", true},
      {R"(["u","p","s"])", true},
      {R"({"user":"u","password":"","system":""})", true},
      {R"({"user":"u","password":"p"})", false},
      {R"({"user":"u","user":"v","password":"p","system":"s"})", false},
      {R"({"user":1,"password":"p","system":"s"})", false},
      {R"({"user":"u","password":"p","system":"s"} x)", false},
      {R"(["u","p"])", false},
      {R"(["u","p",3])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rithmic::parse_creds(c.text).has_value(), c.readable) << c.text;
  auto c = rithmic::parse_creds(R"({"system":"s","user":"u","password":"p"})");
  ASSERT_TRUE(c);
  // The writer's order is fixed as user, password, system, whatever order was read. Quotes and
  // backslashes are escaped, while é is written as it stands.
  EXPECT_EQ(rithmic::creds_json(*c), R"({"user":"u","password":"p","system":"s"})");
  EXPECT_EQ(rithmic::creds_json({"a\"b", "\\", "é"}), R"({"user":"a\"b","password":"\\","system":"é"})");
}

namespace {

// Gateway fixture with a private keyring on top. The stored record is forgotten before and after
// each test body, so no test starts out connected because of an earlier one.
struct Keyring : Gateway {
  void SetUp() override {
    if (const auto& why = keyringtest::ensure(); !why.empty()) GTEST_SKIP() << "no private keyring: " << why;
    Gateway::SetUp();
    rithmic::forget_creds();
  }
  void TearDown() override {
    // The switches belong to the process and not to the fixture, so they outlast a test that
    // leaves them on, as StoredRecordDecidesConnected does with reads. They go off before the
    // record is forgotten, which needs a working keychain.
    keychain::testing::fail_reads(false);
    keychain::testing::fail_writes(false);
    rithmic::forget_creds();
    Gateway::TearDown();
  }
};

// The log file's lines of one run.
struct LogFile {
  // Members are destroyed after the destructor's body, so the log is uninstalled while its
  // directory still exists.
  testutil::TempDir dir;
  LogFile() {
    lode::log::Options o;
    o.dir = dir.path;
    o.console = nullptr;
    EXPECT_TRUE(lode::log::install(o).ok());
  }
  ~LogFile() { lode::log::uninstall(); }
  std::string text() {
    // Lines may still be waiting to be written; without the flush a search could miss the latest
    // ones.
    lode::log::flush();
    return testutil::read_file(dir.path / "lodestone.log");
  }
};

}  // namespace

using RithmicConnect = Keyring;

TEST_F(RithmicConnect, VerifiesThenStoresAndDisconnectForgets) {
  LogFile log;
  // The refused login runs first, on a keyring SetUp has emptied, so a record found afterwards
  // could only have come from it.
  auto wrong = fakes::run(rithmic::connect({"demo", "wrong", "Rithmic Test"}));
  ASSERT_FALSE(wrong.ok());
  EXPECT_FALSE(rithmic::is_connected());

  ASSERT_TRUE(fakes::run(rithmic::connect({"demo", "demo-pass", "Rithmic Test"})).ok());
  EXPECT_TRUE(rithmic::is_connected());
  EXPECT_TRUE(fakes::run(rithmic::is_connected_async()));
  // Reads the keychain directly and not through load_creds, to pin the exact text stored.
  auto stored = keychain::read(rithmic::kKeychainService, rithmic::kKeychainAccount);
  EXPECT_EQ(stored.secret, R"({"user":"demo","password":"demo-pass","system":"Rithmic Test"})");

  rithmic::disconnect();
  EXPECT_FALSE(rithmic::is_connected());
  EXPECT_EQ(keychain::read(rithmic::kKeychainService, rithmic::kKeychainAccount).outcome, keychain::Outcome::NoItem);
  const std::string text = log.text();
  EXPECT_NE(text.find("[rithmic][INFO] connected: system=Rithmic Test heartbeat=60s"), std::string::npos) << text;
  EXPECT_NE(text.find("[rithmic][INFO] disconnected"), std::string::npos);
  // The log covers both logins and the disconnect; the password that was accepted must not appear
  // in it.
  EXPECT_EQ(text.find("demo-pass"), std::string::npos);
}

TEST_F(RithmicConnect, AKeychainThatFailsLeavesNothingStored) {
  LogFile log;
  // A fractional heartbeat is logged as 20.5s, where a whole one reads 60s with no decimals.
  gw.login_script({.heartbeat = 20.5});
  keychain::testing::fail_writes(true);
  auto refused = fakes::run(rithmic::connect({"demo", "demo-pass", "Rithmic Test"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "keychain write failed: writes switched off");
  // The login had succeeded: its line is there although nothing was stored.
  EXPECT_NE(log.text().find("connected: system=Rithmic Test heartbeat=20.5s"), std::string::npos);
  keychain::testing::fail_writes(false);
  EXPECT_FALSE(rithmic::is_connected());

  // Writes work again here, so the different error comes from the reads: connect fails with the
  // right password too when the keychain cannot be read.
  keychain::testing::fail_reads(true);
  auto closed = fakes::run(rithmic::connect({"demo", "demo-pass", "Rithmic Test"}));
  EXPECT_EQ(closed.ok() ? "" : closed.message(), "could not open the keychain");
}

// Connected means a record that parses and has a non-empty user. An empty password or system does
// not matter, and the array form counts as well. The third row parses but has no user, so it is
// not connected.
TEST_F(RithmicConnect, StoredRecordDecidesConnected) {
  struct Case {
    const char* secret;
    bool connected;
  };
  const std::vector<Case> cases = {
      {R"({"user":"demo","password":"","system":""})", true},
      {R"(["demo","p","s"])", true},
      {R"({"user":"","password":"p","system":"s"})", false},
      {"not the record", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(keychain::write(rithmic::kKeychainService, rithmic::kKeychainAccount, c.secret).ok());
    EXPECT_EQ(rithmic::is_connected(), c.connected) << c.secret;
  }
  keychain::testing::fail_reads(true);
  EXPECT_FALSE(rithmic::load_creds().has_value());
}

TEST_F(RithmicConnect, ConnectingAgainTouchesNoRunningSession) {
  auto stop = std::make_shared<lode::rt::StopSignal>();
  lode::rt::start();
  // Stands in for a live session: it waits on its signal and ends only when told to stop.
  auto task = lode::rt::spawn([stop]() -> lode::rt::awaitable<void> { co_await stop->wait(); });
  {
    // The slot's entry is read and written under its mutex. The braces release it before the next
    // command runs.
    std::lock_guard lk(rithmic::ticker_task().mu);
    rithmic::ticker_task().entry = rithmic::SessionEntry{task, stop};
  }
  ASSERT_TRUE(fakes::run(rithmic::connect({"demo", "demo-pass", "Rithmic Test"})).ok());
  {
    std::lock_guard lk(rithmic::ticker_task().mu);
    EXPECT_TRUE(rithmic::ticker_task().entry.has_value());
  }
  // A kept entry alone would not prove much, since the session behind it could have been stopped;
  // the task must still be running too.
  EXPECT_FALSE(task.finished());
  rithmic::stop_ticker();
  EXPECT_TRUE(testutil::eventually([&] { return task.finished(); }));  // it honoured its stop
}

using RithmicSlots = Gateway;

TEST_F(RithmicSlots, StoppingEmptySlotsDoesNothing) {
  rithmic::stop_ticker();
  rithmic::stop_session(rithmic::order_task());
  std::lock_guard lk(rithmic::ticker_task().mu);
  EXPECT_FALSE(rithmic::ticker_task().entry.has_value());
}

// Stopping empties the slot and returns at once, while the task runs on until the grace is over
// and is then aborted.
TEST_F(RithmicSlots, ASessionIgnoringItsStopIsAbortedAfterTheGrace) {
  rithmic::Timing t = rithmic::timing();
  t.stop_abort = 2s;  // long enough that a caller made to wait it out would see the end
  rithmic::testing::set_timing(t);
  lode::rt::start();
  auto stop = std::make_shared<lode::rt::StopSignal>();
  auto task = lode::rt::spawn([]() -> lode::rt::awaitable<void> {
    // The loop has no exit of its own, so only an abort can finish this task.
    for (;;) co_await lode::rt::sleep(10ms);  // never looks at its notifier
  });
  {
    std::lock_guard lk(rithmic::pnl_task().mu);
    rithmic::pnl_task().entry = rithmic::SessionEntry{task, stop};
  }
  // Taken before the stop, so the measured time includes the whole grace. The check allows 100ms
  // less than the 2s.
  const auto start = std::chrono::steady_clock::now();
  rithmic::stop_session(rithmic::pnl_task());
  EXPECT_FALSE(task.finished());  // the caller does not wait out the grace
  {
    std::lock_guard lk(rithmic::pnl_task().mu);
    EXPECT_FALSE(rithmic::pnl_task().entry.has_value());
  }
  ASSERT_TRUE(testutil::eventually([&] { return task.finished(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);  // not before its grace
}
