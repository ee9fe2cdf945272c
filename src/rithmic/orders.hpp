#pragma once
// Order entry without the session: the checks of each order command's arguments, the
// requests they send (each tagged with a user_msg of its own, which the plant echoes, so a
// reply is matched to its request and never to the next one), their labels, the reading of
// an order reply, and the account and route rules of the order plant's discovery.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "rithmic/rti.hpp"
#include "rithmic/state.hpp"

namespace lode::rithmic {

inline constexpr const char* kOrderExchange = "CME";

struct PlaceArgs {
  std::string symbol;
  std::string side;        // exactly "buy" or "sell"
  double qty = 0;          // whole contracts; a part of one is refused before sending
  std::string order_type;  // exactly "market", "limit" or "stop"
  std::optional<double> limit_price;
  // R|Protocol's user_tag: the plant echoes it on every notification of the order, so the
  // caller knows its order by it whatever became of the answer. Empty: the request's own tag.
  std::string user_tag;
};
struct BracketArgs {
  std::string symbol;
  std::string side;  // the side of the exit orders
  double qty = 0;
  std::optional<double> take_profit;
  std::optional<double> stop_loss;
  std::string user_tag;  // on every leg; empty: the request's own tag
};
struct ModifyArgs {
  std::string basket_id;
  std::string symbol;
  double qty = 0;
  double limit_price = 0;
  std::optional<std::string> order_type;  // "limit" (when absent) or "stop"
};

// The checks made before anything is resolved or sent; the first failure is the answer.
// A side that is not exactly "buy" or "sell" is refused rather than sent as a sell.
Status check_place(const PlaceArgs& a);
Status check_bracket(const BracketArgs& a);
Status check_modify(const ModifyArgs& a);
Status check_cancel(const std::string& basket_id);
// A caller's order tag: at most 64 letters, digits, '.', '_', ':' or '-'; empty is left to the request.
Status check_user_tag(const std::string& tag);

// How each order is named in messages and log lines.
std::string place_label(const PlaceArgs& a, const std::string& contract);
std::string bracket_label(const BracketArgs& a, const std::string& contract);
std::string modify_label(const ModifyArgs& a, const std::string& contract);
std::string cancel_label(const std::string& basket_id);

// The trade route for an exchange (exact match), or nothing.
std::optional<std::string> route_for(const OrderCtx& ctx, const std::string& exchange);

// The discovery requests: the account list for the login's firm and IB (both written,
// also when empty), and the order-update subscription of the session's account.
std::string account_list_request(const std::string& fcm_id, const std::string& ib_id);
std::string subscribe_orders_request(const OrderCtx& ctx);
// The account's working orders asked again (RequestShowOrders, 320): they come back as
// order notifications.
std::string show_orders_request(const OrderCtx& ctx);

// Encoded requests (checked arguments only); `tag` is the one user_msg element.
std::string new_order_request(const OrderCtx& ctx, const std::string& contract, const std::string& route,
                              const PlaceArgs& a, const std::string& tag);
std::string oco_request(const OrderCtx& ctx, const std::string& contract, const std::string& route,
                        const BracketArgs& a, const std::string& tag);
std::string modify_request(const OrderCtx& ctx, const std::string& contract, const ModifyArgs& a,
                           const std::string& tag);
std::string cancel_request(const OrderCtx& ctx, const std::string& basket_id, const std::string& tag);

// One order reply (313, 315, 317 or 329) read against the basket ids collected so far.
struct ReplyStep {
  enum class Kind {
    Intermediate,  // accepted, more to come: the request stays outstanding
    Final,         // accepted and complete: `text` is the collected basket ids joined by ","
    Rejected,      // `text` is every code joined by single blanks
  };
  Kind kind = Kind::Intermediate;
  std::string text;
};
ReplyStep read_order_reply(const rti::ResponseOcoOrder& reply, std::vector<std::string>& basket_ids);

// What the order plant's discovery has told so far: the first non-empty account id, the
// usable route of each exchange (the last one wins; "DOWN" is not usable) and whether
// the route list has ended.
struct Discovery {
  std::string fcm_id;
  std::string ib_id;
  std::optional<std::string> account_id;
  std::map<std::string, std::string> routes;
  bool routes_complete = false;

  void on_login_info(const rti::ResponseLoginInfo& m);
  void on_account(const rti::ResponseAccountList& m);
  void on_route(const rti::ResponseTradeRoutes& m);
};

}  // namespace lode::rithmic
