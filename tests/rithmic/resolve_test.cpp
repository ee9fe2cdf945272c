// resolve_contract and the ticker resolution against the fake gateway's ticker plant.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/clock.hpp"
#include "fakes/run.hpp"
#include "rithmic/contract.hpp"
#include "rithmic/fixture.hpp"

using namespace std::chrono_literals;
namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;

namespace {

// The user comes first here and the system name last, whereas rithmic::login further down takes
// the system name before user and password.
const rithmic::Creds kLogin{"demo", "demo-pass", "Rithmic Test"};

// Both helpers lean on the fake gateway, which keeps what it received for the whole test. Counts
// therefore only grow, and a test that wants the cost of one call has to compare before and after.
struct RithmicResolve : rithmictest::Gateway {
  int requests() const {
    int n = 0;
    for (const auto& m : gw.messages())
      if (m.template_id == rti::kRequestFrontMonthContract) ++n;
    return n;
  }
  // Blocks until the coroutine finishes, so successive calls in a test run strictly one after
  // another.
  lode::Result<std::string> resolve(const std::string& symbol) {
    return fakes::run(rithmic::resolve_contract(kLogin, symbol));
  }
};

// Row order matters, because the front-month cache carries over from one row to the next: ES costs
// nothing only since ES.v.0 filled the entry before it. A symbol that already names a contract,
// such as ESZ5, needs no login. The repeated CL row shows that a failure is not remembered, and
// RTY takes two requests on one login because its month is borrowed.
TEST_F(RithmicResolve, ContractsCacheAndBorrowing) {
  rithmictest::TestLog log;
  struct Case {
    const char* symbol;
    const char* want;  // contract, or the error text
    bool ok;
    int logins;    // ticker logins this call makes
    int requests;  // directory requests this call makes
  } cases[] = {
      {"ESZ5", "ESZ5", true, 0, 0},
      {"ESZ5.v.0", "ESZ5", true, 0, 0},
      {"ES.v.0", "ESZ5", true, 1, 1},
      {"ES", "ESZ5", true, 0, 0},  // shares the entry of ES.v.0
      {"NQ.v.0", "NQZ5", true, 1, 1},
      {"RTY.v.0", "RTYZ5", true, 1, 2},
      {"RTY.c.0", "RTYZ5", true, 0, 0},
      {"CL.v.0", "rithmic returned no front-month contract for CL: rp=[\"7\", \"no data\"]", false, 1, 1},
      {"CL.v.0", "rithmic returned no front-month contract for CL: rp=[\"7\", \"no data\"]", false, 1, 1},
      {"ES\xd9\xa3.v.0", "rithmic returned no front-month contract for ES\xd9\xa3: rp=[\"7\", \"no data\"]", false, 1,
       1},  // an Arabic-Indic digit is not a digit here
  };
  for (const auto& c : cases) {
    // Taken before the call, since the gateway's counters include the earlier rows.
    const int logins = gw.logins("ticker"), asked = requests();
    auto r = resolve(c.symbol);
    // Stops at the first wrong outcome, as later rows depend on what this one left in the cache.
    ASSERT_EQ(r.ok(), c.ok) << c.symbol << ": " << (r.ok() ? *r : r.message());
    EXPECT_EQ(r.ok() ? *r : r.message(), c.want) << c.symbol;
    EXPECT_EQ(gw.logins("ticker") - logins, c.logins) << c.symbol;
    EXPECT_EQ(requests() - asked, c.requests) << c.symbol;
  }
  EXPECT_TRUE(log.has("[rithmic][INFO] front-month directory has no RTY; borrowing Z5 from NQ"));
  // Borrowing is announced for RTY but must not be attempted for CL.
  EXPECT_FALSE(log.has("has no CL"));
  // Every login was logged out again.
  int logouts = 0;
  // Failed lookups are included: the CL rows log in too, and their sessions must be closed as
  // well.
  for (const auto& m : gw.messages()) logouts += m.template_id == rti::kRequestLogout ? 1 : 0;
  EXPECT_EQ(logouts, gw.logins("ticker"));
}

TEST_F(RithmicResolve, ConcurrentCallersMakeOneLogin) {
  // The delay keeps the first login pending while the second caller arrives, so the second has to
  // join the lookup in progress and cannot simply read a finished cache entry.
  gw.login_script({.delay = 200ms});
  using namespace boost::asio::experimental::awaitable_operators;
  auto both = []() -> lode::rt::awaitable<std::pair<std::string, std::string>> {
    auto a = rithmic::resolve_contract(kLogin, "ES.v.0");
    auto b = rithmic::resolve_contract(kLogin, "ES");
    // Creating the two awaitables starts nothing; the && operator runs them together and resumes
    // once both are done.
    auto [ra, rb] = co_await (std::move(a) && std::move(b));
    co_return std::pair{ra.ok() ? *ra : ra.message(), rb.ok() ? *rb : rb.message()};
  };
  auto [a, b] = fakes::run(both());
  EXPECT_EQ(a, "ESZ5");
  EXPECT_EQ(b, "ESZ5");
  // ES.v.0 and ES are two spellings of one key, so together they cost one login and one request.
  EXPECT_EQ(gw.logins("ticker"), 1);
  EXPECT_EQ(requests(), 1);
}

TEST_F(RithmicResolve, EntryLapsesAtTheDailyBreakAndDisconnectClearsIt) {
  using namespace std::chrono;
  lode::UtcTime now = sys_days{2025y / 12 / 15} + hours(14);
  // The callback reads now by reference, so assigning to now moves the wall clock. It is removed
  // again below, before the variable goes out of scope.
  lode::clock::testing::set_wall([&] { return now; });
  ASSERT_TRUE(resolve("ES.v.0").ok());
  now = sys_days{2025y / 12 / 15} + hours(21) + minutes(59);
  ASSERT_TRUE(resolve("ES.v.0").ok());
  EXPECT_EQ(gw.logins("ticker"), 1);
  // An entry made at 14:00 still serves at 21:59 and has lapsed at exactly 22:00, so the boundary
  // itself counts as past.
  now = sys_days{2025y / 12 / 15} + hours(22);
  ASSERT_TRUE(resolve("ES.v.0").ok());
  EXPECT_EQ(gw.logins("ticker"), 2);
  lode::clock::testing::reset();
  rithmic::front_month_cache::clear();  // what rithmic_disconnect does to it
  ASSERT_TRUE(resolve("ES.v.0").ok());
  EXPECT_EQ(gw.logins("ticker"), 3);
}

TEST_F(RithmicResolve, TickerResolutionTexts) {
  auto in =
      fakes::run(rithmic::login(*rithmic::gateway_url(), "Rithmic Test", "demo", "demo-pass", rti::Plant::Ticker));
  ASSERT_TRUE(in.ok()) << in.message();
  rithmictest::TestLog log;
  // Unlike resolve_contract, this asks over a session the caller has already opened, and it stores
  // the answer in the shared cache under the root ES.
  auto es = fakes::run(rithmic::ticker_contract(in->ws, "ES.v.0", "CME"));
  ASSERT_TRUE(es.ok()) << es.message();
  EXPECT_EQ(*es, "ESZ5");
  EXPECT_TRUE(log.has("[rithmic][INFO] front month ES -> ESZ5"));
  EXPECT_EQ(rithmic::front_month_cache::get("ES"), "ESZ5");
  // The wording matters: after_session treats a "no contract for" message as final, but retries
  // "front-month resolve failed".
  auto cl = fakes::run(rithmic::ticker_contract(in->ws, "CL.v.0", "CME"));
  EXPECT_EQ(cl.ok() ? "" : cl.message(),
            "no contract for CL.v.0 on CME: rithmic returned no front-month contract for CL: rp=[\"7\", \"no data\"]");
  fakes::run(rithmic::logout(in->ws));

  // A directory that never answers: a resolve failure, which the ticker retries.
  rithmic::Timing t = rithmic::timing();
  // Shortened so that the unanswered request below times out quickly.
  t.front_month = 300ms;
  rithmic::testing::set_timing(t);
  fakes::WsServer silent;
  silent.on_message([](const fakes::WsFrame& f) {
    auto id = rti::template_of(f.data);
    if (id && *id == rti::kRequestLogin) {
      rti::ResponseLogin r;
      r.add_rp_code("0");
      return std::vector<fakes::WsFrame>{fakes::WsFrame::binary(rti::encode(std::move(r)))};
    }
    // No reply to anything but the login, so the session opens normally and only the directory
    // request is left waiting.
    return std::vector<fakes::WsFrame>{};
  });
  auto quiet = fakes::run(rithmic::login(silent.url(), "s", "u", "p", rti::Plant::Ticker));
  ASSERT_TRUE(quiet.ok()) << quiet.message();
  auto nq = fakes::run(rithmic::ticker_contract(quiet->ws, "NQ.v.0", "CME"));
  EXPECT_EQ(nq.ok() ? "" : nq.message(),
            "front-month resolve failed for NQ.v.0: timed out waiting for the front month for NQ");
}

}  // namespace
