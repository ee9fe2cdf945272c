// A window's page is woken for market data at the pace it draws live data, and within one
// frame for everything else; an event that may not wait brings a paced delivery forward.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "desktop/event_batcher.hpp"

namespace lode::desktop {
namespace {

TEST(EventBatcher, OnlyMarketDataWaitsForTheLivePace) {
  for (std::string_view e :
       {"databento-trade", "tasty-trade", "rithmic-trade", "alpaca-trade", "kraken-trade", "tasty-quote",
        "rithmic-quote", "rithmic-book", "kraken-book", "tasty-candle", "tasty-opt-frame"})
    EXPECT_TRUE(paced_event(e)) << e;
  for (std::string_view e : {"rithmic-order", "rithmic-orders", "rithmic-position", "rithmic-pnl", "databento-stream",
                             "kraken-book-status", "oauth-result", "editor:save", "chart:closing", "rithmic-listing"})
    EXPECT_FALSE(paced_event(e)) << e;
}

TEST(EventBatcher, ADeliveryIsScheduledAtThePaceOfWhatWaits) {
  const unsigned frame = EventBatcher::frame_ms(), live = EventBatcher::live_ms();
  ASSERT_LT(frame, live);
  struct Case {
    bool scheduled, scheduled_paced, paced;
    std::optional<unsigned> delay;
  };
  for (const Case& c : {
           Case{false, false, true, live},         // market data alone: the live pace
           Case{false, false, false, frame},       // anything else: one frame
           Case{true, true, true, std::nullopt},   // more market data joins the paced delivery
           Case{true, true, false, frame},         // an order event brings it forward
           Case{true, false, true, std::nullopt},  // market data rides along a frame's delivery
           Case{true, false, false, std::nullopt},
       })
    EXPECT_EQ(delivery_delay(c.scheduled, c.scheduled_paced, c.paced), c.delay)
        << c.scheduled << c.scheduled_paced << c.paced;
}

}  // namespace
}  // namespace lode::desktop
