// The live stream end to end: commands, the task with its reconnect waits, the DXLink
// connection against the fake server, and the events the interface receives.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "fakes/run.hpp"
#include "stream_fixture.hpp"
#include "tasty_stream/stream.hpp"

namespace {

using namespace streamtest;
namespace ts = lode::tasty_stream;

// Tests drive the stream through its commands and judge it from three sides: events holds what the
// interface received, logs holds the captured log lines, and dx holds the texts each connection
// sent. A command goes through call() with this fixture's shell, the stream's task then connects
// to the fake server on its own, so almost every check is a wait for an event or a polled
// condition and not a direct read after the command.
class LiveStream : public StreamTest {
 protected:
  // The result is dropped because a test may already have shut the stream down.
  // StreamTest::TearDown calls this first and then waits for the connections to go, so the task
  // must have ended here, or it could open a new one meanwhile.
  void stop_streams() override {
    (void)call("tasty_stream_shutdown");
    EXPECT_TRUE(eventually([] { return !ts::testing::task_running(); }));
  }
  lode::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return oauthtest::call(&events, name, args);
  }
  // Counts lines, not occurrences: a line that holds the part twice adds 1. Reconnects can repeat
  // a message, so the tests mostly ask for "at least" a number.
  std::size_t log_count(const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // The FEED_SUBSCRIPTION texts a connection sent.
  std::vector<ts::Json> subscriptions(int conn) {
    std::vector<ts::Json> out;
    for (const auto& t : dx.texts(conn)) {
      // With exceptions turned off, a text that is not JSON parses to a discarded value, which is
      // no object, so the next line skips it instead of the test ending in a throw.
      auto j = ts::Json::parse(t, nullptr, false);
      if (j.is_object() && j.value("type", "") == "FEED_SUBSCRIPTION") out.push_back(j);
    }
    return out;
  }
};

TEST_F(LiveStream, WatchAndChartStreamTradesQuotesAndCandlesUntilShutdown) {
  // The duplicate and the two symbols from other sources are deliberate: stock:AAPL must be
  // subscribed once, and kraken:PF_XBTUSD and fx:EURUSD must add nothing to the plan checked
  // below.
  ASSERT_EQ(
      call("tasty_watch", Json{{"symbols", {"stock:AAPL", "stock:AAPL", "kraken:PF_XBTUSD", "fx:EURUSD"}}}).value(),
      Json(nullptr));
  ASSERT_EQ(call("tasty_stream_start", Json{{"symbol", "ES.v.0"}}).value(), Json(nullptr));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  for (const char* name : {"tasty-trade", "tasty-quote", "tasty-candle"})
    EXPECT_TRUE(events.wait_symbol(name, "ES.v.0")) << name;
  EXPECT_TRUE(events.wait_symbol("tasty-trade", "stock:AAPL"));
  // Quotes and candles only for charts; no event names a streamer symbol.
  for (const auto& e : events.events()) {
    // The payload of a "tasty-stream" event is a plain string, "up" or "down", which cannot be
    // indexed by key.
    if (!e.payload.is_object()) continue;
    const std::string s = e.payload["symbol"];
    EXPECT_TRUE(s == "ES.v.0" || (s == "stock:AAPL" && e.name == "tasty-trade")) << e.name << " " << s;
  }
  // The handshake and the plan on the wire, byte for byte apart from fromTime. Keepalives go
  // out on their own tick, between the others wherever a slow machine puts them.
  const auto texts = texts_but_keepalives(dx, 0);
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], ts::msg(ts::setup_msg()));
  EXPECT_EQ(texts[1], ts::msg(ts::auth_msg(dx.token())));
  EXPECT_EQ(texts[2], ts::msg(ts::channel_request_msg(3)));
  EXPECT_EQ(texts[3], ts::msg(ts::live_feed_setup_msg()));
  // The two commands may have led to more than one subscription, depending on when the second
  // reached the task. The last one carries the result of both, so that is the one examined.
  auto subs = subscriptions(0);
  ASSERT_FALSE(subs.empty());
  ts::Json add = subs.back()["add"];
  ASSERT_EQ(add.size(), 4u) << add.dump();
  const std::int64_t from = add[2]["fromTime"];
  // 21'600'000 ms are six hours: the candle series starts six hours before the subscription was
  // made. The tolerance of 120'000 ms leaves two minutes for a slow run between then and now.
  EXPECT_NEAR(static_cast<double>(from), static_cast<double>(lode::clock::unix_seconds() * 1000 - 21'600'000),
              120'000.0);
  // Comparing dumps also checks the order of the entries: the charted symbol comes first with
  // Trade, Quote and Candle, then the symbol that is only watched with a Trade alone. The received
  // fromTime is put into the expected text, since its value was checked above.
  EXPECT_EQ(add.dump(),
            ts::Json::array({ts::Json{{"type", "Trade"}, {"symbol", "/ESZ25:XCME"}},
                             ts::Json{{"type", "Quote"}, {"symbol", "/ESZ25:XCME"}},
                             ts::Json{{"type", "Candle"}, {"symbol", "/ESZ25:XCME{=m}"}, {"fromTime", from}},
                             ts::Json{{"type", "Trade"}, {"symbol", "AAPL"}}})
                .dump());
  EXPECT_TRUE(subs.back()["reset"].get<bool>());
  // The searched part would also be found inside a "resubscribed: 2 symbols" line, so it does not
  // matter whether the first subscription or a later one held both symbols.
  EXPECT_GE(log_count("subscribed: 2 symbols (1 chart candle series)"), 1u);
  EXPECT_GE(log_count("candle batch: "), 1u);

  ASSERT_EQ(call("tasty_stream_shutdown").value(), Json(nullptr));
  // Taken once the command has returned. The last event must by then be "down", so it is sent
  // before shutdown answers, and whatever stands from this index on arrived too late.
  const std::size_t at_stop = events.size();
  EXPECT_EQ(events.events().back().name, "tasty-stream");
  EXPECT_EQ(events.events().back().payload, "down");
  // Once every connection coroutine is gone nothing can send; whatever came meanwhile counts.
  ASSERT_TRUE(eventually([] { return ts::testing::active() == 0; }));
  for (std::size_t i = at_stop; i < events.size(); ++i) ADD_FAILURE() << "after shutdown: " << events.events()[i].name;
  EXPECT_TRUE(ts::testing::watched().empty());
  EXPECT_TRUE(ts::testing::charts().empty());
}

TEST_F(LiveStream, KillGivesDownThenUpAndDeauthFetchesAFreshToken) {
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  // The events are never cleared, so the "up" from the first connection is still in the list.
  // Waiting from the mark keeps it from satisfying the wait for the second "up".
  std::size_t mark = events.size();
  dx.kill();
  ASSERT_TRUE(events.wait_event("tasty-stream", "down", mark));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up", mark));
  EXPECT_GE(log_count("stream error: "), 1u);

  // Counted before the deauthorization, so that only a token request made because of it can raise
  // the number.
  const std::size_t tokens = token_requests();
  mark = events.size();
  dx.deauth();
  ASSERT_TRUE(events.wait_event("tasty-stream", "down", mark));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up", mark));
  EXPECT_GT(token_requests(), tokens);
  EXPECT_GE(log_count("stream error: deauthorized mid-stream (token expired)"), 1u);
  EXPECT_TRUE(events.wait_symbol("tasty-trade", "stock:AAPL", mark));
}

TEST_F(LiveStream, RefusedTokenEndsTheConnectionAndIsFetchedAgain) {
  // No AUTHORIZED ever comes here, so a short limit runs out the same way on any machine.
  ts::Timings t = ts::timings();
  t.auth = 400ms;
  ts::testing::set_timings(t);
  dx.refuse_auth();
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  // The message names 20s although the limit here is 400 ms, so the text must not be taken as a
  // measure of the time that passed. Two such lines mean that the task tried again after the first
  // refusal.
  ASSERT_TRUE(eventually([&] { return log_count("stream error: not authorized within 20s") >= 2; })) << logs.all();
  EXPECT_GE(token_requests(), 2u);  // the refused token is not reused
  // A failed attempt reports "down" even if no "up" came before it. The loop below checks that no
  // "up" slipped in while the server refused the token.
  EXPECT_TRUE(events.named("tasty-stream").size() >= 2);
  for (const auto& e : events.named("tasty-stream")) EXPECT_EQ(e.payload, "down");
  dx.refuse_auth(false);
  EXPECT_TRUE(events.wait_event("tasty-stream", "up"));
}

TEST_F(LiveStream, SilenceEndsTheConnectionAtTheNextTick) {
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  // Keepalives go out on the tick while frames flow.
  EXPECT_TRUE(dx.wait_for_text(0, R"({"channel":0,"type":"KEEPALIVE"})"));
  const std::size_t mark = events.size();
  // The fake stops sending but leaves the socket open, so only the stream's own idle check can end
  // this connection.
  dx.silent();
  // 91 s of silence pass, again now and then until the link is given up.
  ASSERT_TRUE(
      testutil::eventually_advancing(91s, [&] { return events.wait_event("tasty-stream", "down", mark, 0ms); }));
  // The clock jumps by 91 s, just over the 90 s limit. The wait in the condition above has a limit
  // of 0 ms, which makes it a mere look at the list, so that the helper can go on advancing the
  // clock.
  EXPECT_GE(log_count("stream error: idle timeout: no frames for 90s (half-open socket)"), 1u);
  // Must come before the last wait, as the next connection needs the server's answers to get
  // through the handshake.
  dx.silent(false);
  EXPECT_TRUE(events.wait_event("tasty-stream", "up", mark));
}

TEST_F(LiveStream, WithoutSignInEveryAttemptFailsAtTheTokenAndWaitsGrow) {
  oauthtest::clear_slots("tastytrade");
  ASSERT_TRUE(call("tasty_stream_start", Json{{"symbol", "stock:AAPL"}}));
  ASSERT_TRUE(eventually([&] { return recorded_waits().size() >= 6; }));
  const auto w = recorded_waits();
  // The waits double from one second, 1000, 2000, 4000, 8000, and the next would be 16000 but is
  // held at 15000 from then on. These are the waits the stream asked for; the fixture slept 20 ms
  // for each.
  EXPECT_EQ(std::vector<long long>(w.begin(), w.begin() + 6),
            (std::vector<long long>{1000, 2000, 4000, 8000, 15000, 15000}));
  EXPECT_GE(log_count("stream error: quote token: tastytrade is not connected"), 1u);
  EXPECT_GE(events.named("tasty-stream").size(), 6u);
  EXPECT_TRUE(ts::testing::task_running());  // it never gives up
}

TEST_F(LiveStream, AConnectionOfFortySecondsWaitsHalfASecond) {
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  // Only the process's clock moves. The stream then takes the connection for one that lasted 40
  // seconds, and the wait after its loss is 500 ms instead of the 1000 ms that a failing first
  // attempt gets.
  lode::clock::testing::advance(40s);
  dx.kill();
  ASSERT_TRUE(eventually([&] { return !recorded_waits().empty(); }));
  EXPECT_EQ(recorded_waits().front(), 500);
}

TEST_F(LiveStream, ShutdownThenWatchLeavesOneConnectionAndNoDoubleTicks) {
  // Each round stops the stream and starts it again at once, often while the earlier connection is
  // still being set up or torn down. Repeating it many times gives a leftover connection a chance
  // to survive.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(call("tasty_stream_shutdown"));
    ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  }
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  ASSERT_TRUE(eventually([&] { return dx.ws().open_connections() == 1; }, 15s)) << dx.ws().open_connections();
  // Each of the fake's steps (at least 250 ms apart) sends one trade whose second, price and
  // size tell it from any other step's: a second connection, channel or ticker would
  // deliver some step twice, so no two trades may be alike.
  const std::size_t mark = events.size();
  std::vector<std::string> trades;
  ASSERT_TRUE(eventually([&] {
    // The condition runs again on each poll and collects from the mark anew. Without this line the
    // second poll would add the same trades again, and the check for duplicates would fail.
    trades.clear();
    const auto all = events.events();
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].name == "tasty-trade") trades.push_back(all[i].payload.dump());
    return trades.size() >= 8;
  }));
  // Sorting brings equal trades next to each other, which is what adjacent_find needs to see them.
  std::sort(trades.begin(), trades.end());
  EXPECT_EQ(std::adjacent_find(trades.begin(), trades.end()), trades.end()) << ::testing::PrintToString(trades);
  EXPECT_EQ(dx.ws().open_connections(), 1u);
}

TEST_F(LiveStream, WakeUpsResubscribeTheWholePlan) {
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  const std::size_t mark = events.size();
  ASSERT_TRUE(call("tasty_stream_start", Json{{"symbol", "tt:BTC/USD"}}));
  // The live stream says "up" again after a resubscription, although the connection stayed. The
  // options stream does not.
  ASSERT_TRUE(events.wait_event("tasty-stream", "up", mark));
  EXPECT_TRUE(events.wait_symbol("tasty-candle", "tt:BTC/USD", mark));
  ASSERT_TRUE(eventually([&] { return subscriptions(0).size() >= 2; }));
  // Three entries for the new chart and one for the watched stock: the second subscription on
  // connection 0 repeats what was there before and does not send just the addition.
  const ts::Json add = subscriptions(0).back()["add"];
  ASSERT_EQ(add.size(), 4u) << add.dump();
  EXPECT_EQ(add[0]["symbol"], "BTC/USD:CXTALP");
  EXPECT_EQ(add[3]["symbol"], "AAPL");
  EXPECT_GE(log_count("resubscribed: 2 symbols"), 1u);
}

TEST_F(LiveStream, PingIsAnsweredAndACloseFrameEndsTheConnection) {
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"stock:AAPL"}}}));
  ASSERT_TRUE(events.wait_event("tasty-stream", "up"));
  // A pong has to carry the data of the ping it answers, so a distinctive text ties the two
  // together.
  dx.ws().push_to(0, fakes::WsFrame::ping("are-you-there"));
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : dx.ws().received())
      if (f.is_pong() && f.data == "are-you-there") return true;
    return false;
  }));
  EXPECT_EQ(events.named("tasty-stream").size(), 1u);  // still up, nothing else said
  const std::size_t mark = events.size();
  dx.ws().push_to(0, fakes::WsFrame::close());
  ASSERT_TRUE(events.wait_event("tasty-stream", "down", mark));
  EXPECT_TRUE(eventually([&] { return log_count("stream error: server closed") >= 1; }));
  EXPECT_TRUE(events.wait_event("tasty-stream", "up", mark));
}

TEST_F(LiveStream, PlanTable) {
  // Each case gives the charts and the watch list, then the expected entries as text, so their
  // order counts, and the two maps that lead from the streamer's symbol back to the interface's.
  const struct {
    std::vector<std::string> charts, watched;
    const char* entries;  // fromTime written as 0
    ts::SymbolMap trade_map, candle_map;
  } cases[] = {
      {{}, {"stock:AAPL"}, R"([{"symbol":"AAPL","type":"Trade"}])", {{"AAPL", "stock:AAPL"}}, {}},
      {{"stock:AAPL"},
       {"stock:AAPL"},
       R"([{"symbol":"AAPL","type":"Trade"},{"symbol":"AAPL","type":"Quote"},)"
       R"({"fromTime":0,"symbol":"AAPL{=m}","type":"Candle"}])",
       {{"AAPL", "stock:AAPL"}},
       {{"AAPL{=m}", "stock:AAPL"}}},
      {{}, {"kraken:PF_XBTUSD", "fx:EURUSD"}, "[]", {}, {}},
      {{},
       {"ES.c.0", "ES.v.0", "NOSUCH.v.0"},
       R"([{"symbol":"/ESZ25:XCME","type":"Trade"},{"symbol":"/ESZ25:XCME","type":"Trade"},)"
       R"({"symbol":"NOSUCH","type":"Trade"}])",
       {{"/ESZ25:XCME", "ES.v.0"}, {"NOSUCH", "NOSUCH.v.0"}},
       {}},
      {{},
       {"tt:DOGE/XYZ", "tt:ETH/USD"},
       R"([{"symbol":"ETH/USD:CXTALP","type":"Trade"}])",
       {{"ETH/USD:CXTALP", "tt:ETH/USD"}},
       {}},
      {{}, {}, "[]", {}, {}},
  };
  for (const auto& c : cases) {
    // Shutdown empties both the charts and the watch list, so no case inherits symbols from the
    // one before.
    ASSERT_TRUE(call("tasty_stream_shutdown"));
    for (const auto& s : c.charts) ASSERT_TRUE(call("tasty_stream_start", Json{{"symbol", s}}));
    ASSERT_TRUE(call("tasty_watch", Json{{"symbols", c.watched}}));
    const std::int64_t now = lode::clock::unix_seconds();
    // Builds the plan directly and waits for its result, apart from the task that the commands
    // above have started.
    ts::SubPlan p = fakes::run(ts::plan());
    for (auto& e : p.entries)
      if (e.contains("fromTime")) {
        EXPECT_NEAR(static_cast<double>(e["fromTime"].get<std::int64_t>()),
                    static_cast<double>(now * 1000 - 21'600'000), 2000.0);
        // The time has been checked against the clock, so it is set to 0 to let the rest be
        // compared with a fixed text.
        e["fromTime"] = 0;
      }
    EXPECT_EQ(p.entries.dump(), c.entries);
    // ES.c.0 and ES.v.0 both resolve to /ESZ25:XCME. The entries list it twice, but the map has
    // one key for it, and the later symbol, ES.v.0, holds it.
    EXPECT_EQ(p.trade_map, c.trade_map);
    EXPECT_EQ(p.candle_map, c.candle_map);
  }
  // A symbol that cannot be resolved is logged and left out, while the others in the same list,
  // here tt:ETH/USD, stay in the plan.
  EXPECT_GE(log_count("streamer resolve failed for tt:DOGE/XYZ: unknown tastytrade crypto DOGE/XYZ"), 1u);
  // Symbols of other sources are passed over without a log line, unlike one that failed to
  // resolve.
  EXPECT_EQ(log_count("kraken:"), 0u);
}

TEST_F(LiveStream, UseCounts) {
  struct Step {
    const char* op;  // "+" start, "-" stop, "*" stop all
    const char* symbol;
    // The whole table expected after the step, not just the symbol touched, so a change to another
    // symbol's count shows too.
    std::vector<std::pair<std::string, std::uint32_t>> want;
  };
  // ES.v.0 goes 1, 2, 1 and then leaves the table, so a chart opened twice survives the first
  // stop. Stopping NQ.v.0, which was never started, or ES.v.0 once more changes nothing.
  const std::vector<Step> steps = {
      {"+", "ES.v.0", {{"ES.v.0", 1}}},
      {"+", "ES.v.0", {{"ES.v.0", 2}}},
      {"+", "stock:AAPL", {{"ES.v.0", 2}, {"stock:AAPL", 1}}},
      {"-", "ES.v.0", {{"ES.v.0", 1}, {"stock:AAPL", 1}}},
      {"-", "NQ.v.0", {{"ES.v.0", 1}, {"stock:AAPL", 1}}},
      {"-", "ES.v.0", {{"stock:AAPL", 1}}},
      {"-", "ES.v.0", {{"stock:AAPL", 1}}},
      {"*", "", {}},
  };
  for (const auto& s : steps) {
    // Converted to a string because comparing two char pointers would compare addresses, not text.
    if (std::string(s.op) == "+")
      ASSERT_TRUE(call("tasty_stream_start", Json{{"symbol", s.symbol}}));
    else if (std::string(s.op) == "-")
      ASSERT_TRUE(call("tasty_stream_stop", Json{{"symbol", s.symbol}}));
    else
      ASSERT_TRUE(call("tasty_stream_stop"));
    EXPECT_EQ(ts::testing::charts(), s.want) << s.op << s.symbol;
  }
  ASSERT_TRUE(call("tasty_watch", Json{{"symbols", {"b", "a", "b"}}}));
  // The watch list has no counts: "b", "a", "b" becomes "a", "b", sorted and without the
  // duplicate.
  EXPECT_EQ(ts::testing::watched(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(call("tasty_stream_shutdown"));
  EXPECT_TRUE(ts::testing::watched().empty());
  EXPECT_FALSE(ts::testing::task_running());
}

}  // namespace
