// The history commands through the command table's dispatch, with the real sources
// against fake Databento and Polygon services.
#include <future>

#include "net/endpoints.hpp"
#include "core/clock.hpp"
#include "cmd/row_lookup.hpp"
#include "app/commands.hpp"
#include "fakes/databento_fake.hpp"
#include "fakes/polygon_fake.hpp"
#include "fixture.hpp"
#include "polygon/polygon.hpp"

using namespace histtest;
namespace cmd = lode::cmd;

namespace {

// The third member marks a parameter as optional, which is why load_history can be called below
// with a symbol alone.
constexpr cmd::Param kHistory[] = {{"symbol", cmd::Type::Str},
                                   {"days", cmd::Type::U32, true},
                                   {"via", cmd::Type::Str, true},
                                   {"now", cmd::Type::Bool, true}};
constexpr cmd::Param kSymbol[] = {{"symbol", cmd::Type::Str}};

class HistoryCommands : public HistoryTest {
 protected:
  // The base SetUp runs first, and the steps after it replace what it set up: real sources instead
  // of scripted ones, both keys present, both services redirected to the fakes, and a fixed clock.
  void SetUp() override {
    HistoryTest::SetUp();
    h::testing::set_sources(std::nullopt);  // the real modules
    keys(true, true);
    lode::net::endpoints().set("databento.historical", db.url());
    lode::net::endpoints().set("polygon", pg.url());
    lode::clock::testing::set_wall([] { return lode::UtcTime(std::chrono::seconds(1'709'737'200)); });
  }
  void TearDown() override {
    lode::net::endpoints().set("polygon", "");
    HistoryTest::TearDown();
  }
  // Runs one command the way the table does and waits for its answer. The callback fills the
  // promise, perhaps on another thread, and the caller blocks on the future. Errors are returned
  // as they are, while a success is rendered to text and parsed again.
  Result<cmd::Json> call(std::string_view name, std::span<const cmd::Param> params, cmd::AsyncFn fn, std::string args) {
    cmd::Entry e{name, params, fn};
    std::promise<Result<cmd::Json>> p;
    auto f = p.get_future();
    lode::rt::start();
    cmd::dispatch(e, {}, cmd::Request{std::string(name), std::move(args)},
                  [&](Result<cmd::Json> r) { p.set_value(std::move(r)); });
    // An EXPECT, because the ASSERT macros need a function returning void. After a missed wait,
    // get() below still blocks, so the promise outlives the callback that refers to it.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = f.get();
    if (!r) return r;
    // Read the answer back as the interface would from the rendered text.
    return cmd::Json::parse(cmd::render(*r));
  }
  fakes::DatabentoFake db;
  fakes::PolygonFake pg;
};

}  // namespace

TEST_F(HistoryCommands, AnswerThroughTheTable) {
  auto r = call("load_history", kHistory, testcmd::async_fn("load_history"), R"({"symbol":"ES.v.0"})");
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(r->is_array());
  // Four weeks less the lag margin, capped by the fake at 20,000 one-minute bars.
  EXPECT_EQ(r->size(), 20'000u);
  // The first member shows that the written order survives the trip through text; sorted keys
  // would put "close" first.
  EXPECT_EQ(r->front().begin().key(), "time");
  for (std::size_t i = 1; i < r->size(); ++i)
    ASSERT_EQ((*r)[i]["time"].get<std::int64_t>() - (*r)[i - 1]["time"].get<std::int64_t>(), 60);

  r = call("load_history", kHistory, testcmd::async_fn("load_history"), R"({"symbol":"stock:AAPL","days":3})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[2]["close"], 101.5);

  r = call("latest_bar", kSymbol, testcmd::async_fn("latest_bar"), R"({"symbol":"fx:EURUSD"})");
  ASSERT_TRUE(r.ok()) << r.message();
  // One hour before the fixed clock: 1,709,737,200 - 3,600.
  EXPECT_EQ((*r)["time"], 1'709'733'600);

  r = call("latest_bar", kSymbol, testcmd::async_fn("latest_bar"), R"({"symbol":"ES.v.0"})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->is_object());

  // A symbol this command has no data for gives an empty list, not an error; load_daily below does
  // the same for a currency pair.
  r = call("load_delta", kSymbol, testcmd::async_fn("load_delta"), R"({"symbol":"kraken:PF_XBTUSD"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");

  r = call("load_daily", kHistory, testcmd::async_fn("load_daily"), R"({"symbol":"fx:EURUSD"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");

  r = call("probe_polygon", {}, testcmd::async_fn("probe_polygon"), "{}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "Connected \u2014 real stocks & FX");
  // A refused key comes back as the probe's text in a successful answer, not as a command error.
  pg.status(403);
  EXPECT_EQ(*call("probe_polygon", {}, testcmd::async_fn("probe_polygon"), "{}"),
            "Rejected \u2014 check the Polygon key");

  // The tt prefix is an error here, although load_daily routes such pairs to Kraken.
  r = call("load_history", kHistory, testcmd::async_fn("load_history"), R"({"symbol":"tt:BTC/USD"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "unknown venue 'tt'");
}
