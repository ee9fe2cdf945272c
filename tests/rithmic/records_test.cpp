// Order notifications and position updates as the interface's records.
#include <gtest/gtest.h>

#include <limits>

#include "rithmic/records.hpp"

namespace rithmic = lode::rithmic;
namespace rti = lode::rithmic::rti;

namespace {

// Each row's bytes go through order_update with the template id they were built for. A missing
// result is compared as empty text, so a row with empty json asserts that no record is produced.
TEST(RithmicRecords, OrderNotifications) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int32_t id;
    const char* json;  // empty: no record
  };
  // The shared fields are set before fill runs, so a row can add to them or overwrite them. Side,
  // symbol and quantity in the expected JSON come from here unless the row sets its own.
  auto exch = [](auto fill) {
    rti::ExchangeOrderNotification m;
    m.set_basket_id("1001");
    m.set_symbol("ESZ5");
    m.set_transaction_type(1);
    m.set_quantity(2);
    fill(m);
    return rti::encode(std::move(m));
  };
  // Only the basket id is preset, so whatever a row leaves out must show up as null in its JSON.
  auto rith = [](auto fill) {
    rti::RithmicOrderNotification m;
    m.set_basket_id("1001");
    fill(m);
    return rti::encode(std::move(m));
  };
  using E = rti::ExchangeOrderNotification;
  using R = rti::RithmicOrderNotification;
  const Case cases[] = {
      {"fill price first", exch([](E& m) {
         // With no status set, the report type becomes the record's status. The next row sets
         // status instead.
         m.set_report_type("fill");
         m.set_fill_price(5001.25);
         m.set_price(5000);
         m.set_fill_size(1);
         // The running total wins over the size of the single fill: with 1 and 3 set, filled is 3.
         // The next row has the fill size alone and falls back to it, giving 1.
         m.set_total_fill_size(3);
         m.set_user_tag("p-7");
       }),
       rti::kExchangeOrderNotification,
       R"({"basketId":"1001","status":"fill","symbol":"ESZ5","side":"buy","qty":2,"filled":3,"price":5001.25,"source":"exchange","priceType":null,"triggerPrice":null,"snapshot":false,"userTag":"p-7"})"},
      {"price without a fill price, fill size alone", exch([](E& m) {
         m.set_status("open");
         m.set_price(5000);
         m.set_fill_size(1);
       }),
       rti::kExchangeOrderNotification,
       R"({"basketId":"1001","status":"open","symbol":"ESZ5","side":"buy","qty":2,"filled":1,"price":5000.0,"source":"exchange","priceType":null,"triggerPrice":null,"snapshot":false,"userTag":null})"},
      {"no price at all", exch([](E& m) { m.set_report_type("status"); }), rti::kExchangeOrderNotification,
       R"({"basketId":"1001","status":"status","symbol":"ESZ5","side":"buy","qty":2,"filled":null,"price":null,"source":"exchange","priceType":null,"triggerPrice":null,"snapshot":false,"userTag":null})"},
      {"351 completion reason, side 3, a stop, from the listing", rith([](R& m) {
         m.set_completion_reason("cancelled");
         m.set_is_snapshot(true);
         // Side 1 reads as "buy" in the rows above; 3 maps to neither side and becomes null
         // instead of being passed on.
         m.set_transaction_type(3);
         m.set_price_type(4);
         m.set_trigger_price(4990.5);
         // JSON has no infinity, so a price that is not finite has to come out as null, while the
         // finite trigger price beside it is kept.
         m.set_price(std::numeric_limits<double>::infinity());
         m.set_user_tag("p-8");
       }),
       rti::kRithmicOrderNotification,
       R"({"basketId":"1001","status":"cancelled","symbol":null,"side":null,"qty":null,"filled":null,"price":null,"source":"rithmic","priceType":4,"triggerPrice":4990.5,"snapshot":true,"userTag":"p-8"})"},
      {"351 neither status nor reason", rith([](R& m) { m.set_transaction_type(2); }), rti::kRithmicOrderNotification,
       ""},
      {"no basket id",
       [] {
         // A status alone is not enough: without a basket id there is no order to attach the
         // record to.
         rti::RithmicOrderNotification m;
         m.set_status("open");
         return rti::encode(std::move(m));
       }(),
       rti::kRithmicOrderNotification, ""},
      {"undecodable", std::string("\x08\x01\xff", 3), rti::kRithmicOrderNotification, ""},
  };
  for (const auto& c : cases) {
    auto r = rithmic::order_update(c.id, c.bytes);
    EXPECT_EQ(r ? r->json : "", c.json) << c.name;
  }
  // The same facts are also available as plain members, so callers need not parse the JSON to get
  // at them.
  auto r = rithmic::order_update(rti::kExchangeOrderNotification, cases[0].bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->basket_id, "1001");
  EXPECT_EQ(r->status, "fill");
  EXPECT_EQ(r->source, "exchange");
}

// Text that is not entirely a number counts as 0. A single leading sign and an exponent are
// accepted; surrounding spaces, doubled signs and hex are not.
TEST(RithmicRecords, Positions) {
  struct Case {
    const char* text;
    double pnl;
  } texts[] = {{"-12.5", -12.5}, {"-125.50", -125.5}, {"+3", 3},  {"1e2", 100}, {" 12", 0}, {"12 ", 0},
               {"", 0},          {"abc", 0},          {"+-1", 0}, {"--1", 0},   {"0x10", 0}};
  for (const auto& c : texts) EXPECT_EQ(rithmic::pnl_value(c.text), c.pnl) << "'" << c.text << "'";
  // Non-finite words do parse, unlike other words. NaN never equals itself, so these need their
  // own checks instead of rows in the table.
  EXPECT_TRUE(std::isnan(rithmic::pnl_value("NaN")));
  EXPECT_TRUE(std::isinf(rithmic::pnl_value("-Infinity")));

  rti::InstrumentPnLPositionUpdate m;
  m.set_symbol("ESZ5");
  // Unset quantity, average and pnl read as 0, but unset fill quantities and time stay null. Live
  // is the opposite of the snapshot flag, hence true here.
  EXPECT_EQ(
      rithmic::position_update(m),
      R"({"symbol":"ESZ5","qty":0,"avg":0.0,"pnl":0.0,"live":true,"fillBuyQty":null,"fillSellQty":null,"at":null})");
  m.set_net_quantity(-2);
  m.set_avg_open_fill_price(5000.25);
  // This parses to NaN, which must become null in the JSON, not 0.
  m.set_open_position_pnl("nan");
  m.set_fill_buy_qty(1);
  m.set_fill_sell_qty(3);
  m.set_is_snapshot(true);
  // The figure's own time: 2024-10-09 10:19:37.340 UTC.
  m.set_ssboe(1728469177);
  // Seconds and microseconds combine into milliseconds: 1728469177 * 1000 + 340000 / 1000 =
  // 1728469177340.
  m.set_usecs(340000);
  EXPECT_EQ(
      rithmic::position_update(m),
      R"({"symbol":"ESZ5","qty":-2,"avg":5000.25,"pnl":null,"live":false,"fillBuyQty":1,"fillSellQty":3,"at":1728469177340})");
  // The other fields are still set, so the empty symbol alone suppresses the record.
  m.set_symbol("");
  EXPECT_EQ(rithmic::position_update(m), std::nullopt);

  rithmic::OrderCtx ctx{"F", "I", "A", {}, 60};
  auto req = rti::decode<rti::RequestPnLPositionUpdates>(rithmic::pnl_request(ctx));
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->request(), 1);
  EXPECT_EQ(req->account_id(), "A");
  EXPECT_EQ(req->fcm_id(), "F");
  EXPECT_EQ(req->ib_id(), "I");
  EXPECT_EQ(req->user_msg_size(), 0);
}

}  // namespace
