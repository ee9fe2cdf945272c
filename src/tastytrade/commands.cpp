/*
 * Answers the interface's tastytrade commands: balances, positions, orders, placing, bracketing,
 * closing, finding and cancelling. Arguments are checked before the first request; then a handler
 * typically gets the account number, builds the account path, sends its request and reduces the
 * reply to a small JSON value. The first failing step ends the command with its error, so an order
 * is sent only after all its checks have passed. An order whose outcome is unclear is reported
 * differently from a rejected one, and cmd_find_close and cmd_order let the caller learn what
 * became of it. kRows ties each command name to its argument table and handler.
 */
#include "tastytrade/commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/log.hpp"
#include "net/path.hpp"
#include "tastytrade/tastytrade.hpp"

namespace lode::tastytrade {

namespace {

// Both prices are optional here and are checked whenever given, but cmd_place_order hands at most
// one of them to the order: the stop price for a stop order, otherwise the limit price.
struct PlaceOrder {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
};
constexpr auto kPlaceOrder =
    cmd::fields(cmd::field("symbol", &PlaceOrder::symbol), cmd::field("side", &PlaceOrder::side),
                cmd::field("qty", &PlaceOrder::qty), cmd::field("orderType", &PlaceOrder::order_type),
                cmd::opt("limitPrice", &PlaceOrder::limit_price), cmd::opt("stopPrice", &PlaceOrder::stop_price));

// The exits for a position already held: `tp` becomes a limit order and `sl` a stop order, both on
// `exit_side` and both for the full `qty`.
struct PlaceBracket {
  std::string symbol;
  std::string exit_side;
  double qty = 0;
  std::optional<double> tp;
  std::optional<double> sl;
};
constexpr auto kPlaceBracket = cmd::fields(
    cmd::field("symbol", &PlaceBracket::symbol), cmd::field("exitSide", &PlaceBracket::exit_side),
    cmd::field("qty", &PlaceBracket::qty), cmd::opt("tp", &PlaceBracket::tp), cmd::opt("sl", &PlaceBracket::sl));

struct SymbolArg {
  std::string symbol;
};
constexpr auto kSymbol = cmd::fields(cmd::field("symbol", &SymbolArg::symbol));

struct IdArg {
  std::string id;
};
constexpr auto kId = cmd::fields(cmd::field("id", &IdArg::id));

struct FindClose {
  std::string symbol;
  std::string side;
  // Unix time in milliseconds; cmd_find_close brings it down to whole seconds before comparing.
  double after = 0;
};
constexpr auto kFindClose = cmd::fields(cmd::field("symbol", &FindClose::symbol), cmd::field("side", &FindClose::side),
                                        cmd::field("after", &FindClose::after));

// Null when `o` is not an object or lacks the key; a key holding JSON null still gives a pointer,
// to that null. The pointer leads into `o`, which must outlive it.
const Json* member_of(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// JSON has no notation for NaN or infinity, so such a value goes out as an explicit null.
Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// One order as its own read tells it: {id, status (the broker's word: "Live", "Filled",
// "Cancelled", "Rejected"...), qty, filled_qty}.
Json order_state(const Json& order) {
  const Json* st = member_of(order, "status");
  double qty = number_of(member_of(order, "size")).value_or(0);
  double filled = 0;
  // Each leg says what is left of it; what is not left has filled.
  if (const Json* legs = member_of(order, "legs"); legs && legs->is_array())
    for (const auto& leg : *legs) {
      double q = number_of(member_of(leg, "quantity")).value_or(0);
      // When the order gives no usable size, the first leg with a non-zero quantity supplies it.
      if (qty == 0) qty = q;
      // A leg of 10 with 4 remaining adds 6. The floor at 0 keeps a remainder larger than the
      // quantity from taking away what other legs have filled. Only a leg without a readable
      // remainder is counted by its fills instead: fills of 3 and 2 add 5.
      if (auto left = number_of(member_of(leg, "remaining-quantity")))
        filled += std::max(0.0, q - *left);
      else if (const Json* fills = member_of(leg, "fills"); fills && fills->is_array())
        for (const auto& f : *fills) filled += number_of(member_of(f, "quantity")).value_or(0);
    }
  Json o;
  o["id"] = order_id_text(member_of(order, "id"));
  // A missing or non-text status becomes an empty string, so the key is present in each result.
  o["status"] = st && st->is_string() ? st->get<std::string>() : std::string();
  o["qty"] = num_or_null(qty);
  o["filled_qty"] = num_or_null(filled);
  return o;
}

// A list reply's `data` object, or the error that stops the command.
Result<const Json*> data_of(const Json& r) {
  // The pointer handed back leads into `r`, so callers keep the reply alive for as long as they
  // read from it.
  if (!r.is_object() || !r.contains("data") || !r["data"].is_object()) return err(std::string(kNoData));
  return &r["data"];
}

rt::awaitable<Result<Json>> cmd_account(cmd::Ctx, cmd::NoArgs) {
  auto aop = account_number();
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = get(*base + "/balances");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto data = data_of(*r);
  if (!data) co_return data.error();
  const Json& d = **data;
  // A balance that is absent or unreadable reads as 0, while one that is not finite reads as null.
  auto read = [&](const char* key) {
    auto it = d.find(key);
    double v = it == d.end() ? 0 : number_of(&*it).value_or(0);
    return std::isfinite(v) ? Json(v) : Json(nullptr);
  };
  Json out;
  out["account"] = *acct;
  out["equity"] = read("net-liquidating-value");
  out["cash"] = read("cash-balance");
  out["buying_power"] = read("equity-buying-power");
  co_return out;
}

rt::awaitable<Result<Json>> cmd_positions(cmd::Ctx, cmd::NoArgs) {
  auto op = tasty_positions();
  auto ps = co_await std::move(op);
  if (!ps) co_return ps.error();
  Json out = Json::array();
  for (const auto& p : *ps) out.push_back(position_json(p));
  co_return out;
}

// More lenient than cmd_find_close over the same path: a row that order_row can't turn into an
// order is left out, and a reply without an `items` array gives an empty list.
rt::awaitable<Result<Json>> cmd_orders(cmd::Ctx, cmd::NoArgs) {
  auto aop = account_number();
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = get(*base + "/orders/live");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto data = data_of(*r);
  if (!data) co_return data.error();
  Json out = Json::array();
  const Json& d = **data;
  if (d.contains("items") && d["items"].is_array())
    for (const auto& row : d["items"])
      if (auto o = order_row(row)) out.push_back(std::move(*o));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_crypto(cmd::Ctx, cmd::NoArgs) {
  auto op = crypto_map();
  auto m = co_await std::move(op);
  if (!m) co_return m.error();
  Json out = Json::array();
  for (const auto& [symbol, info] : *m) {
    Json c;
    c["symbol"] = symbol;
    c["tick"] = info.tick;
    out.push_back(std::move(c));
  }
  co_return out;
}

rt::awaitable<Result<Json>> cmd_place_order(cmd::Ctx, PlaceOrder a) {
  // Checked before anything is asked: "Buy" must not become a sell, nor "Market" a limit.
  if (auto s = check_side(a.side); !s) co_return s.error();
  if (a.order_type != "market" && a.order_type != "limit" && a.order_type != "stop")
    co_return err("invalid order type");
  if (auto s = check_qty(a.qty); !s) co_return s.error();
  if (auto s = check_price(a.limit_price, "invalid limit price"); !s) co_return s.error();
  if (auto s = check_price(a.stop_price, "invalid stop price"); !s) co_return s.error();

  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto rop = resolve_symbol(a.symbol, net::Lane::Order);
  auto res = co_await std::move(rop);
  if (!res) co_return res.error();
  // Has to wait for resolve_symbol, since the rule depends on the instrument type. The resolved
  // symbol, not the one typed in, is used from here on.
  if (auto s = check_whole_contracts(res->instrument_type, a.qty, res->symbol); !s) co_return s.error();
  auto fop = action_for(res->symbol, a.side);
  auto action = co_await std::move(fop);
  if (!action) co_return action.error();
  Body l = leg(res->instrument_type, res->symbol, *action, a.qty);
  // Only the price that belongs to the order type is taken, so a limit price sent along with a
  // stop order has no effect. An error from order_body ends the command before anything is
  // submitted.
  std::optional<double> price = a.order_type == "stop" ? a.stop_price : a.limit_price;
  auto body = order_body(l, a.side, a.order_type, price);
  if (!body) co_return body.error();
  std::string label = fmt::format("{} {} {} {} ({}, {})", a.side, price_text(a.qty), res->symbol, a.order_type,
                                  res->instrument_type, *action);
  auto sop = submit_order(*acct, std::move(*body), std::move(label));
  auto s = co_await std::move(sop);
  if (!s) co_return s.error();
  // The order as placed, when tastytrade named it: the interface keeps its id, so that this
  // order is never taken for a close whose answer was lost. Null when it named none.
  const Json* named = s->is_object() ? member_of(*s, "id") : nullptr;
  // An empty text id counts as no id. The result is then null although the order was accepted, so
  // null here does not mean failure.
  if (named && (named->is_number() || (named->is_string() && !named->get_ref<const std::string&>().empty())))
    co_return order_state(*s);
  co_return Json(nullptr);
}

// Text for the log label only: a missing price shows as "None", a given one as "Some(...)" around
// its number.
std::string some(const std::optional<double>& v) { return v ? "Some(" + debug_float(*v) + ")" : "None"; }

// With both prices it sends one OCO pair, with one price a single plain order, and with neither it
// sends nothing. Success is null in each case, so the caller gets no order id back.
rt::awaitable<Result<Json>> cmd_place_bracket(cmd::Ctx, PlaceBracket a) {
  // Comes before the checks, so a request without prices succeeds whatever its side or quantity.
  if (!a.tp && !a.sl) co_return Json(nullptr);
  if (auto s = check_side(a.exit_side); !s) co_return s.error();
  if (auto s = check_qty(a.qty); !s) co_return s.error();
  if (auto s = check_price(a.tp, "invalid limit price"); !s) co_return s.error();
  if (auto s = check_price(a.sl, "invalid stop price"); !s) co_return s.error();

  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto rop = resolve_symbol(a.symbol, net::Lane::Order);
  auto res = co_await std::move(rop);
  if (!res) co_return res.error();
  if (auto s = check_whole_contracts(res->instrument_type, a.qty, res->symbol); !s) co_return s.error();
  auto fop = action_for(res->symbol, a.exit_side);
  auto action = co_await std::move(fop);
  if (!action) co_return action.error();
  // action_for picks the action for this symbol and side. Anything but a closing one means there
  // is no position for this side to exit, and the order would open a new one instead.
  if (!action->ends_with("to Close"))
    co_return err(fmt::format("no open {} position to bracket; nothing sent", res->symbol));
  Body l = leg(res->instrument_type, res->symbol, *action, a.qty);
  std::string label =
      fmt::format("{} tp={} sl={} ({} {})", res->symbol, some(a.tp), some(a.sl), *action, price_text(a.qty));
  if (a.tp && a.sl) {
    auto tp = order_body(l, a.exit_side, "limit", a.tp);
    if (!tp) co_return tp.error();
    auto sl = order_body(l, a.exit_side, "stop", a.sl);
    if (!sl) co_return sl.error();
    Body complex;
    complex["type"] = "OCO";
    // Sent as one-cancels-other, so a fill of one order cancels the other. As two independent
    // orders both could fill: on a long position of 10, two sells of 10 would leave it short by
    // 10.
    complex["orders"] = Body::array({std::move(*tp), std::move(*sl)});
    auto base = account_path(*acct);
    if (!base) co_return base.error();
    auto pop = post_order(*base + "/complex-orders", std::move(complex));
    auto p = co_await std::move(pop);
    // Must be tested before the plain failure. An unknown outcome means the pair may be standing
    // at the broker, and calling it rejected would invite a second one.
    if (p.unknown) {
      log::warn("tasty", "order UNKNOWN: {} -> {}", label, p.result.message());
      co_return err(std::string(kUnknownOutcome));
    }
    if (!p.result) {
      log::warn("tasty", "bracket REJECTED: {} -> {}", label, p.result.message());
      co_return p.result.error();
    }
    log::info("tasty", "bracket ACCEPTED: {}", label);
    co_return Json(nullptr);
  }
  // Exactly one of the two prices is present here: neither returned at the top, and both were
  // dealt with above.
  auto body = a.tp ? order_body(l, a.exit_side, "limit", a.tp) : order_body(l, a.exit_side, "stop", a.sl);
  if (!body) co_return body.error();
  auto sop = submit_order(*acct, std::move(*body), std::move(label));
  auto s = co_await std::move(sop);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

// Flattens whatever is held at this moment: size and direction come from a fresh read of the
// positions, not from the caller. `symbol` must match the position's own symbol exactly.
rt::awaitable<Result<Json>> cmd_close_position(cmd::Ctx, SymbolArg a) {
  auto op = tasty_positions(net::Lane::Order);
  auto ps = co_await std::move(op);
  if (!ps) co_return ps.error();
  std::optional<double> held;
  for (const auto& p : *ps)
    if (p.symbol == a.symbol) {
      held = p.qty;
      break;
    }
  // Nothing to close is a success with null and sends no order; an order that was sent gives its
  // state or an error instead.
  if (!held || *held == 0) co_return Json(nullptr);
  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  // A leading "/" is a futures contract; a "/" further in, a crypto pair.
  std::string type = a.symbol.starts_with("/")                 ? "Future"
                     : a.symbol.find('/') != std::string::npos ? "Cryptocurrency"
                                                               : "Equity";
  // The held quantity carries its direction as a sign: -3 is a short position and becomes "Buy to
  // Close" 3, while 3 becomes "Sell to Close" 3.
  double qty = std::fabs(*held);
  Body body;
  body["order-type"] = "Market";
  body["time-in-force"] = "Day";
  body["legs"] = Body::array({leg(type, a.symbol, *held > 0 ? "Sell to Close" : "Buy to Close", qty)});
  auto sop = submit_order(*acct, std::move(body), fmt::format("flatten {} {}", price_text(qty), a.symbol));
  auto s = co_await std::move(sop);
  if (!s) co_return s.error();
  // The close's own order, so that what becomes of it is read by its id, never guessed. An
  // accepted close whose answer names no order was sent all the same: its fate is open.
  const Json* named = s->is_object() ? member_of(*s, "id") : nullptr;
  if (named && (named->is_number() || (named->is_string() && !named->get_ref<const std::string&>().empty()))) {
    Json state = order_state(*s);
    // Looks at the id once more as order_state wrote it, because that text is what the caller will
    // later pass to cmd_order; an empty one would be of no use there.
    if (state["id"].is_string() && !state["id"].get_ref<const std::string&>().empty()) co_return state;
  }
  log::warn("tasty", "order UNKNOWN: flatten {} -> accepted without its order", a.symbol);
  // An error, although the order was accepted: the caller must not count the close as done, nor
  // send it again blindly. cmd_find_close can look for it among the day's orders.
  co_return err(std::string(kCloseWithoutOrder));
}

rt::awaitable<Result<Json>> cmd_order(cmd::Ctx, IdArg a) {
  // The id becomes part of the request path, so it has to pass as a single path segment before
  // anything is asked.
  auto seg = net::path_segment(a.id, "order id");
  if (!seg) co_return seg.error();
  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = get(*base + "/orders/" + *seg, net::Lane::Order);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto data = data_of(*r);
  if (!data) co_return data.error();
  co_return order_state(**data);
}

// One of the day's orders as a close is looked for in it: each part it is matched by, or
// nothing when the row is not in tastytrade's shape.
struct Listed {
  // Whole seconds, as dates::rfc3339_secs gives them, so orders received within the same second
  // compare equal.
  std::int64_t received = 0;
  std::string order_type;
  // Borrowed from the row given to listed_order; valid only while that reply is alive.
  const Json* legs = nullptr;
};
std::optional<Listed> listed_order(const Json& row) {
  const Json* id = member_of(row, "id");
  const Json* status = member_of(row, "status");
  const Json* type = member_of(row, "order-type");
  const Json* at = member_of(row, "received-at");
  const Json* legs = member_of(row, "legs");
  // A numeric id must be a whole number and a text id must not be empty.
  const bool id_ok = id && (id->is_number_integer() || (id->is_string() && !id->get_ref<const std::string&>().empty()));
  if (!id_ok || !status || !status->is_string() || !type || !type->is_string() || !at || !at->is_string() || !legs ||
      !legs->is_array())
    return std::nullopt;
  // Checking each leg here is what lets cmd_find_close read "symbol" and "action" with at(), which
  // throws on a missing key.
  for (const auto& leg : *legs) {
    const Json* sym = member_of(leg, "symbol");
    const Json* act = member_of(leg, "action");
    if (!sym || !sym->is_string() || !act || !act->is_string()) return std::nullopt;
  }
  auto secs = dates::rfc3339_secs(at->get_ref<const std::string&>());
  if (!secs) return std::nullopt;
  return Listed{*secs, type->get<std::string>(), legs};
}

// The orders that may be a close whose answer was lost or named no order, found among the
// day's orders (every status, the ended ones too): each market order of one leg closing
// `symbol` on `side`, received at or after the whole second of `after`, oldest first. Which
// is the close is the caller's to tell (a ticket order closing the same side looks alike);
// an empty list while tastytrade lists none; an answer not in its shape is an error.
rt::awaitable<Result<Json>> cmd_find_close(cmd::Ctx, FindClose a) {
  if (a.symbol.empty()) co_return err("invalid symbol");
  if (auto s = check_side(a.side); !s) co_return s.error();
  // Refuses NaN, infinity, zero and negative times before the value is cast to an integer below.
  if (!std::isfinite(a.after) || !(a.after > 0)) co_return err("invalid time");
  // `side` is the side of the closing order, not of the position: "buy" looks for the close of a
  // short one.
  const std::string action = a.side == "buy" ? "Buy to Close" : "Sell to Close";
  // An `after` of 1,700,000,000,900 gives 1,700,000,000. Without the floor, an order received
  // within that same second, stored as 1,700,000,000, would fall below 1,700,000,000.9 and be
  // missed.
  const auto from = static_cast<std::int64_t>(std::floor(a.after / 1000));
  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = get(*base + "/orders/live", net::Lane::Order);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto data = data_of(*r);
  if (!data) co_return data.error();
  const Json* items = member_of(**data, "items");
  if (!items || !items->is_array()) co_return err(std::string(kOrdersShape));
  std::vector<std::pair<std::int64_t, const Json*>> found;
  for (const auto& row : *items) {
    auto o = listed_order(row);
    // One row out of shape fails the whole search. Skipping it could hide the very close being
    // looked for, and an empty list would then read as "no such order".
    if (!o) co_return err(std::string(kOrdersShape));
    // Limit and stop exits are passed over here, as are orders of several legs, so a bracket's
    // exits are not taken for the close.
    if (o->order_type != "Market" || o->legs->size() != 1 || o->received < from) continue;
    const Json& leg = o->legs->front();
    if (leg.at("symbol") != a.symbol || leg.at("action") != action) continue;
    // Points into `r`, which lives until the coroutine ends, so no row has to be copied before
    // sorting.
    found.emplace_back(o->received, &row);
  }
  // Stable, so that orders received in the same second keep the sequence in which they were
  // listed.
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  Json out = Json::array();
  for (const auto& [at, row] : found) out.push_back(order_state(*row));
  co_return out;
}

// Shared by both cancel commands. `kind` goes into the path as it is and must stay one of the
// fixed words they pass; only `id` comes from outside, and it is checked first. Null says that the
// delete call succeeded; the order's resulting status is not read here.
rt::awaitable<Result<Json>> cancel(std::string kind, std::string id) {
  auto seg = net::path_segment(id, "order id");
  if (!seg) co_return seg.error();
  auto aop = account_number(net::Lane::Order);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = del(*base + "/" + kind + "/" + *seg);
  auto s = co_await std::move(op);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

rt::awaitable<Result<Json>> cmd_cancel_order(cmd::Ctx, IdArg a) {
  auto op = cancel("orders", std::move(a.id));
  co_return co_await std::move(op);
}

rt::awaitable<Result<Json>> cmd_cancel_complex(cmd::Ctx, IdArg a) {
  auto op = cancel("complex-orders", std::move(a.id));
  co_return co_await std::move(op);
}

// The quoted name is what the interface calls. The table in each row must describe the very struct
// its handler takes as second parameter, so a handler with a new argument type needs a table of
// its own.
constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_account>("tasty_account"),
    cmd::async_row<cmd::kNoArgs, &cmd_positions>("tasty_positions"),
    cmd::async_row<cmd::kNoArgs, &cmd_orders>("tasty_orders"),
    cmd::async_row<kPlaceOrder, &cmd_place_order>("tasty_place_order"),
    cmd::async_row<kPlaceBracket, &cmd_place_bracket>("tasty_place_bracket"),
    cmd::async_row<kSymbol, &cmd_close_position>("tasty_close_position"),
    cmd::async_row<kId, &cmd_order>("tasty_order"),
    cmd::async_row<kFindClose, &cmd_find_close>("tasty_find_close"),
    cmd::async_row<kId, &cmd_cancel_order>("tasty_cancel_order"),
    cmd::async_row<kId, &cmd_cancel_complex>("tasty_cancel_complex"),
    cmd::async_row<cmd::kNoArgs, &cmd_crypto>("tasty_crypto_instruments"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::tastytrade
