// The options stream: entries, frames from recorded FEED_DATA, and the task against the
// fake broker and the fake DXLink server.
#include <thread>

#include "stream_fixture.hpp"
#include "tasty_options/stream.hpp"

namespace {

using namespace streamtest;
namespace ts = lode::tasty_stream;
namespace to = lode::tasty_options;

TEST(OptionsWire, SetupAndEntries) {
  // The texts are compared whole, so a changed field, a changed field order within an event, or
  // another channel number fails here.
  EXPECT_EQ(ts::msg(to::options_feed_setup_msg()),
            R"({"acceptAggregationPeriod":0.5,"acceptDataFormat":"COMPACT","acceptEventFields":{)"
            R"("Greeks":["eventSymbol","volatility","delta","gamma","theta","vega","rho"],)"
            R"("Quote":["eventSymbol","bidPrice","askPrice"],"Summary":["eventSymbol","openInterest"],)"
            R"("Trade":["eventSymbol","price"]},"channel":7,"type":"FEED_SETUP"})");
  // The leading dot decides what is asked for. SPY gets Quote and Trade, while each of the two
  // options gets Quote, Greeks and Summary, so the three symbols make 2 + 3 + 3 = 8 entries, in
  // the order of the list.
  EXPECT_EQ(
      ts::msg(ts::feed_subscription_msg(7, to::subscription_entries({"SPY", ".SPY250117C500", ".SPY250117P500"}))),
      R"({"add":[{"symbol":"SPY","type":"Quote"},{"symbol":"SPY","type":"Trade"},)"
      R"({"symbol":".SPY250117C500","type":"Quote"},{"symbol":".SPY250117C500","type":"Greeks"},)"
      R"({"symbol":".SPY250117C500","type":"Summary"},{"symbol":".SPY250117P500","type":"Quote"},)"
      R"({"symbol":".SPY250117P500","type":"Greeks"},{"symbol":".SPY250117P500","type":"Summary"}],)"
      R"("channel":7,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  EXPECT_EQ(to::subscription_entries({""}).dump(), R"([{"symbol":"","type":"Quote"},{"symbol":"","type":"Trade"}])");
  EXPECT_EQ(to::subscription_entries({}).dump(), "[]");
}

TEST(OptionsFrame, RowsToRecords) {
  // Data is a flat list, cut into rows as wide as the event's field list, three values for Quote.
  // In the first case .A keeps its ask of 1.2 with the unusable bid read as 0, .B and .C have no
  // usable side and are dropped, 5 is no symbol, and .D lacks its last value. A leftover that
  // fills no row, such as "C" in the second case, is ignored.
  const struct {
    // What drops a row differs by event. Greeks need a usable volatility or delta: .A has neither
    // and goes, while .B stays on its delta of 0.5 with the unusable values read as 0. A trade
    // needs a real price, so 0 and "NaN" go. In a summary 0 is a valid open interest and stays,
    // but "NaN" goes.
    const char* data;
    const char* frame;  // the payload, or "" for none
  } cases[] = {
      {R"(["Quote",[".A","NaN",1.2, ".B",0,0, ".C",-1,"Infinity", 5,1,2, ".D",1.1]])",
       R"({"quotes":[{"symbol":".A","bid":0.0,"ask":1.2}],"greeks":[],"trades":[],"summaries":[]})"},
      {R"(["Quote",[".A",1,2, ".B",3,4, "C"]])",
       R"({"quotes":[{"symbol":".A","bid":1.0,"ask":2.0},{"symbol":".B","bid":3.0,"ask":4.0}],"greeks":[],"trades":[],"summaries":[]})"},
      {R"(["Greeks",[".A","NaN","NaN",1,1,1,1, ".B","NaN",0.5,"NaN",-0.1,0.2,"x", ".C",0.2,-0.5,0.01,-0.05,0.1,0.01]])",
       R"({"quotes":[],"greeks":[{"symbol":".B","volatility":0.0,"delta":0.5,"gamma":0.0,"theta":-0.1,"vega":0.2,"rho":0.0},)"
       R"({"symbol":".C","volatility":0.2,"delta":-0.5,"gamma":0.01,"theta":-0.05,"vega":0.1,"rho":0.01}],"trades":[],"summaries":[]})"},
      {R"(["Trade",["SPY",0, "SPY","NaN", "SPY",501.25]])",
       R"({"quotes":[],"greeks":[],"trades":[{"symbol":"SPY","price":501.25}],"summaries":[]})"},
      {R"(["Summary",[".A",0, ".B","NaN", ".C",1000]])",
       R"({"quotes":[],"greeks":[],"trades":[],"summaries":[{"symbol":".A","open_interest":0.0},{"symbol":".C","open_interest":1000.0}]})"},
      {R"(["Trade",["SPY",0]])", ""},
      {R"(["Candle",["SPY",1,2,3,4,5,6]])", ""},
      {R"(["Quote","not a list"])", ""},
      {R"([5,[".A",1,2]])", ""},
      {R"(["Quote"])", ""},
  };
  for (const auto& c : cases) {
    // A new frame for each case, so that no record of an earlier case can count for this one.
    to::OptFrame f;
    to::decode_frame(ts::Json::parse(c.data), to::option_fields(), f);
    // An empty text means that no frame should come out at all, which covers unknown events and
    // malformed data as well as rows that were all dropped.
    if (std::string(c.frame).empty())
      EXPECT_TRUE(f.empty()) << c.data;
    else
      EXPECT_EQ(to::to_json(f).dump(), c.frame) << c.data;
  }
  // Greeks without volatility and delta fields read zeros and are kept.
  ts::FieldLists fields = to::option_fields();
  // With two fields a row is two values wide. The volatility and delta are not listed here, which
  // is not the same as listed but unusable: in the table above such a row was dropped.
  fields["Greeks"] = {"eventSymbol", "gamma"};
  to::OptFrame f;
  to::decode_frame(ts::Json::parse(R"(["Greeks",[".A",0.03]])"), fields, f);
  ASSERT_EQ(f.greeks.size(), 1u);
  EXPECT_EQ(f.greeks[0], (to::OptGreeks{".A", 0, 0, 0.03, 0, 0, 0}));
  // A FEED_CONFIG order is decoded in that order.
  fields["Quote"] = {"askPrice", "eventSymbol", "bidPrice"};
  to::OptFrame g;
  to::decode_frame(ts::Json::parse(R"(["Quote",[2.5,".A",2.25]])"), fields, g);
  ASSERT_EQ(g.quotes.size(), 1u);
  // The row came as ask, symbol, bid, so 2.5 is the ask and 2.25 the bid. OptQuote holds the bid
  // first, which is why the numbers stand the other way round here.
  EXPECT_EQ(g.quotes[0], (to::OptQuote{".A", 2.25, 2.5}));
}

// The same arrangement as for the live stream, but with the options commands and their own task. A
// request sets the list of wanted symbols, the task connects and subscribes to it, and the decoded
// rows come back as "tasty-opt-frame" events.
class OptionsStream : public StreamTest {
 protected:
  // The stop command may return before the task is gone, so its end is waited for. Otherwise the
  // task could still use the fakes while TearDown takes them away.
  void stop_streams() override {
    (void)call("tasty_options_stream_stop");
    EXPECT_TRUE(eventually([] { return !to::testing::task_running(); }));
  }
  lode::Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    return oauthtest::call(&events, name, args);
  }
  std::size_t log_count(const std::string& part) {
    std::size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(OptionsStream, UpFramesWithGreeksAndNoDownOnStop) {
  ASSERT_EQ(call("tasty_options_stream", Json{{"symbols", {"SPY", ".SPY250117C500"}}}).value(), Json(nullptr));
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "up"));
  // A frame may carry just one kind of record, so each kind has its own wait, and each wait looks
  // through the events from the start, whatever the order of arrival. The check for an empty list
  // must come before the [0], which would otherwise read past the end.
  ASSERT_TRUE(events.wait([](const Event& e) {
    return e.name == "tasty-opt-frame" && !e.payload["greeks"].empty() &&
           e.payload["greeks"][0]["symbol"] == ".SPY250117C500";
  }));
  ASSERT_TRUE(events.wait([](const Event& e) {
    return e.name == "tasty-opt-frame" && !e.payload["summaries"].empty() &&
           e.payload["summaries"][0]["open_interest"] == 1000.0;
  }));
  ASSERT_TRUE(events.wait([](const Event& e) {
    return e.name == "tasty-opt-frame" && !e.payload["trades"].empty() && e.payload["trades"][0]["symbol"] == "SPY";
  }));
  const auto texts = texts_but_keepalives(dx, 0);
  // The indexed reads below need five texts. The first two are the handshake's setup and
  // authorization, and what belongs to the options starts at index 2 with channel 7.
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[2], ts::msg(ts::channel_request_msg(7)));
  EXPECT_EQ(texts[3], ts::msg(to::options_feed_setup_msg()));
  EXPECT_EQ(texts[4], ts::msg(ts::feed_subscription_msg(7, to::subscription_entries({"SPY", ".SPY250117C500"}))));
  EXPECT_GE(log_count("options subscribed: 2 symbols"), 1u);

  // A new list resubscribes without "up".
  const std::size_t ups = events.named("tasty-options-stream").size();
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"QQQ"}}}));
  // The new list replaces the old one: SPY and its option are not repeated in the subscription.
  ASSERT_TRUE(dx.wait_for_text(0, R"({"add":[{"symbol":"QQQ","type":"Quote"},{"symbol":"QQQ","type":"Trade"}])"));
  EXPECT_GE(log_count("options resubscribed: 1 symbols"), 1u);
  // Data for the new list comes after whatever the resubscription itself would have told.
  ASSERT_TRUE(events.wait([](const Event& e) {
    // Frames for the old list may still arrive after the request, so only a trade for QQQ shows
    // that the new subscription is at work.
    if (e.name != "tasty-opt-frame") return false;
    for (const auto& t : e.payload["trades"])
      if (t["symbol"] == "QQQ") return true;
    return false;
  }));
  EXPECT_EQ(events.named("tasty-options-stream").size(), ups);

  ASSERT_TRUE(call("tasty_options_stream_stop"));
  // Taken after the command has returned. Unlike the live stream's shutdown, this stop reports no
  // "down", so the list of events must not grow from here on.
  const std::size_t mark = events.size();
  EXPECT_TRUE(eventually([] { return !to::testing::task_running(); }));
  // A stray event shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = mark; i < events.size(); ++i) ADD_FAILURE() << "after stop: " << events.events()[i].name;
  EXPECT_FALSE(to::testing::wanted().has_value());
}

TEST_F(OptionsStream, WakeBeforeTheFirstConfigAndConfigsAfterIt) {
  // Without its FEED_CONFIG the connection stays between the feed setup and the first
  // subscription, which is the state in which the second request has to reach it.
  dx.hold_feed_config();
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
  ASSERT_TRUE(dx.wait_for_text(0, R"("type":"FEED_SETUP")"));
  // The request must only replace the wanted list. Subscribing now would come before the server
  // has told the order of its fields.
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"QQQ"}}}));  // wakes an unsubscribed connection
  // A premature subscription shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(300ms);
  for (const auto& t : dx.texts(0)) EXPECT_EQ(t.find("FEED_SUBSCRIPTION"), std::string::npos) << t;
  EXPECT_TRUE(events.named("tasty-options-stream").empty());

  // Ask and bid are the other way round from the order the stream asked for, so rows read in the
  // default order would give a bid of 2.5 and an ask of 2.25.
  const std::string config =
      R"({"channel":7,"eventFields":{"Quote":["eventSymbol","askPrice","bidPrice"]},"type":"FEED_CONFIG"})";
  dx.ws().push_to(0, fakes::WsFrame::text(config));
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "up"));
  // The first subscription carries the newest list, once.
  ASSERT_TRUE(dx.wait_for_text(0, ts::msg(ts::feed_subscription_msg(7, to::subscription_entries({"QQQ"})))));
  // Rows in the order the server configured.
  dx.push_data(R"({"channel":7,"data":["Quote",["QQQ",2.5,2.25]],"type":"FEED_DATA"})");
  ASSERT_TRUE(events.wait([](const Event& e) {
    return e.name == "tasty-opt-frame" && e.payload["quotes"].size() == 1 && e.payload["quotes"][0]["bid"] == 2.25 &&
           e.payload["quotes"][0]["ask"] == 2.5;
  }));
  // A second FEED_CONFIG: "up" again, no second subscription.
  dx.ws().push_to(0, fakes::WsFrame::text(config));
  // Counts the events instead of waiting for an "up", since the first one would satisfy such a
  // wait at once.
  ASSERT_TRUE(eventually([&] { return events.named("tasty-options-stream").size() == 2; }));
  // A second subscription shows here; a slow machine only makes this window look at less.
  std::this_thread::sleep_for(200ms);
  // Counts over everything the connection has sent: the one subscription is the one after the
  // first FEED_CONFIG, with QQQ.
  std::size_t subs = 0;
  for (const auto& t : dx.texts(0)) subs += t.find("FEED_SUBSCRIPTION") != std::string::npos ? 1 : 0;
  EXPECT_EQ(subs, 1u);
  // No "down" among them means that the connection lasted through both configurations.
  for (const auto& e : events.named("tasty-options-stream")) EXPECT_EQ(e.payload, "up");
}

TEST_F(OptionsStream, KillReconnectsAndSignOutEndsTheTask) {
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "up"));
  std::size_t mark = events.size();
  dx.kill();
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "down", mark));
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "up", mark));

  // Signed out: the next connection fails with "not connected", "down", and the task ends.
  oauthtest::clear_slots("tastytrade");
  // Clearing the stored sign-in is not enough, as a token still held in memory could let the next
  // connection through.
  lode::tastytrade::testing::clear_caches();
  mark = events.size();
  dx.kill();
  ASSERT_TRUE(events.wait_event("tasty-options-stream", "down", mark));
  // Here the two streams differ: without a sign-in the live stream goes on trying, while the
  // options task reports "down" and ends, so only a new request brings it back.
  ASSERT_TRUE(eventually([] { return !to::testing::task_running(); }));
  EXPECT_GE(log_count("options stream error: quote token: tastytrade is not connected"), 1u);

  // Signed in again, the next request starts a fresh task.
  ASSERT_TRUE(lode::oauth::store("tastytrade", {"at-tasty-secret-0123", std::nullopt, 0}).ok());
  // The earlier "up" events are still in the list, and the mark makes sure that the one waited for
  // comes from the new task.
  mark = events.size();
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
  EXPECT_TRUE(events.wait_event("tasty-options-stream", "up", mark));
}

TEST_F(OptionsStream, ARequestWhileTheTaskEndsIsNotLost) {
  oauthtest::clear_slots("tastytrade");
  // Every attempt fails at once for want of a sign-in; requests race with the task's end.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
    // The pauses run through 0, 200, 400 and so on up to 1200 microseconds, so the requests meet
    // the failing task at different points, also just as it is ending.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
  }
  ASSERT_TRUE(lode::oauth::store("tastytrade", {"at-tasty-secret-0123", std::nullopt, 0}).ok());
  const std::size_t mark = events.size();
  // The task of the last round may still be running or may have ended. In either case this request
  // must lead to an "up"; if it were left to a task on its way out, the wait would run into its
  // limit.
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
  EXPECT_TRUE(events.wait_event("tasty-options-stream", "up", mark));
}

TEST_F(OptionsStream, SessionExpiredKeepsReconnecting) {
  // A stored sign-in that must refresh and cannot: not "not connected", so the task stays.
  ASSERT_TRUE(lode::oauth::store("tastytrade", {"old", std::nullopt, 1}).ok());
  ASSERT_TRUE(call("tasty_options_stream", Json{{"symbols", {"SPY"}}}));
  // Five waits show that the task went on after each failure. A task that ended on this error, as
  // it does when signed out, would never get there.
  ASSERT_TRUE(eventually([&] { return recorded_waits().size() >= 5; }));
  EXPECT_TRUE(to::testing::task_running());
  EXPECT_GE(log_count("session expired; reconnect in the broker panel"), 1u);
  const auto w = recorded_waits();
  // The same steps as for the live stream: doubling from 1000 ms, with the fifth wait held at
  // 15000 instead of 16000.
  EXPECT_EQ(std::vector<long long>(w.begin(), w.begin() + 5), (std::vector<long long>{1000, 2000, 4000, 8000, 15000}));
}

}  // namespace
