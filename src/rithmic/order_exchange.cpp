// One order request exchanged with the order session (queued, answered from the plant's
// reply, or told plainly whether it may have been placed when no answer comes), and the
// order commands' bodies that resolve, encode and tag each request for it.
#include <atomic>

#include "rithmic/contract.hpp"
#include "rithmic/order_session.hpp"
#include "rithmic/order_session_internal.hpp"
#include "rithmic/orders.hpp"

namespace lode::rithmic {

using namespace session_internal;

// The number grows for the life of the process, which lets the session tell a late reply to an
// earlier request from the current one's.
std::string order_tag() {
  static std::atomic<std::uint64_t> n{0};
  return fmt::format("lodestone-order-{}", ++n);
}

// Hands the request to the session's queue and waits for its answer. When none comes, the state
// shared with the session decides what the user is told: still queued means surely not placed,
// written means it may have been.
rt::awaitable<Result<std::string>> order_exchange(std::string message, std::string label,
                                                  std::int32_t expected_template, std::string tag) {
  std::shared_ptr<Requests> sender;
  {
    auto& tx = order_tx();
    std::lock_guard lk(tx.mu);
    // Copied out so that the lock is released before the coroutine suspends; the copy also keeps
    // the queue alive during the send.
    sender = tx.sender;
  }
  if (!sender) co_return err("the Rithmic order session is not running");
  OrderReq req;
  req.message = std::move(message);
  req.label = label;
  req.expected_template = expected_template;
  req.tag = std::move(tag);
  // Both handles are taken before `req` is moved into the queue, as they are the only link left to
  // the request.
  auto reply = req.reply;
  auto state = req.state;
  if (!sender->send(std::move(req))) co_return err("the Rithmic order session went away");
  auto wait = reply.receive();
  auto got = co_await rt::timeout(std::move(wait), timing().order_wait);
  // An empty outer value is a time-out; a filled outer value holding nothing is a reply channel
  // closed without an answer.
  if (got && *got) {
    if ((*got)->ok) co_return std::move((*got)->text);
    co_return err(std::move((*got)->text));
  }
  if (got) {  // closed without an answer
    if (state->load() == ReqState::Written)
      co_return err(may_have_been_placed(
          fmt::format("the Rithmic order session lost the connection after sending the {}", label)));
    co_return err("the Rithmic order session dropped the request");
  }
  auto queued = ReqState::Queued;
  // The session makes the same exchange from Queued to Written just before it writes, so only one
  // side can win. Winning here makes the session skip the request, which is what allows the firm
  // "NOT placed"; losing means that promise cannot be made.
  if (state->compare_exchange_strong(queued, ReqState::Abandoned))
    co_return err(fmt::format("the {} was not sent within 20s -- it was NOT placed", label));
  co_return err(may_have_been_placed(fmt::format("no confirmation for the {} within 20s", label)));
}

rt::awaitable<Result<std::string>> place(Creds creds, PlaceArgs a) {
  // Arguments are checked before the contract lookup, so a bad order costs no network traffic.
  if (Status s = check_place(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  auto route = route_for(*ctx, kOrderExchange);
  if (!route) co_return err(fmt::format("no trade route for {}", kOrderExchange));
  // The same tag goes into the encoded message and to the exchange, where the session compares it
  // with the one echoed in the reply.
  std::string tag = order_tag();
  std::string msg = new_order_request(*ctx, *contract, *route, a, tag);
  co_return co_await order_exchange(std::move(msg), place_label(a, *contract), rti::kResponseNewOrder, std::move(tag));
}

rt::awaitable<Result<std::string>> bracket(Creds creds, BracketArgs a) {
  if (Status s = check_bracket(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  auto route = route_for(*ctx, kOrderExchange);
  if (!route) co_return err(fmt::format("no trade route for {}", kOrderExchange));
  std::string tag = order_tag();
  std::string msg = oco_request(*ctx, *contract, *route, a, tag);
  // The bracket travels as a single OCO request, so one reply under the OCO template answers for
  // it.
  co_return co_await order_exchange(std::move(msg), bracket_label(a, *contract), rti::kResponseOcoOrder,
                                    std::move(tag));
}

rt::awaitable<Result<std::string>> modify(Creds creds, ModifyArgs a) {
  if (Status s = check_modify(a); !s) co_return s.error();
  auto contract = co_await resolve_contract(creds, a.symbol);
  if (!contract) co_return contract.error();
  // No trade route is looked up here, unlike for a new order, so a missing route does not block a
  // change.
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  std::string tag = order_tag();
  std::string msg = modify_request(*ctx, *contract, a, tag);
  co_return co_await order_exchange(std::move(msg), modify_label(a, *contract), rti::kResponseModifyOrder,
                                    std::move(tag));
}

// The basket id alone names the order, so neither credentials nor a contract lookup is needed,
// only a session that is up.
rt::awaitable<Result<std::string>> cancel(std::string basket_id) {
  if (Status s = check_cancel(basket_id); !s) co_return s.error();
  auto ctx = order_ctx();
  if (!ctx) co_return ctx.error();
  std::string tag = order_tag();
  std::string msg = cancel_request(*ctx, basket_id, tag);
  co_return co_await order_exchange(std::move(msg), cancel_label(basket_id), rti::kResponseCancelOrder, std::move(tag));
}

}  // namespace lode::rithmic
