/*
 * Order inputs are tested one by one, and the first failure returns its error.
 * validate_order_inputs settles side, type and sign, then hands the numbers to check_order_bounds,
 * which looks only at finiteness and magnitude. Neither calls check_whole_contracts, so a caller
 * dealing in contracts runs it separately.
 */
#include "market/order_check.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace lode::market {

namespace {
bool positive(double v) { return std::isfinite(v) && v > 0.0; }
}  // namespace

Status check_order_bounds(double qty, std::initializer_list<std::optional<double>> prices) {
  if (!std::isfinite(qty)) return err("invalid quantity");
  // Magnitude only: zero and -5 pass here, -2e9 does not.
  if (std::fabs(qty) > kMaxOrderQty)
    return err(fmt::format("Quantity {} is more than the largest order quantity, 1,000,000,000.", qty));
  for (const auto& p : prices) {
    if (!p) continue;
    if (!std::isfinite(*p)) return err("invalid price");
    if (std::fabs(*p) > kMaxOrderPrice)
      return err(fmt::format("Price {} is more than the largest order price, 1,000,000,000.", *p));
  }
  return {};
}

Status check_whole_contracts(std::string_view kind, double qty, std::string_view symbol) {
  // NaN and infinity pass too, since finiteness is check_order_bounds's test.
  if (!std::isfinite(qty) || qty == std::floor(qty)) return {};
  // Fixed notation, as the quantity was typed: 0.5, never 5e-01.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, qty, std::chars_format::fixed);
  std::string shown = r.ec == std::errc{} ? std::string(buf, r.ptr) : fmt::format("{}", qty);
  return err(fmt::format("{} trade in whole contracts: {} {} cannot be sent.", kind, shown, symbol));
}

Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price) {
  if (side != "buy" && side != "sell") return err("invalid side");
  if (order_type != "market" && order_type != "limit") return err("invalid order type");
  if (!positive(qty)) return err("invalid quantity");
  if (order_type == "limit" && !(limit_price && positive(*limit_price))) return err("invalid limit price");
  // A market order skips the limit test above, yet a NaN price with it still fails here, as
  // "invalid price"; an empty one is skipped.
  return check_order_bounds(qty, {limit_price});
}

}  // namespace lode::market
