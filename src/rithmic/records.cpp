#include "rithmic/records.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lode::rithmic {

namespace {

using ojson = nlohmann::ordered_json;

ojson num(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

template <class M>
std::optional<OrderRecord> record_of(const M& m, bool exchange) {
  if (!m.has_basket_id()) return std::nullopt;
  std::optional<std::string> status;
  if (m.has_status()) {
    status = m.status();
  } else if constexpr (std::is_same_v<M, rti::ExchangeOrderNotification>) {
    if (m.has_report_type()) status = m.report_type();
  } else {
    if (m.has_completion_reason()) status = m.completion_reason();
  }
  if (!status) return std::nullopt;
  ojson j = ojson::object();
  j["basketId"] = m.basket_id();
  j["status"] = *status;
  j["symbol"] = m.has_symbol() ? ojson(m.symbol()) : ojson(nullptr);
  j["side"] = !m.has_transaction_type()   ? ojson(nullptr)
              : m.transaction_type() == 1 ? ojson("buy")
              : m.transaction_type() == 2 ? ojson("sell")
                                          : ojson(nullptr);
  j["qty"] = m.has_quantity() ? ojson(m.quantity()) : ojson(nullptr);
  std::optional<std::int32_t> filled;
  std::optional<double> price;
  if (m.has_total_fill_size()) filled = m.total_fill_size();
  if (m.has_price()) price = m.price();
  if constexpr (std::is_same_v<M, rti::ExchangeOrderNotification>) {
    if (!filled && m.has_fill_size()) filled = m.fill_size();
    if (m.has_fill_price()) price = m.fill_price();
  }
  j["filled"] = filled ? ojson(*filled) : ojson(nullptr);
  j["price"] = price ? num(*price) : ojson(nullptr);
  j["source"] = exchange ? "exchange" : "rithmic";
  j["priceType"] = m.has_price_type() ? ojson(m.price_type()) : ojson(nullptr);
  j["triggerPrice"] = m.has_trigger_price() ? num(m.trigger_price()) : ojson(nullptr);
  // The plant's listing of the orders as they stand: fills it tells may be of an earlier day.
  j["snapshot"] = m.has_is_snapshot() && m.is_snapshot();
  // The tag the order was sent with, echoed by the plant: the sender knows its order by it.
  j["userTag"] = m.has_user_tag() ? ojson(m.user_tag()) : ojson(nullptr);
  return OrderRecord{m.basket_id(), *status, exchange ? "exchange" : "rithmic", j.dump()};
}

}  // namespace

std::optional<OrderRecord> order_update(std::int32_t template_id, std::string_view bytes) {
  if (template_id == rti::kRithmicOrderNotification) {
    auto m = rti::decode<rti::RithmicOrderNotification>(bytes);
    if (!m) return std::nullopt;
    return record_of(*m, false);
  }
  if (template_id == rti::kExchangeOrderNotification) {
    auto m = rti::decode<rti::ExchangeOrderNotification>(bytes);
    if (!m) return std::nullopt;
    return record_of(*m, true);
  }
  return std::nullopt;
}

double pnl_value(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" stays unreadable.
  if (body.empty() || body.front() == '+' || body.front() == '-') return 0;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != body.data() + body.size()) return 0;
  return negative ? -v : v;
}

std::optional<std::string> position_update(const rti::InstrumentPnLPositionUpdate& m) {
  if (!m.has_symbol() || m.symbol().empty()) return std::nullopt;
  ojson j = ojson::object();
  j["symbol"] = m.symbol();
  j["qty"] = m.has_net_quantity() ? m.net_quantity() : 0;
  j["avg"] = num(m.has_avg_open_fill_price() ? m.avg_open_fill_price() : 0.0);
  j["pnl"] = num(m.has_open_position_pnl() ? pnl_value(m.open_position_pnl()) : 0.0);
  // A live update follows fills of this session; a snapshot holds what was there before.
  j["live"] = !(m.has_is_snapshot() && m.is_snapshot());
  // The day's fills the figure holds, per side: the interface settles on them.
  j["fillBuyQty"] = m.has_fill_buy_qty() ? ojson(m.fill_buy_qty()) : ojson(nullptr);
  j["fillSellQty"] = m.has_fill_sell_qty() ? ojson(m.fill_sell_qty()) : ojson(nullptr);
  // The figure's own time (ssboe, usecs) in ms since the epoch: it tells the trading day the
  // totals are of, whenever the figure comes.
  j["at"] = m.has_ssboe() ? ojson(static_cast<std::int64_t>(m.ssboe()) * 1000 + (m.has_usecs() ? m.usecs() / 1000 : 0))
                          : ojson(nullptr);
  return j.dump();
}

std::string pnl_request(const OrderCtx& ctx) {
  rti::RequestPnLPositionUpdates m;
  m.set_request(1);
  m.set_fcm_id(ctx.fcm_id);
  m.set_ib_id(ctx.ib_id);
  m.set_account_id(ctx.account_id);
  return rti::encode(std::move(m));
}

std::string pnl_snapshot_request(const OrderCtx& ctx) {
  rti::RequestPnLPositionSnapshot m;
  m.set_fcm_id(ctx.fcm_id);
  m.set_ib_id(ctx.ib_id);
  m.set_account_id(ctx.account_id);
  return rti::encode(std::move(m));
}

}  // namespace lode::rithmic
