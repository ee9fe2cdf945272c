/*
 * Forwards the live-trade confirmation to the shell's dialog and the order check to the market
 * module, adding no rule of its own.
 */
#include "app/order_helpers.hpp"

#include "market/order_check.hpp"
#include "platform/shell.hpp"

namespace lode::app {

rt::awaitable<bool> confirm_live(std::string title, std::string message) {
  co_return co_await shell().confirm(std::move(title), std::move(message));
}

Status validate_order_inputs(std::string_view side, std::string_view order_type, double qty,
                             std::optional<double> limit_price) {
  return market::validate_order_inputs(side, order_type, qty, limit_price);
}

}  // namespace lode::app
