#include "market/order_check.hpp"

#include <cmath>

namespace lode::market {

namespace {
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
}  // namespace

Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price) {
  if (side != "buy" && side != "sell") return err("invalid side");
  if (order_type != "market" && order_type != "limit") return err("invalid order type");
  if (!positive(qty)) return err("invalid quantity");
  if (order_type == "limit" && !(limit_price && positive(*limit_price))) return err("invalid limit price");
  return {};
}

}  // namespace lode::market
