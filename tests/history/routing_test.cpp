// load_history's routing: which sources each symbol form asks, in which order, and what
// the caller gets back.
#include "cmd/row_lookup.hpp"
#include "databento/entitlement.hpp"
#include "fixture.hpp"

using namespace histtest;

namespace {

// The rows use designated initialisers, which must follow the order of declaration; a new field
// has to be named in the rows at the place where it stands here. Fields left out keep their
// defaults: both keys set, Alpaca and Rithmic not connected.
struct Row {
  const char* name;
  std::string symbol;
  // Without a value each source picks its own span: 2880 minutes for Rithmic, 28 days for
  // Databento, and a "-" in the recorded Kraken call.
  std::optional<std::uint32_t> days = {};
  std::optional<std::string> via = {};
  // setting
  bool db_key = true, pg_key = true, alpaca = false;
  // No value means no stored login at all. An empty string means a login without a user, which the
  // fixture reports as not connected, so Rithmic is skipped in both cases.
  std::optional<std::string> rithmic_user = {};
  // Answers are used up front to back. A source asked more often than scripted returns an empty
  // list, and the extra request then fails the comparison of calls.
  std::vector<Result<Bars>> kraken = {}, alpaca_ans = {}, polygon = {}, rithmic = {}, databento = {};
  // expectation
  std::vector<std::string> calls = {};
  std::optional<double> close = {};  // the answer's last close; nullopt with `error` or an empty list
  std::string error = "";            // "" when the call succeeds
  // Must be found in exactly one captured line, so a text that two attempts would both log needs
  // its attempt number.
  std::string log = "";              // a text the log must hold
};

// Lets an error stand beside bars in a row's answer lists.
Result<Bars> fail(std::string m) { return lode::err(std::move(m)); }

class Routing : public HistoryTest {};

}  // namespace

TEST_F(Routing, SymbolFormsAndSources) {
  // Futures ask Rithmic first when it is connected and via does not name another source, then
  // Databento up to twice; an empty answer is retried just as an error is. Stocks ask Alpaca when
  // connected, then Polygon. Kraken's answer is final, even when empty. Days become minutes for
  // Rithmic, so 3 gives 4320, while Databento gets at most 3650 days: 5000 is cut to that and 0
  // stays 0. When both Databento attempts fail, the message tells the second cause.
  const Row rows[] = {
      {.name = "kraken passes days on",
       .symbol = "kraken:PF_XBTUSD",
       .days = 2,
       .kraken = {bars(1)},
       .calls = {"kraken PF_XBTUSD 2"},
       .close = 1},
      {.name = "kraken empty is an answer",
       .symbol = "kraken:PF_XBTUSD",
       .kraken = {Bars{}},
       .calls = {"kraken PF_XBTUSD -"}},
      {.name = "kraken error as it is",
       .symbol = "kraken:PF_ETHUSD",
       .kraken = {fail("Kraken charts returned 502 Bad Gateway")},
       .calls = {"kraken PF_ETHUSD -"},
       .error = "Kraken charts returned 502 Bad Gateway"},
      {.name = "tt venue", .symbol = "tt:BTC/USD", .error = "unknown venue 'tt'"},
      {.name = "upper-case venue", .symbol = "FX:EURUSD", .error = "unknown venue 'FX'"},
      {.name = "empty venue", .symbol = ":AAPL", .error = "unknown venue ''"},
      {.name = "fx to polygon",
       .symbol = "fx:EURUSD",
       .polygon = {bars(3)},
       .calls = {"polygon C:EURUSD"},
       .close = 3,
       .log = "load_history fx:EURUSD: 2 bars from polygon"},
      {.name = "two colons",
       .symbol = "crypto:BTC:USD",
       .polygon = {bars(3)},
       .calls = {"polygon X:BTC:USD"},
       .close = 3},
      {.name = "stock with alpaca",
       .symbol = "stock:AAPL",
       .alpaca = true,
       .alpaca_ans = {bars(2)},
       .calls = {"alpaca AAPL"},
       .close = 2,
       .log = "load_history stock:AAPL: 2 bars from alpaca"},
      {.name = "alpaca fails, polygon answers",
       .symbol = "stock:AAPL",
       .alpaca = true,
       .alpaca_ans = {fail("forbidden")},
       .polygon = {bars(3)},
       .calls = {"alpaca AAPL", "polygon AAPL"},
       .close = 3,
       .log = "load_history stock:AAPL: alpaca bars failed (forbidden), falling back"},
      {.name = "alpaca empty, no polygon key",
       .symbol = "stock:AAPL",
       .pg_key = false,
       .alpaca = true,
       .alpaca_ans = {Bars{}},
       .calls = {"alpaca AAPL"},
       .error = "no history for stock:AAPL (no Polygon key: add yours in Settings \u2192 Market data)",
       .log = "load_history stock:AAPL: alpaca returned 0 bars, falling back"},
      {.name = "stock without alpaca or polygon key",
       .symbol = "stock:AAPL",
       .pg_key = false,
       .error = "no history for stock:AAPL (no Polygon key: add yours in Settings \u2192 Market data)"},
      {.name = "polygon empty",
       .symbol = "stock:MSFT",
       .polygon = {Bars{}},
       .calls = {"polygon MSFT"},
       .error = "no history for stock:MSFT",
       .log = "load_history stock:MSFT: polygon returned 0 bars, falling back"},
      {.name = "polygon error",
       .symbol = "crypto:BTCUSD",
       .polygon = {fail("HTTP status server error (500 Internal Server Error)")},
       .calls = {"polygon X:BTCUSD"},
       .error = "no history for crypto:BTCUSD",
       .log = "polygon failed (HTTP status server error (500 Internal Server Error)), falling back"},
      {.name = "futures via absent with rithmic",
       .symbol = "ES.v.0",
       .rithmic_user = "trader",
       .rithmic = {bars(4)},
       .calls = {"rithmic ES.v.0 2880"},
       .close = 4,
       .log = "load_history ES.v.0: 2 bars from rithmic"},
      {.name = "futures via tasty skips rithmic",
       .symbol = "ES.v.0",
       .via = "tasty",
       .rithmic_user = "trader",
       .databento = {bars(5)},
       .calls = {"databento ES.v.0 28d"},
       .close = 5},
      {.name = "futures rithmic user empty",
       .symbol = "ES.v.0",
       .rithmic_user = "",
       .databento = {bars(5)},
       .calls = {"databento ES.v.0 28d"},
       .close = 5},
      {.name = "days 3, rithmic fails",
       .symbol = "NQ.v.0",
       .days = 3,
       .via = "rithmic",
       .rithmic_user = "trader",
       .rithmic = {fail("history plant down")},
       .databento = {bars(5)},
       .calls = {"rithmic NQ.v.0 4320", "databento NQ.v.0 3d"},
       .close = 5,
       .log = "load_history NQ.v.0: rithmic history failed (history plant down), falling back"},
      {.name = "days 5000",
       .symbol = "ES.v.0",
       .days = 5000,
       .databento = {bars(5)},
       .calls = {"databento ES.v.0 3650d"},
       .close = 5},
      {.name = "days 0",
       .symbol = "ES.v.0",
       .days = 0,
       .databento = {Bars{}, Bars{}},
       .calls = {"databento ES.v.0 0d", "databento ES.v.0 0d"},
       .error = "no history for ES.v.0 (Databento returned no bars)",
       .log = "load_history ES.v.0: databento returned 0 bars (attempt 2/2)"},
      {.name = "databento second attempt",
       .symbol = "CL.c.0",
       .databento = {fail("Databento returned HTTP 500"), bars(5)},
       .calls = {"databento CL.c.0 28d", "databento CL.c.0 28d"},
       .close = 5,
       .log = "load_history CL.c.0: databento fetch_ohlcv failed (attempt 1/2): Databento returned HTTP 500"},
      {.name = "databento fails twice: the last cause is told",
       .symbol = "ESZ5",
       .databento = {Bars{}, fail("timed out after 60 s waiting for an answer from hist.databento.com")},
       .calls = {"databento ESZ5 28d", "databento ESZ5 28d"},
       .error = "no history for ESZ5 (timed out after 60 s waiting for an answer from hist.databento.com)"},
      {.name = "databento refused, then empty",
       .symbol = "ESZ5",
       .databento = {fail("databento entitlement lapsed (requests paused; probing every 10m)"), Bars{}},
       .calls = {"databento ESZ5 28d", "databento ESZ5 28d"},
       .error = "no history for ESZ5 (Databento returned no bars)"},
      {.name = "no databento key",
       .symbol = "ES.v.0",
       .db_key = false,
       .error = "no history for ES.v.0 (no Databento key: add yours in Settings \u2192 Market data)"},
      // With Rithmic connected, a symbol it has no contract for was told only as "no
      // Databento key": the trader on Rithmic never read why Rithmic gave nothing.
      {.name = "rithmic fails, no databento key: both are told",
       .symbol = "CL.v.0",
       .via = "rithmic",
       .db_key = false,
       .rithmic_user = "trader",
       .rithmic = {fail("no contract for CL.v.0")},
       .calls = {"rithmic CL.v.0 2880"},
       .error = "no history for CL.v.0 (Rithmic: no contract for CL.v.0; no Databento key: add yours in Settings "
                "\u2192 Market data)"},
      {.name = "rithmic empty, databento empty twice: both are told",
       .symbol = "CL.v.0",
       .rithmic_user = "trader",
       .rithmic = {Bars{}},
       .databento = {Bars{}, Bars{}},
       .calls = {"rithmic CL.v.0 2880", "databento CL.v.0 28d", "databento CL.v.0 28d"},
       .error = "no history for CL.v.0 (Rithmic: no bars; Databento returned no bars)"},
      {.name = "rithmic empty then databento",
       .symbol = "ES.v.0",
       .rithmic_user = "trader",
       .rithmic = {Bars{}},
       .databento = {bars(5)},
       .calls = {"rithmic ES.v.0 2880", "databento ES.v.0 28d"},
       .close = 5},
  };
  // The rows share one fixture, so whatever a row can change has to be set again here or it would
  // leak into the next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Called before mu is taken; it locks the settings record's own mutex.
    keys(r.db_key, r.pg_key);
    {
      std::lock_guard lk(mu);
      alpaca_connected = r.alpaca;
      // Cleared first, because a row without a user must not inherit the login of the row before.
      creds.reset();
      if (r.rithmic_user) creds = lode::rithmic::Creds{*r.rithmic_user, "pw", "Rithmic Paper Trading"};
      // Assigning replaces the queue, which also drops answers that an earlier row left unused.
      kraken.queue.assign(r.kraken.begin(), r.kraken.end());
      alpaca.queue.assign(r.alpaca_ans.begin(), r.alpaca_ans.end());
      polygon.queue.assign(r.polygon.begin(), r.polygon.end());
      rithmic.queue.assign(r.rithmic.begin(), r.rithmic.end());
      databento.queue.assign(r.databento.begin(), r.databento.end());
      // The checks below count lines, so lines from earlier rows must go. The recorded calls need
      // no such step, as take_calls() empties them.
      lines.clear();
    }
    auto out = fakes::run(h::load_history(r.symbol, r.days, r.via));
    // Compares the order as well as the number of calls, so a fallback asked too early fails here
    // even when the final answer is right.
    EXPECT_EQ(take_calls(), r.calls);
    if (!r.error.empty()) {
      // A failed ASSERT ends the whole test, not just this row; the trace above names the row
      // where it stopped.
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.message(), r.error);
    } else {
      ASSERT_TRUE(out.ok()) << out.message();
      // With neither close nor error set, the row expects a success with an empty list, as for
      // Kraken without candles.
      if (r.close) {
        ASSERT_FALSE(out->empty());
        EXPECT_EQ(out->back().close, *r.close);
      } else {
        EXPECT_TRUE(out->empty());
      }
    }
    if (!r.log.empty()) {
      EXPECT_EQ(logged(r.log).size(), 1u) << r.log;
    }
    // Covers unknown venues and symbols whose only possible source lacks its key.
    if (r.calls.empty()) {
      EXPECT_EQ(log_count(), 0u) << "a route that asks nobody logs nothing";
    }
  }
}

// While Databento's requests are paused for a lapsed subscription, a load asks once, is
// told by the gate, and says when the source is really asked again; a trader's Retry makes
// the next request the probe at once.
TEST_F(Routing, APausedSourceSaysWhenItIsAskedAgainAndARetryAsksNow) {
  namespace db = lode::databento;
  keys(true, false);
  // Starts the pause straight from a refusal text, without a request. SetUp has reset the
  // entitlement state, so the full 600 seconds lie ahead.
  db::entitlement_classify(lode::err("Account requires a subscription to GLBX.MDP3."));
  // The bracket stays open here; the remaining time and the closing bracket are added in the loop.
  const std::string paused = std::string("no history for CL.v.0 (") + db::kPausedText;
  // The first number is how far the clock moves before the load, the second what is then left of
  // the pause: 0 leaves 600, and 100 more leaves 500. The failed load in the first round does not
  // start the pause again, or the second would still read 600.
  for (const auto& [after, left] : {std::pair{0, 600}, std::pair{100, 500}}) {
    {
      std::lock_guard lk(mu);
      // Moves the clock directly because mu is already held; at_secs() would lock it again and
      // hang.
      mono += std::chrono::seconds(after);
      // Just one answer is queued. A second attempt would get the empty fallback and appear as a
      // second call.
      databento.queue.assign({fail(db::kPausedText)});
      lines.clear();
    }
    auto out = fakes::run(h::load_history("CL.v.0", std::nullopt, "databento"));
    EXPECT_EQ(take_calls(), std::vector<std::string>{"databento CL.v.0 28d"}) << "no second attempt into the gate";
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.message(), paused + "; next try in " + std::to_string(left) + " s)");
    EXPECT_EQ(logged("[WARN]").size(), 0u) << "a paused source is no failure to warn of at each try";
  }

  {
    std::lock_guard lk(mu);
    databento.queue.assign({bars(5)});
  }
  // The last argument is the trader's Retry. The fake source answers without going through the
  // gate, so the probe that Retry allows is still unused afterwards.
  auto out = fakes::run(h::load_history("CL.v.0", std::nullopt, "databento", true));
  ASSERT_TRUE(out.ok());
  // Zero means that the next request may go at once. Read this before calling the gate, which uses
  // up the probe.
  EXPECT_EQ(db::entitlement_next_probe(), std::chrono::seconds{0});
  EXPECT_TRUE(db::entitlement_gate().ok()) << "the trader's Retry is let through as the probe";
  // One Retry lets a single request through; the pause itself still holds for the next one,
  // although the load above succeeded.
  EXPECT_FALSE(db::entitlement_gate().ok());
}

TEST_F(Routing, HandlerWritesCandlesOldestFirst) {
  keys(true, false);
  databento.queue.push_back(bars(5));
  lode::cmd::Args a;
  // The values go by position: the symbol, then three left null, which the handler takes as not
  // given.
  a.values = {lode::cmd::Json("ES.v.0"), nullptr, nullptr, nullptr};
  auto j = fakes::run(testcmd::async_fn("load_history")({}, a));
  ASSERT_TRUE(j.ok());
  // Compares the exact text, so the order of the keys and the form of the numbers count too: a
  // close of 5.0 is written as 5. The two literals join into one string, with the bar at
  // 1709733540 ahead of the one a minute later.
  EXPECT_EQ(lode::cmd::render(*j), R"([{"time":1709733540,"open":5,"high":5,"low":5,"close":5,"volume":1},)"
                                   R"({"time":1709733600,"open":5,"high":5,"low":5,"close":5,"volume":1}])");
}
