/*
 * Turns Kraken Futures answers into account, position and order records, and places, cancels,
 * closes and looks up orders. List answers pass through a strict reader into raw rows, then
 * through a converter into the records the program uses. New orders and closes load the key record
 * once, ask the trader first when it is live, and meet in place_order, which tells apart an order
 * not sent, one refused and one whose state is unknown. The two look-ups at the end settle what
 * became of an order, first from Kraken's status list and then from its fills.
 */
#include "kraken/trading.hpp"

#include <cmath>

#include <openssl/rand.h>

#include <fmt/format.h>

#include "core/decimal.hpp"
#include "core/json_record.hpp"
#include "market/order_check.hpp"
#include "market/order_fate.hpp"
#include "platform/shell.hpp"

namespace lode::kraken {

namespace {

// read_positions addresses these by index: 0 and 1 are texts, 2 to 5 are numbers. Reordering the
// names means changing the indexes there too.
constexpr std::string_view kPositionKeys[] = {"symbol", "side", "size", "price", "unrealizedPnl", "unrealizedFunding"};
// Indexes used by read_orders: 0 to 4 are texts, 5 and 6 required numbers, 7 and 8 optional
// numbers.
constexpr std::string_view kOrderKeys[] = {"order_id",     "symbol",     "side",       "orderType", "status",
                                           "unfilledSize", "filledSize", "limitPrice", "stopPrice"};

Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// A missing member, a null and a number sent as text all read as 0, so a caller cannot tell them
// from a real zero.
double number_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Returns a reference into `obj` or to a shared null, so calls can be nested through missing
// levels without a check at each one. `obj` must outlive the result.
const Json& member_or_null(const Json& obj, const char* key) {
  // Never destroyed: a worker still running at exit may use it.
  static const auto& kNull = *new Json();
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// NaN and the infinities fail as well as zero and negative numbers.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// Folds A to Z alone and ignores the locale; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

rt::awaitable<bool> confirm(std::string title, std::string message) {
  auto op = shell().confirm(std::move(title), std::move(message));
  co_return co_await std::move(op);
}

}  // namespace

// ---- records ---------------------------------------------------------------------------

Json to_json(const Account& a) {
  Json j = Json::object();
  j["currency"] = a.currency;
  j["equity"] = a.equity;
  j["available_margin"] = a.available_margin;
  j["balance"] = a.balance;
  j["pnl"] = a.pnl;
  return j;
}

Json to_json(const Position& p) {
  Json j = Json::object();
  j["symbol"] = p.symbol;
  j["qty"] = p.qty;
  j["side"] = p.side;
  j["avg_entry"] = p.avg_entry;
  j["unrealized_pnl"] = p.unrealized_pnl;
  j["unrealized_funding"] = p.unrealized_funding;
  return j;
}

Json to_json(const Order& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["symbol"] = o.symbol;
  j["side"] = o.side;
  j["qty"] = o.qty;
  j["order_type"] = o.order_type;
  j["status"] = o.status;
  j["filled_qty"] = o.filled_qty;
  // A missing price is written as null, so both price keys are present in every order.
  j["limit_price"] = opt_number(o.limit_price);
  j["stop_price"] = opt_number(o.stop_price);
  return j;
}

// Lenient, unlike the list readers below: without an "accounts" or "flex" object the figures are 0
// and the currency keeps its default, and no error is raised.
Account read_account(const Json& answer) {
  const Json& flex = member_or_null(member_or_null(answer, "accounts"), "flex");
  Account a;
  const Json& cur = member_or_null(flex, "currency");
  if (cur.is_string()) a.currency = cur.get<std::string>();
  a.equity = number_or_zero(flex, "portfolioValue");
  a.available_margin = number_or_zero(flex, "availableMargin");
  a.balance = number_or_zero(flex, "balanceValue");
  a.pnl = number_or_zero(flex, "pnl");
  return a;
}

// One unreadable row fails the whole answer, so a list that is returned has every position in it.
// close_position depends on this: a row silently left out would look like no open position.
Result<std::vector<RawPosition>> read_positions(const Json& answer) {
  auto rows = jrec::list(answer, "openPositions");
  if (!rows) return rows.error();
  std::vector<RawPosition> out;
  out.reserve(rows->size());
  for (const Json* row : *rows) {
    auto rec = jrec::Record::open(*row, kPositionKeys, "RawPosition");
    if (!rec) return rec.error();
    RawPosition p;
    auto symbol = rec->text(0);
    if (!symbol) return symbol.error();
    auto side = rec->text(1);
    if (!side) return side.error();
    p.symbol = std::move(*symbol);
    p.side = std::move(*side);
    // Same order as kPositionKeys from index 2: i = 0 fills the size from key 2, i = 3 the funding
    // from key 5.
    double* numbers[] = {&p.size, &p.price, &p.unrealized_pnl, &p.unrealized_funding};
    for (std::size_t i = 0; i < 4; ++i) {
      auto v = rec->number(2 + i);
      if (!v) return v.error();
      *numbers[i] = *v;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// All or nothing, like read_positions: the first bad row is returned as the error.
Result<std::vector<RawOrder>> read_orders(const Json& answer) {
  auto rows = jrec::list(answer, "openOrders");
  if (!rows) return rows.error();
  std::vector<RawOrder> out;
  out.reserve(rows->size());
  for (const Json* row : *rows) {
    auto rec = jrec::Record::open(*row, kOrderKeys, "RawOrder");
    if (!rec) return rec.error();
    RawOrder o;
    // Same order as the first five names of kOrderKeys, so that `i` serves both arrays.
    std::string* texts[] = {&o.order_id, &o.symbol, &o.side, &o.order_type, &o.status};
    for (std::size_t i = 0; i < 5; ++i) {
      auto v = rec->text(i);
      if (!v) return v.error();
      *texts[i] = std::move(*v);
    }
    auto unfilled = rec->number(5);
    if (!unfilled) return unfilled.error();
    auto filled = rec->number(6);
    if (!filled) return filled.error();
    // The two prices may be absent and then stay empty; the sizes above may not.
    auto limit = rec->opt_number(7);
    if (!limit) return limit.error();
    auto stop = rec->opt_number(8);
    if (!stop) return stop.error();
    o.unfilled_size = *unfilled;
    o.filled_size = *filled;
    o.limit_price = *limit;
    o.stop_price = *stop;
    out.push_back(std::move(o));
  }
  return out;
}

Position to_position(const RawPosition& r) {
  Position p;
  p.symbol = r.symbol;
  p.side = r.side;
  // The sign carries the direction from here on: a short of 3 becomes -3, any other side keeps the
  // size as Kraken gave it. close_position chooses its side from this sign.
  p.qty = equals_ignoring_ascii_case(r.side, "short") ? -r.size : r.size;
  p.avg_entry = r.price;
  p.unrealized_pnl = r.unrealized_pnl;
  p.unrealized_funding = r.unrealized_funding;
  return p;
}

Order to_order(const RawOrder& r) {
  Order o;
  o.id = r.order_id;
  o.symbol = r.symbol;
  o.side = r.side;
  // The row gives no total, so it is rebuilt: 4 unfilled and 6 filled make an order of 10.
  o.qty = r.unfilled_size + r.filled_size;
  o.order_type = r.order_type;
  o.status = r.status;
  o.filled_qty = r.filled_size;
  o.limit_price = r.limit_price;
  o.stop_price = r.stop_price;
  return o;
}

// Exact, case-sensitive match. place_order reports any other status as a refusal.
bool order_accepted(std::string_view status) {
  return status == "placed" || status == "partiallyFilled" || status == "filled";
}

// Sixteen random bytes written as 32 lower-case hex digits, high half first: 0x3c gives "3c". The
// result passes valid_client_id. When the random source fails it returns nothing, and place_order
// then sends no order.
std::optional<std::string> client_order_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Accepts 1 to 100 ASCII letters, digits, hyphens and underscores. The ranges are compared
// directly, so the locale plays no part and any byte of a non-ASCII character fails.
bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// For the cases where the order may exist although no usable answer came back. The wording tells
// the trader to look before sending again, since a blind retry could place a second order.
std::string fate_unknown(std::string_view why) {
  return fmt::format("order state unknown -- check your Kraken orders before retrying ({})", why);
}

// The size goes through decimal_text here and in the request, so the trader confirms the same
// digits that are sent.
std::string live_order_message(std::string_view side, double qty, std::string_view symbol) {
  return fmt::format("Place a LIVE {} order: {} {}, on Kraken Futures. Real money and leverage.", side,
                     decimal_text(qty), symbol);
}

// `side` is the side of the closing order, not of the position: a long of 2 reads "sell 2".
std::string live_close_message(std::string_view symbol, std::string_view side, double qty) {
  return fmt::format("Close your LIVE {} position at market: {} {}, on Kraken Futures. Real money and leverage.",
                     symbol, side, decimal_text(qty));
}

// ---- commands ----------------------------------------------------------------------------

rt::awaitable<Result<Account>> account() {
  auto op = request(Method::Get, "accounts", {});
  auto answer = co_await std::move(op);
  if (!answer) co_return answer.error();
  co_return read_account(*answer);
}

// Takes the record from the caller instead of loading it, so that a close reads the same account
// and environment it then trades on. The caller also picks the lane.
rt::awaitable<Result<std::vector<Position>>> positions(const Store& record, net::Lane lane) {
  auto op = call(record, Method::Get, "openpositions", {}, lane);
  Answer answer = co_await std::move(op);
  if (!answer.result) co_return answer.result.error();
  auto raw = read_positions(*answer.result);
  if (!raw) co_return raw.error();
  std::vector<Position> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) out.push_back(to_position(r));
  co_return out;
}

// Goes through request(), which loads the record itself, as no later step has to share it.
rt::awaitable<Result<std::vector<Order>>> open_orders() {
  auto op = request(Method::Get, "openorders", {});
  auto answer = co_await std::move(op);
  if (!answer) co_return answer.error();
  auto raw = read_orders(*answer);
  if (!raw) co_return raw.error();
  std::vector<Order> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) out.push_back(to_order(r));
  co_return out;
}

// Checks the input, sends one order and sorts the answer. It asks for no confirmation;
// place_checked and close_position do that before they call it. `order_type` must already be in
// Kraken's words, "lmt" or "mkt". Every check comes before the call, so an input error means
// nothing was sent.
rt::awaitable<Result<Order>> place_order(const Store& record, std::string symbol, std::string side, double size,
                                         std::string order_type, std::optional<double> limit_price, bool reduce_only,
                                         std::optional<std::string> client_id) {
  if (!positive(size)) co_return err("Invalid order size");
  if (client_id && !valid_client_id(*client_id)) co_return err("Invalid client order id");
  if (limit_price && !positive(*limit_price)) co_return err("Invalid limit price");
  net::Params params{{"orderType", order_type}, {"symbol", symbol}, {"side", side}, {"size", decimal_text(size)}};
  if (limit_price) params.emplace_back("limitPrice", decimal_text(*limit_price));
  if (reduce_only) params.emplace_back("reduceOnly", "true");
  // Kraken refuses a second order with the same client id, which makes a lost answer
  // safe to look up instead of guessing.
  if (!client_id) client_id = client_order_id();
  // Without an id a lost answer could not be looked up later, so the order is not sent at all.
  if (!client_id) co_return err("could not make a client order id");
  params.emplace_back("cliOrdId", std::move(*client_id));

  auto op = call(record, Method::Post, "sendorder", std::move(params), net::Lane::Order);
  Answer answer = co_await std::move(op);
  // Three different failures: not_sent means Kraken never saw the order and it may be placed
  // again, fate_unknown means it may exist, and anything else is passed on as the error Kraken or
  // the call gave.
  if (!answer.result) {
    if (answer.not_sent) co_return err(market::not_sent("Kraken", answer.result.message()));
    if (answer.fate_unknown) co_return err(fate_unknown(answer.result.message()));
    co_return answer.result.error();
  }
  // Kraken tells what it did with the order in `sendStatus`; an answer without its status
  // says nothing of the order, which may well exist.
  const Json& sent = member_or_null(*answer.result, "sendStatus");
  const Json& id = member_or_null(sent, "order_id");
  const Json& status = member_or_null(sent, "status");
  // Reported as unknown and not as a refusal, because the call itself succeeded.
  if (!status.is_string() || status.get_ref<const std::string&>().empty())
    co_return err(fate_unknown("Kraken answered without the order's status"));
  Order o;
  // A missing id does not fail the order here, since the status alone says it was taken.
  // close_position is stricter and treats an empty id as an unknown state.
  o.id = id.is_string() ? id.get<std::string>() : std::string();
  o.status = status.get<std::string>();
  if (!order_accepted(o.status)) co_return err(fmt::format("Kraken refused the order: {}", o.status));
  // The order as it went to Kraken, in the words its order list uses ("lmt", "mkt").
  o.symbol = std::move(symbol);
  o.side = std::move(side);
  o.order_type = std::move(order_type);
  o.qty = size;
  // Fills are not read from this answer, so this is 0 even when the status is "filled";
  // order_status gives the filled amount.
  o.filled_qty = 0;
  o.limit_price = limit_price;
  co_return o;
}

// The path for a new order: check the inputs, load the record, ask when it is live, then send. Bad
// input ends before the keychain is read or a dialog is shown.
rt::awaitable<Result<Order>> place_checked(std::string symbol, std::string side, double qty, std::string order_type,
                                           std::optional<double> limit_price) {
  if (Status s = market::validate_order_inputs(side, order_type, qty, limit_price); !s) co_return s.error();
  // Read once: the flag that decides the dialog is the flag whose host gets the order.
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  // A demo record skips the dialog. For a live one, anything but a yes returns before place_order
  // is reached.
  if (!record.demo) {
    auto ask = confirm("Confirm live order", live_order_message(side, qty, symbol));
    bool ok = co_await std::move(ask);
    if (!ok) co_return err("Live order cancelled");
  }
  // "limit" becomes "lmt" and any other type that passed the check becomes "mkt".
  std::string type = order_type == "limit" ? "lmt" : "mkt";
  // The order is not reduce-only and carries no id from the caller, so place_order makes one.
  auto op = place_order(record, std::move(symbol), std::move(side), qty, std::move(type), limit_price, false);
  co_return co_await std::move(op);
}

// A call that succeeds is not enough: the status must be exactly "cancelled". Any other status
// comes back as an error that quotes it, so the caller learns why the order was not cancelled.
rt::awaitable<Status> cancel_order(std::string id) {
  auto op = request(Method::Post, "cancelorder", {{"order_id", std::move(id)}});
  auto answer = co_await std::move(op);
  if (!answer) co_return answer.error();
  const Json& status = member_or_null(member_or_null(*answer, "cancelStatus"), "status");
  if (!status.is_string()) co_return err("cancel failed: no status");
  if (status.get_ref<const std::string&>() != "cancelled")
    co_return err(fmt::format("cancel failed: {}", status.get<std::string>()));
  co_return Status{};
}

// Closes the whole position in `symbol` with a reduce-only market order on the opposite side. No
// matching position is an error, while a row with a zero size gives an empty result and sends
// nothing. The record is loaded once and serves the read, the dialog and the order.
rt::awaitable<Result<std::optional<Order>>> close_position(std::string symbol, std::optional<std::string> client_id) {
  if (client_id && !valid_client_id(*client_id)) co_return err("Invalid client order id");
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  // The close's own read: on the order lane, never behind the charts on the same host.
  auto read = positions(record, net::Lane::Order);
  auto list = co_await std::move(read);
  if (!list) co_return list.error();
  // Points into `list`, which stays in the coroutine's frame, so it remains valid across the
  // awaits below.
  const Position* found = nullptr;
  for (const auto& p : *list)
    if (p.symbol == symbol) {
      found = &p;
      break;
    }
  if (!found) co_return err(fmt::format("No open position in {}", symbol));
  if (found->qty == 0) co_return std::optional<Order>();
  // A quantity of 2 is closed by selling 2, one of -3 by buying 3; the size sent is always
  // positive.
  const std::string side = found->qty > 0 ? "sell" : "buy";
  const double size = std::fabs(found->qty);
  if (!record.demo) {
    auto ask = confirm("Confirm live order", live_close_message(symbol, side, size));
    bool ok = co_await std::move(ask);
    if (!ok) co_return err("Live order cancelled");
  }
  // Reduce-only matters because the position may shrink or vanish while the dialog is open: the
  // order can then not open one the other way. Passing the caller's client id lets that caller
  // find the close again after a lost answer.
  auto op = place_order(record, symbol, side, size, "mkt", std::nullopt, true, std::move(client_id));
  auto placed = co_await std::move(op);
  if (!placed) co_return placed.error();
  // Taken, but without its id: what became of the close cannot be read, only guessed.
  if (placed->id.empty()) co_return err(fate_unknown("Kraken answered the close without its order id"));
  co_return std::optional<Order>(std::move(*placed));
}

namespace {

// The list "orders/status" answers for `params` (orderIds or cliOrdIds), on the order lane.
// Without its list the answer does not say an order has left it, nor that Kraken has none.
rt::awaitable<Result<Json>> status_list(const Store& record, net::Params params) {
  auto op = call(record, Method::Post, "orders/status", std::move(params), net::Lane::Order);
  Answer answer = co_await std::move(op);
  if (!answer.result) co_return answer.result.error();
  // Copied out, because `answer` ends with this coroutine while the caller goes on reading the
  // list.
  Json list = member_or_null(*answer.result, "orders");
  if (!list.is_array()) co_return err("Kraken order status answer without an orders list");
  co_return list;
}

}  // namespace

// Looks for the order in the status list first, then adds up its fills. A failed call or an answer
// without its list is an error and never reads as a closed order.
rt::awaitable<Result<Order>> order_status(std::string id) {
  // Kraken lists an order here while it is open and for a few seconds after its last fill
  // or cancel; later only its fills tell what it did.
  // A read that follows an order rides the order lane, its key read and its fills look-up
  // too: a close's fate is never held up behind chart reads.
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  auto op = status_list(record, {{"orderIds", id}});
  auto list = co_await std::move(op);
  if (!list) co_return list.error();
  for (const auto& row : *list) {
    const Json& o = member_or_null(row, "order");
    const Json& oid = member_or_null(o, "orderId");
    if (!oid.is_string() || oid.get_ref<const std::string&>() != id) continue;
    // The status stands on the row itself, beside the "order" object that holds the other fields.
    const Json& status = member_or_null(row, "status");
    Order out;
    out.id = id;
    out.symbol = member_or_null(o, "symbol").is_string() ? member_or_null(o, "symbol").get<std::string>() : "";
    out.side = member_or_null(o, "side").is_string() ? member_or_null(o, "side").get<std::string>() : "";
    out.order_type = member_or_null(o, "type").is_string() ? member_or_null(o, "type").get<std::string>() : "";
    out.status = status.is_string() ? status.get<std::string>() : std::string();
    out.qty = number_or_zero(o, "quantity");
    out.filled_qty = number_or_zero(o, "filled");
    co_return out;
  }
  auto fop = call(record, Method::Get, "fills", {}, net::Lane::Order);
  Answer fills = co_await std::move(fop);
  if (!fills.result) co_return fills.result.error();
  const Json& rows = member_or_null(*fills.result, "fills");
  if (!rows.is_array()) co_return err("Kraken fills answer without a fills list");
  // On this path only the id, the status and the filled amount are set; symbol, side, type and
  // quantity keep their defaults because the order's own row is gone.
  Order out;
  out.id = id;
  // Not open and no longer listed: the order has ended, with what its fills add up to.
  out.status = std::string(kOrderClosed);
  for (const auto& f : rows) {
    // An order may have several fills, so their sizes are summed: 2 and 3 give 5. An order that
    // ended without a fill stays at 0.
    const Json& fid = member_or_null(f, "order_id");
    if (fid.is_string() && fid.get_ref<const std::string&>() == id) out.filled_qty += number_or_zero(f, "size");
  }
  co_return out;
}

namespace {

// Null when the member is missing or not text; an empty text still gives a pointer, so callers
// that need content test for that too. The pointer is valid as long as `obj` is.
const std::string* text_member(const Json& obj, const char* key) {
  const Json& v = member_or_null(obj, key);
  return v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Finds an order by the id it was sent with, for when the answer to it was lost. It has three
// outcomes: the order, an empty result when neither the status list nor the fills name the id, or
// an error when the answers cannot settle it.
rt::awaitable<Result<std::optional<Order>>> order_by_client_id(std::string client_id) {
  if (!valid_client_id(client_id)) co_return err("Invalid client order id");
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  auto op = status_list(record, {{"cliOrdIds", client_id}});
  auto list = co_await std::move(op);
  if (!list) co_return list.error();
  for (const auto& row : *list) {
    const Json& o = member_or_null(row, "order");
    const std::string* cid = text_member(o, "cliOrdId");
    if (!cid || *cid != client_id) continue;
    const std::string* id = text_member(o, "orderId");
    const std::string* status = text_member(row, "status");
    // The row matches, so the order exists; an error is returned because an empty result would say
    // that Kraken does not know it.
    if (!id || id->empty() || !status || status->empty())
      co_return err("Kraken order status answer without the order's id or status");
    Order out;
    out.id = *id;
    out.status = *status;
    if (const std::string* v = text_member(o, "symbol")) out.symbol = *v;
    if (const std::string* v = text_member(o, "side")) out.side = *v;
    if (const std::string* v = text_member(o, "type")) out.order_type = *v;
    out.qty = number_or_zero(o, "quantity");
    out.filled_qty = number_or_zero(o, "filled");
    co_return std::optional<Order>(std::move(out));
  }
  // Kraken lists an order here only while it is open and a few seconds after it ends; the
  // fills of one that ended carry the client order id it was sent with.
  auto fop = call(record, Method::Get, "fills", {}, net::Lane::Order);
  Answer fills = co_await std::move(fop);
  if (!fills.result) co_return fills.result.error();
  const Json& rows = member_or_null(*fills.result, "fills");
  if (!rows.is_array()) co_return err("Kraken fills answer without a fills list");
  std::optional<Order> found;
  for (const auto& f : rows) {
    const std::string* cid = text_member(f, "cliOrdId");
    if (!cid || *cid != client_id) continue;
    const std::string* id = text_member(f, "order_id");
    const Json& size = member_or_null(f, "size");
    if (!id || id->empty() || !size.is_number()) co_return err("Kraken fills answer without the fill's order or size");
    // The sum below is meaningful for a single order, so fills that disagree on the order id end
    // the look-up.
    if (found && found->id != *id) co_return err("Kraken fills name two orders for one client order id");
    // The first matching fill creates the record and later ones just add to it: fills of 0.5 and
    // 1.5 give one closed order with 2 filled. With no match `found` stays empty.
    if (!found) {
      found.emplace();
      found->id = *id;
      found->status = std::string(kOrderClosed);
    }
    found->filled_qty += size.get<double>();
  }
  co_return found;
}

}  // namespace lode::kraken
