#pragma once
// Shared by the brokerage modules that can trade real money: a confirmation before a
// live action and the basic check of an order's inputs.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::app {

// A warning dialog with OK and Cancel; true only when the user chose OK. Suspends the
// calling task, never a runtime thread. Writes no log record.
rt::awaitable<bool> confirm_live(std::string title, std::string message);

// The check lives in market/ so that broker modules, which cannot see app/, share it.
// Checks, in this order: side "buy"/"sell" ("invalid side"), order type "market"/"limit"
// ("invalid order type"), quantity finite and above zero ("invalid quantity"), and for a
// limit order a limit price finite and above zero ("invalid limit price").
Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price);

}  // namespace lode::app
