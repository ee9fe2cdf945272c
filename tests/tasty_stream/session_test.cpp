// The order of the DXLink handshake on one connection, frame by frame.
#include "tasty_stream/session.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lode::tasty_stream;

// Server frames for the tests of both protocols. The second unnamed namespace further down can use
// them too, because all unnamed namespaces of one source file are the same one.
constexpr const char* kUnauth = R"({"type":"AUTH_STATE","channel":0,"state":"UNAUTHORIZED"})";
constexpr const char* kAuth = R"({"type":"AUTH_STATE","channel":0,"state":"AUTHORIZED"})";
constexpr const char* kOpened = R"({"type":"CHANNEL_OPENED","channel":3,"service":"FEED"})";

// One server frame and the whole reaction expected to it. The defaults stand for no subscription
// and no end, so a step that leaves them out still checks that neither happened.
struct Step {
  const char* frame;
  std::vector<std::string> send;
  bool subscribe = false;
  std::optional<std::string> end;
};

// The protocol is taken by reference and keeps its state from step to step, so the order of the
// steps is part of the test. The frame is printed on failure to tell which step went wrong.
void run(LiveProtocol& p, const std::vector<Step>& steps) {
  Decoded out;
  for (const auto& s : steps) {
    const Reaction r = p.on_text(s.frame, out, 0);
    EXPECT_EQ(r.send, s.send) << s.frame;
    EXPECT_EQ(r.subscribe, s.subscribe) << s.frame;
    EXPECT_EQ(r.end, s.end) << s.frame;
  }
}

TEST(DxlinkSession, HandshakeSendsEachStepOnce) {
  LiveProtocol p = live_protocol("tok");
  // Only the first FEED_CONFIG asks for a subscription. The second still adds its fields, which is
  // why both Trade and Quote are found below. Frames that are no JSON, or have the wrong shape,
  // cause no reaction and do not end the connection.
  run(p, {
             {kUnauth, {msg(auth_msg("tok"))}},
             {kUnauth, {}},  // one AUTH only
             {kAuth, {msg(channel_request_msg(3))}},
             {kAuth, {}},  // a second AUTHORIZED sends no second CHANNEL_REQUEST
             {kOpened, {msg(live_feed_setup_msg())}},
             {kOpened, {msg(live_feed_setup_msg())}},  // each CHANNEL_OPENED gets a FEED_SETUP
             {R"({"type":"FEED_CONFIG","channel":3,"eventFields":{"Trade":["eventSymbol","price"]}})", {}, true},
             {R"({"type":"FEED_CONFIG","channel":3,"eventFields":{"Quote":["eventSymbol","bidPrice"]}})", {}, false},
             {R"({"type":"KEEPALIVE","channel":0})", {}},
             {"not json", {}},
             {R"({"type":5})", {}},
             {R"([1,2])", {}},
         });
  EXPECT_TRUE(p.subscribed());
  EXPECT_EQ(p.fields().at("Trade"), (std::vector<std::string>{"eventSymbol", "price"}));
  EXPECT_EQ(p.fields().at("Quote"), (std::vector<std::string>{"eventSymbol", "bidPrice"}));
}

TEST(DxlinkSession, EndingFrames) {
  const struct {
    // UNAUTHORIZED has two meanings: before authorization it asks for the token, after it the
    // token has run out and must be dropped. An ERROR leaves the token alone, and a message that
    // is not a string, like 7, gives the plain "dxlink error".
    std::vector<const char*> frames;
    std::string end;
    bool drop_token;
  } cases[] = {
      {{kUnauth, kAuth, kUnauth}, "deauthorized mid-stream (token expired)", true},
      {{R"({"type":"ERROR","channel":0,"error":"BAD","message":"bad token"})"}, "dxlink: bad token", false},
      {{R"({"type":"ERROR","channel":0,"message":7})"}, "dxlink error", false},
  };
  for (const auto& c : cases) {
    LiveProtocol p = live_protocol("tok");
    Decoded out;
    Reaction last;
    // Each reaction overwrites the one before, so only the answer to the last frame of the case is
    // compared.
    for (const char* f : c.frames) last = p.on_text(f, out, 0);
    EXPECT_EQ(last.end, c.end);
    EXPECT_EQ(last.drop_token, c.drop_token);
  }
}

TEST(DxlinkSession, FeedDataUsesTheMapsOfTheLastSubscription) {
  LiveProtocol p = live_protocol("tok");
  Decoded out;
  const char* data = R"({"type":"FEED_DATA","channel":3,"data":["Trade",["AAPL",1700000000000,101,1,"UP"]]})";
  (void)p.on_text(data, out, 0);
  EXPECT_TRUE(out.trades.empty());  // nothing subscribed yet: no symbol known
  p.set_maps({{"AAPL", "stock:AAPL"}}, {});
  (void)p.on_text(data, out, 0);
  // The same output object served both calls. The first added nothing, so the one trade comes from
  // the call after set_maps, under the interface's symbol instead of the streamer's AAPL.
  ASSERT_EQ(out.trades.size(), 1u);
  EXPECT_EQ(out.trades[0].symbol, "stock:AAPL");
}

}  // namespace

namespace {

TEST(DxlinkHistorySession, HandshakeSubscriptionAndCollection) {
  // The history protocol works on channel 5 for a single candle symbol, and its start time in
  // milliseconds must reappear unchanged as fromTime in the subscription.
  HistoryProtocol h("tok", candle_symbol("AAPL"), 1700000000000);
  const std::string sub =
      R"({"add":[{"fromTime":1700000000000,"symbol":"AAPL{=m}","type":"Candle"}],"channel":5,"reset":true,"type":"FEED_SUBSCRIPTION"})";
  const struct {
    const char* frame;
    std::vector<std::string> send;
  } steps[] = {
      {kUnauth, {msg(auth_msg("tok"))}},
      {kUnauth, {}},
      {kAuth, {msg(channel_request_msg(5))}},
      {kAuth, {msg(channel_request_msg(5))}},  // a second AUTHORIZED asks again
      {R"({"type":"CHANNEL_OPENED","channel":5})", {msg(history_feed_setup_msg())}},
      {R"({"type":"FEED_CONFIG","channel":5,"eventFields":{"Candle":["eventSymbol","time","close"]}})", {sub}},
      {R"({"type":"FEED_CONFIG","channel":5,"eventFields":{"Candle":["eventSymbol","time","close"]}})", {}},
      {R"({"type":"FEED_DATA","channel":5,"data":["Candle",["AAPL{=m}",1700000120000,3,"AAPL{=m}",1700000060000,2]]})",
       {}},
      {R"({"type":"FEED_DATA","channel":5,"data":["Trade",["AAPL",1700000180000,3,1,"UP"]]})", {}},
      {R"({"type":"ERROR","channel":5,"message":"late"})", {}},  // after bars: the bars stand
  };
  // The protocol keeps its state over all steps: the second FEED_CONFIG sends nothing, and the
  // late ERROR does not end the session, because bars are already there.
  for (const auto& s : steps) {
    const Reaction r = h.on_text(s.frame);
    EXPECT_EQ(r.send, s.send) << s.frame;
    EXPECT_FALSE(r.end) << s.frame;
  }
  const auto bars = h.bars();
  ASSERT_EQ(bars.size(), 2u);
  // The bars arrived newest first and come out oldest first, with milliseconds turned into
  // seconds: 1700000060000 becomes 1700000060.
  EXPECT_EQ(bars[0].time, 1700000060);
  // The configured fields held only the time and the close, so open, high and low take the close
  // of 3 and the volume is 0.
  EXPECT_EQ(bars[1], (lode::market::Candle{1700000120, 3, 3, 3, 3, 0}));
}

TEST(DxlinkHistorySession, ErrorBeforeAnyBarFails) {
  // Without any bar collected an ERROR does end the session, and its message, if there is one,
  // goes into the reason.
  HistoryProtocol h("tok", "X{=m}", 1);
  EXPECT_EQ(h.on_text(R"({"type":"ERROR","channel":0,"message":"no such symbol"})").end, "dxlink: no such symbol");
  EXPECT_EQ(h.on_text(R"({"type":"ERROR","channel":0})").end, "dxlink error");
}

}  // namespace
