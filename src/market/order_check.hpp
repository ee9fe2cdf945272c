#pragma once
// The basic check of an order's inputs that every broker makes before it shows or sends
// anything.
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace lode::market {

// Checks, in this order: side "buy"/"sell" ("invalid side"), order type "market"/"limit"
// ("invalid order type"), quantity finite and above zero ("invalid quantity"), and for a
// limit order a limit price finite and above zero ("invalid limit price").
Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price);

}  // namespace lode::market
