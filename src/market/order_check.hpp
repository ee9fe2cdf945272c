#pragma once
// The basic check of an order's inputs that every broker makes before it shows or sends
// anything.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace lode::market {

// The largest quantity and price any order may carry, the paper engine's bounds: bigger
// figures are slips of the keyboard, and a broker would get them as text like "1e+308".
inline constexpr double kMaxOrderQty = 1e9;
inline constexpr double kMaxOrderPrice = 1e9;

// Refuses a quantity that is not finite ("invalid quantity") or over kMaxOrderQty, and any
// given price that is not finite ("invalid price") or over kMaxOrderPrice. Every broker's
// order commands run it before anything is sent; the other checks stay their own.
Status check_order_bounds(double qty, std::initializer_list<std::optional<double>> prices = {});

// Futures and options trade in whole contracts: a part of one is refused before sending
// ("Futures trade in whole contracts: 0.5 /ESZ5 cannot be sent."). `kind` is "Futures" or
// "Options"; a whole quantity passes.
Status check_whole_contracts(std::string_view kind, double qty, std::string_view symbol);

// Checks, in this order: side "buy"/"sell" ("invalid side"), order type "market"/"limit"
// ("invalid order type"), quantity finite and above zero ("invalid quantity"), and for a
// limit order a limit price finite and above zero ("invalid limit price"); then the bounds
// above, the limit price included whatever the type.
Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price);

}  // namespace lode::market
