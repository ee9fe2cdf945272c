/*
 * Builds a trade's JSON object; ordered_json keeps keys as assigned below.
 */
#include "market/tick.hpp"

namespace lode::market {

Json to_json(const TradeTick& t) {
  Json j = Json::object();
  j["symbol"] = t.symbol;
  j["price"] = t.price;
  j["size"] = t.size;
  j["time"] = t.time;
  return j;
}

}  // namespace lode::market
