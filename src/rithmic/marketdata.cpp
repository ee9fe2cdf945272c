/*
 * Turns decoded plant messages and book snapshots into compact JSON text and candles. Trades,
 * quotes and bars are refused when a required price is absent, while a missing trade or quote size
 * becomes 0. The payload builders fill an ordered object, so keys come out in the order they are
 * assigned here, and pass prices through one filter because JSON has no NaN or infinity.
 */
#include "rithmic/marketdata.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lode::rithmic {

namespace {

using ojson = nlohmann::ordered_json;

ojson num(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

ojson levels(const std::vector<std::pair<double, double>>& ls) {
  ojson out = ojson::array();
  for (const auto& [price, size] : ls) {
    ojson l = ojson::object();
    l["price"] = num(price);
    l["size"] = num(size);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

std::optional<std::string> trade_payload(const rti::LastTrade& m, std::string_view symbol, std::int64_t now_s) {
  if (!m.has_trade_price()) return std::nullopt;
  ojson j = ojson::object();
  j["symbol"] = std::string(symbol);
  j["price"] = num(m.trade_price());
  j["size"] = m.has_trade_size() ? m.trade_size() : 0;
  // A zero or negative time counts as missing: ssboe 0 with `now_s` 1,700,000,000 gives
  // 1,700,000,000.
  j["time"] = m.has_ssboe() && m.ssboe() > 0 ? static_cast<std::int64_t>(m.ssboe()) : now_s;
  if (m.has_aggressor() && m.aggressor() == 1) {
    j["side"] = "buy";
  } else if (m.has_aggressor() && m.aggressor() == 2) {
    j["side"] = "sell";
  } else {
    // The key stays in the payload for an absent or other aggressor value, so its shape does not
    // vary.
    j["side"] = nullptr;
  }
  return j.dump();
}

std::optional<std::string> quote_payload(const rti::BestBidOffer& m, std::string_view symbol) {
  if (!m.has_bid_price() || !m.has_ask_price()) return std::nullopt;
  ojson j = ojson::object();
  j["symbol"] = std::string(symbol);
  j["bid"] = num(m.bid_price());
  j["ask"] = num(m.ask_price());
  j["bidSize"] = m.has_bid_size() ? m.bid_size() : 0;
  j["askSize"] = m.has_ask_size() ? m.ask_size() : 0;
  return j.dump();
}

std::string book_payload(const mbo::LevelsSnapshot& s, std::string_view symbol) {
  ojson j = ojson::object();
  j["product"] = std::string(symbol);
  j["last"] = num(s.mid);
  j["bids"] = levels(s.bids);
  j["asks"] = levels(s.asks);
  return j.dump();
}

std::optional<market::Candle> bar_of(const rti::ResponseTimeBarReplay& m) {
  // Volume is not part of the test, so its absence does not cost the bar.
  if (!m.has_marker() || !m.has_open_price() || !m.has_high_price() || !m.has_low_price() || !m.has_close_price())
    return std::nullopt;
  return market::Candle{m.marker(),    m.open_price(),  m.high_price(),
                        m.low_price(), m.close_price(), static_cast<double>(m.volume())};
}

}  // namespace lode::rithmic
