/*
 * Turns order arguments into the plant's encoded requests and turns its replies back into results,
 * without any input or output of its own. A command is expected to pass its check first, because
 * the label and request builders narrow the quantity and read optional prices without testing them
 * again. The builders stamp the account fields from the context and put the caller's tag into
 * user_msg. Replies and discovery messages are folded in one at a time, and what has been gathered
 * so far stays with the caller, in the basket id vector and in Discovery.
 */
#include "rithmic/orders.hpp"

#include <cctype>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "market/order_check.hpp"

namespace lode::rithmic {

namespace {

// The finite test is needed as well as the sign test, since positive infinity is greater than
// zero.
bool usable_price(double p) { return std::isfinite(p) && p > 0; }

// Every Rithmic order is a futures order: whole contracts only, checked before anything
// is resolved or sent, so a part of one never reaches the plant as a rounded quantity.
Status check_qty(double qty, const std::string& symbol) {
  // This has to come before the comparison with 1 below: NaN < 1 is false, so NaN would get past
  // that test.
  if (!std::isfinite(qty)) return err("invalid quantity");
  if (Status s = market::check_whole_contracts("Futures", qty, symbol); !s) return s;
  if (qty < 1) return err("quantity must be positive");
  return {};
}

Status check_side_qty(const std::string& side, double qty, const std::string& symbol) {
  if (side != "buy" && side != "sell") return err("invalid side");
  return check_qty(qty, symbol);
}

// The quantity as the plant takes it; the checks above passed, so it is whole and in range.
std::int32_t contracts(double qty) { return static_cast<std::int32_t>(qty); }

// Anything but "buy" becomes 2, so the side must have passed check_side_qty before it gets here.
std::int32_t side_code(const std::string& side) { return side == "buy" ? 1 : 2; }

// The shortest text that reads back as the same double; whole numbers without a point.
std::string shortest(double v) { return fmt::format("{}", v); }

// A price as the bracket label shows it: Some(4990.0), Some(5012.25) or None.
std::string shown_option(const std::optional<double>& v) {
  if (!v) return "None";
  std::string s = shortest(*v);
  // Adds the point only where the text has neither point nor exponent: 4990 becomes 4990.0, while
  // 5012.25 and 1e+20 stay as they are. The finite test keeps "inf" and "nan" from gaining a ".0".
  if (std::isfinite(*v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return "Some(" + s + ")";
}

// A template because the request types are separate message classes; any type with these three
// setters will do.
template <class M>
void account_fields(M& m, const OrderCtx& ctx) {
  m.set_fcm_id(ctx.fcm_id);
  m.set_ib_id(ctx.ib_id);
  m.set_account_id(ctx.account_id);
}

}  // namespace

// An empty tag passes, as the loop has nothing to refuse; the request builders then put the
// request's own tag in its place.
Status check_user_tag(const std::string& tag) {
  if (tag.size() > 64) return err("invalid order tag");
  // The cast matters: std::isalnum is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != ':' && c != '-')
      return err("invalid order tag");
  return {};
}

Status check_place(const PlaceArgs& a) {
  if (Status s = check_side_qty(a.side, a.qty, a.symbol); !s) return s;
  if (Status s = check_user_tag(a.user_tag); !s) return s;
  const bool limit = a.order_type == "limit", stop = a.order_type == "stop";
  if (!limit && !stop && a.order_type != "market") return err(fmt::format("unknown order type '{}'", a.order_type));
  // limit_price serves two order types: the price of a limit order and the trigger of a stop
  // order. These two tests also make the dereference below valid.
  if (limit && !a.limit_price) return err("limit order without a price");
  if (stop && !a.limit_price) return err("stop order without a trigger price");
  if ((limit || stop) && !usable_price(*a.limit_price)) return err("invalid limit price");
  // A price given with a market order is left out of the bounds check, in step with
  // new_order_request, which doesn't send it.
  return market::check_order_bounds(a.qty, {limit || stop ? a.limit_price : std::nullopt});
}

Status check_bracket(const BracketArgs& a) {
  if (Status s = check_side_qty(a.side, a.qty, a.symbol); !s) return s;
  if (Status s = check_user_tag(a.user_tag); !s) return s;
  // Either leg may be missing but not both, so oco_request always has at least one leg to add.
  if (!a.take_profit && !a.stop_loss) return err("a bracket needs a target, a stop, or both");
  if ((a.take_profit && !usable_price(*a.take_profit)) || (a.stop_loss && !usable_price(*a.stop_loss)))
    return err("invalid bracket price");
  return market::check_order_bounds(a.qty, {a.take_profit, a.stop_loss});
}

Status check_modify(const ModifyArgs& a) {
  if (a.basket_id.empty()) return err("modify needs the order's basket id");
  if (Status s = check_qty(a.qty, a.symbol); !s) return s;
  if (!usable_price(a.limit_price)) return err("invalid limit price");
  // An absent type passes and modify_request treats it as a limit; "market" is refused here.
  if (a.order_type && *a.order_type != "limit" && *a.order_type != "stop")
    return err(fmt::format("unknown order type '{}'", *a.order_type));
  return market::check_order_bounds(a.qty, {a.limit_price});
}

Status check_cancel(const std::string& basket_id) {
  if (basket_id.empty()) return err("cancel needs the order's basket id");
  return {};
}

std::string place_label(const PlaceArgs& a, const std::string& contract) {
  return fmt::format("{} {} {} ({})", a.side, contracts(a.qty), contract, a.order_type);
}
// A sell of 2 with a target of 5012.25 and no stop reads "bracket sell 2 <contract> (tp
// Some(5012.25) / sl None)".
std::string bracket_label(const BracketArgs& a, const std::string& contract) {
  return fmt::format("bracket {} {} {} (tp {} / sl {})", a.side, contracts(a.qty), contract,
                     shown_option(a.take_profit), shown_option(a.stop_loss));
}
std::string modify_label(const ModifyArgs& a, const std::string& contract) {
  return fmt::format("modify {} to {} {} @ {}", a.basket_id, contracts(a.qty), contract, shortest(a.limit_price));
}
std::string cancel_label(const std::string& basket_id) { return fmt::format("cancel {}", basket_id); }

std::optional<std::string> route_for(const OrderCtx& ctx, const std::string& exchange) {
  auto it = ctx.routes.find(exchange);
  if (it == ctx.routes.end()) return std::nullopt;
  return it->second;
}

std::string account_list_request(const std::string& fcm_id, const std::string& ib_id) {
  rti::RequestAccountList m;
  m.set_fcm_id(fcm_id);
  m.set_ib_id(ib_id);
  m.set_user_type(3);
  return rti::encode(std::move(m));
}

std::string subscribe_orders_request(const OrderCtx& ctx) {
  rti::RequestSubscribeForOrderUpdates m;
  account_fields(m, ctx);
  return rti::encode(std::move(m));
}

std::string show_orders_request(const OrderCtx& ctx) {
  rti::RequestShowOrders m;
  account_fields(m, ctx);
  return rti::encode(std::move(m));
}

std::string new_order_request(const OrderCtx& ctx, const std::string& contract, const std::string& route,
                              const PlaceArgs& a, const std::string& tag) {
  rti::RequestNewOrder m;
  account_fields(m, ctx);
  m.set_symbol(contract);
  m.set_exchange(kOrderExchange);
  m.set_quantity(contracts(a.qty));
  m.set_transaction_type(side_code(a.side));
  m.set_trade_route(route);
  m.set_manual_or_auto(1);
  m.add_user_msg(tag);
  m.set_user_tag(a.user_tag.empty() ? tag : a.user_tag);
  if (a.order_type == "limit") {
    m.set_price(*a.limit_price);
    m.set_price_type(1);
    m.set_duration(2);
  } else if (a.order_type == "stop") {
    m.set_trigger_price(*a.limit_price);
    m.set_price_type(4);
    m.set_duration(2);
  } else {  // market: a price given with it is not sent
    m.set_price_type(2);
    m.set_duration(1);
  }
  return rti::encode(std::move(m));
}

std::string oco_request(const OrderCtx& ctx, const std::string& contract, const std::string& route,
                        const BracketArgs& a, const std::string& tag) {
  rti::RequestOcoOrder m;
  account_fields(m, ctx);
  m.add_user_msg(tag);
  // The order fields are repeated, and a leg is whatever stands at the same index in each of them.
  // Every call must therefore add exactly one element to every field; skipping one would shift the
  // next leg's values onto this leg. With both prices given, index 0 is the target and index 1 the
  // stop. The user_msg stays outside because it belongs to the request as a whole.
  auto leg = [&](double price, std::int32_t price_type) {
    m.add_symbol(contract);
    m.add_exchange(kOrderExchange);
    m.add_price(price);
    m.add_transaction_type(side_code(a.side));
    m.add_quantity(contracts(a.qty));
    m.add_duration(1);
    m.add_price_type(price_type);
    m.add_trade_route(route);
    m.add_trigger_price(price);
    m.add_manual_or_auto(1);
    m.add_user_tag(a.user_tag.empty() ? tag : a.user_tag);
  };
  if (a.take_profit) leg(*a.take_profit, 1);
  if (a.stop_loss) leg(*a.stop_loss, 4);
  return rti::encode(std::move(m));
}

std::string modify_request(const OrderCtx& ctx, const std::string& contract, const ModifyArgs& a,
                           const std::string& tag) {
  rti::RequestModifyOrder m;
  account_fields(m, ctx);
  m.set_basket_id(a.basket_id);
  m.set_symbol(contract);
  m.set_exchange(kOrderExchange);
  m.set_quantity(contracts(a.qty));
  // The single price goes to the trigger field for a stop and to the price field otherwise, so the
  // other field stays unset.
  if (a.order_type && *a.order_type == "stop") {
    m.set_trigger_price(a.limit_price);
    m.set_price_type(4);
  } else {
    m.set_price(a.limit_price);
    m.set_price_type(1);
  }
  m.set_manual_or_auto(1);
  m.add_user_msg(tag);
  return rti::encode(std::move(m));
}

std::string cancel_request(const OrderCtx& ctx, const std::string& basket_id, const std::string& tag) {
  rti::RequestCancelOrder m;
  account_fields(m, ctx);
  m.set_basket_id(basket_id);
  m.set_manual_or_auto(1);
  m.add_user_msg(tag);
  return rti::encode(std::move(m));
}

ReplyStep read_order_reply(const rti::ResponseOcoOrder& reply, std::vector<std::string>& basket_ids) {
  // rp_code takes precedence; the handler's codes are read only when it is empty. If both are
  // empty, the reply counts as accepted.
  const auto& codes = !reply.rp_code().empty() ? reply.rp_code() : reply.rq_handler_rp_code();
  const bool accepted = codes.empty() || codes[0] == "0";
  // Only the first code decides, but the text carries them all. Ids in a rejected reply are not
  // collected.
  if (!accepted) return {ReplyStep::Kind::Rejected, fmt::format("{}", fmt::join(codes, " "))};
  for (const auto& id : reply.basket_id())
    if (!id.empty()) basket_ids.push_back(id);
  // An empty rp_code means more replies follow, so the caller must pass the same vector for the
  // whole request. For example, a handler code "0" with id "A" gives Intermediate, then rp_code
  // "0" with id "B" gives Final with "A,B".
  if (reply.rp_code().empty()) return {ReplyStep::Kind::Intermediate, {}};
  return {ReplyStep::Kind::Final, fmt::format("{}", fmt::join(basket_ids, ","))};
}

void Discovery::on_login_info(const rti::ResponseLoginInfo& m) {
  fcm_id = m.fcm_id();
  ib_id = m.ib_id();
}

void Discovery::on_account(const rti::ResponseAccountList& m) {
  // Once an account is set, later ones are ignored, so the order in which the plant lists them
  // decides which is used.
  if (!account_id && m.has_account_id() && !m.account_id().empty()) account_id = m.account_id();
}

void Discovery::on_route(const rti::ResponseTradeRoutes& m) {
  // A message with a code but no exchange ends the list. This must be tested before the line
  // below, which would drop it as an incomplete route.
  if (!m.has_exchange() && !m.rp_code().empty()) {
    routes_complete = true;
    return;
  }
  if (!m.has_exchange() || !m.has_trade_route()) return;
  // A route that comes without a status is kept; only an explicit "DOWN" is passed over.
  if (m.has_status() && m.status() == "DOWN") return;
  routes[m.exchange()] = m.trade_route();
}

}  // namespace lode::rithmic
