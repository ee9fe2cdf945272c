#pragma once
// The order and PnL sessions and the order commands' bodies. The order session alone holds
// the order-plant connection: it learns the account and its routes, publishes them in
// ORDER_CTX, writes the commands' requests one at a time and answers each from the
// plant's replies (matched by the request's tag), and turns order notifications into
// "rithmic-order" events. The PnL session turns position updates into "rithmic-position".
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "platform/shell.hpp"
#include "rithmic/creds.hpp"
#include "rithmic/orders.hpp"
#include "rithmic/state.hpp"

namespace lode::rithmic {

// Starts both sessions unless the order session runs already, else has the account listed
// again. Answers the ask's number: the "rithmic-listing" event of every listing that answers
// it carries a number at least as high. "connect Rithmic first" when no login is stored.
Result<std::uint64_t> rithmic_orders_start(Shell* shell);

// Has the PnL plant send its positions afresh (the position snapshot), as after its login.
void rithmic_positions_ask();

// A copy of the published account context, or "the Rithmic order session is not ready".
Result<OrderCtx> order_ctx();

// Queues one encoded request for the order session and waits for its answer, at most the
// timing table's order_wait (20 s) from the queueing.
rt::awaitable<Result<std::string>> order_exchange(std::string message, std::string label,
                                                  std::int32_t expected_template, std::string tag);

// A fresh tag for an order request's user_msg.
std::string order_tag();

// The order commands' bodies, after their own checks: resolution, context, route, request.
rt::awaitable<Result<std::string>> place(Creds creds, PlaceArgs a);
rt::awaitable<Result<std::string>> bracket(Creds creds, BracketArgs a);
rt::awaitable<Result<std::string>> modify(Creds creds, ModifyArgs a);
rt::awaitable<Result<std::string>> cancel(std::string basket_id);

}  // namespace lode::rithmic
