/*
 * Sends account, order and position requests to Alpaca's trading API and turns the JSON answers
 * into numeric records. A request loads the stored record, picks the current mode's pair with
 * active_pair and sends to that mode's host; the body then passes through a strict reader into a
 * record of texts, and a to_ function converts the texts to numbers. Calls that place or close
 * differ from plain reads: when the answer is lost or unclear they report an unknown order state,
 * because repeating them could trade twice. Live orders and closes also wait for the user's
 * confirmation before anything is sent. Nothing is kept in memory between calls.
 */
#include "alpaca/trading.hpp"

#include <cmath>

#include <openssl/rand.h>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/decimal.hpp"
#include "core/json_record.hpp"
#include "market/order_check.hpp"
#include "market/order_fate.hpp"
#include "net/path.hpp"
#include "platform/shell.hpp"

namespace lode::alpaca {

namespace {

// The readers address fields by their position in these arrays, so a reordered or inserted key
// must be matched by the index numbers in read_account, position_of and order_of.
constexpr std::string_view kAccountKeys[] = {"status", "currency", "equity", "cash", "buying_power"};
constexpr std::string_view kPositionKeys[] = {"symbol",        "qty",          "side",          "avg_entry_price",
                                              "current_price", "market_value", "unrealized_pl", "unrealized_plpc"};
// The first seven keys line up with the `fields` array in order_of; limit_price and stop_price, at
// 7 and 8, are read apart because their absence is kept.
constexpr std::string_view kOrderKeys[] = {"id",     "symbol",     "side",        "qty",       "type",
                                           "status", "filled_qty", "limit_price", "stop_price"};

Error undecodable() { return Error(kUndecodable); }

// One record that must be an object (Alpaca never sends the array form); a repeat of a
// key this reader does not read is ignored.
std::optional<jrec::Record> open_object(const Json& v, std::span<const std::string_view> keys, std::string_view name) {
  auto rec = jrec::Record::open_object(v, keys, name);
  if (!rec) return std::nullopt;
  return *rec;
}

// Copies each listed field into its target and stops at the first that cannot be read as text.
// Targets before it are already written by then, so on false the caller must drop the whole
// record, as position_of and read_account do.
bool texts(const jrec::Record& rec, std::initializer_list<std::pair<std::size_t, std::string*>> fields) {
  for (auto [i, out] : fields) {
    auto v = rec.text(i);
    if (!v) return false;
    *out = std::move(*v);
  }
  return true;
}

// A position needs all eight fields as text, unlike an order, where an absent one is tolerated;
// nullopt makes read_positions refuse the whole answer.
std::optional<RawPosition> position_of(const Json& v) {
  auto rec = open_object(v, kPositionKeys, "RawPosition");
  if (!rec || !rec->has(0)) return std::nullopt;
  RawPosition p;
  if (!texts(*rec, {{0, &p.symbol},
                    {1, &p.qty},
                    {2, &p.side},
                    {3, &p.avg_entry_price},
                    {4, &p.current_price},
                    {5, &p.market_value},
                    {6, &p.unrealized_pl},
                    {7, &p.unrealized_plpc}}))
    return std::nullopt;
  return p;
}

// Reads an order leniently about absence and strictly about type. Missing id or status passes here
// as an empty string, so callers that need a real order test for that afterwards, as named_order
// and find_close do.
std::optional<RawOrder> order_of(const Json& v) {
  auto rec = open_object(v, kOrderKeys, "RawOrder");
  if (!rec) return std::nullopt;
  RawOrder o;
  // A null reads as absent in every text field: a notional order has no `qty`.
  std::string* fields[] = {&o.id, &o.symbol, &o.side, &o.qty, &o.type, &o.status, &o.filled_qty};
  for (std::size_t i = 0; i < 7; ++i) {
    // Two layers of optional: an empty outer one means the field is faulty and refuses the order,
    // while an empty inner one means absent and becomes an empty string.
    auto t = rec->opt_text(i);
    if (!t) return std::nullopt;
    *fields[i] = t->value_or(std::string());
  }
  auto limit = rec->opt_text(7);
  auto stop = rec->opt_text(8);
  if (!limit || !stop) return std::nullopt;
  // These stay optional instead of falling back to an empty string, so an order without a limit
  // ends up with JSON null in to_json and not with a price of 0.
  o.limit_price = std::move(*limit);
  o.stop_price = std::move(*stop);
  return o;
}

Json opt_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// The finite test is needed for infinity, which is greater than 0; NaN fails both halves.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// Suspends until the user answers the dialog; false makes the callers end with "Live order
// cancelled" before any order request is built.
rt::awaitable<bool> confirm(std::string title, std::string message) {
  auto op = shell().confirm(std::move(title), std::move(message));
  co_return co_await std::move(op);
}

// GET a trading path with the record's pair; the 2xx body, or the error text. An order's
// own read goes on the order lane, like the order it follows.
rt::awaitable<Result<std::string>> get_trading(const Active& a, std::string path, net::Lane lane = net::Lane::Read) {
  net::Request req = authed(net::Method::Get, trading_base(a.paper) + path, a.pair);
  req.lane = lane;
  auto op = send(std::move(req));
  Sent sent = co_await std::move(op);
  if (!sent.response) co_return sent.response.error();
  // A response having arrived does not mean success: ok_or_bail turns a refusal into the error
  // text, which is passed on as it stands.
  auto ok = ok_or_bail(std::move(*sent.response));
  if (!ok) co_return ok.error();
  co_return std::move(ok->body);
}

// Success says that Alpaca accepted the request; the body is dropped, so a caller that needs the
// resulting order cannot use this, and close_position sends its own DELETE.
rt::awaitable<lode::Status> delete_trading(const Active& a, std::string path) {
  auto op = send(authed(net::Method::Delete, trading_base(a.paper) + path, a.pair));
  Sent sent = co_await std::move(op);
  if (!sent.response) co_return sent.response.error();
  auto ok = ok_or_bail(std::move(*sent.response));
  if (!ok) co_return ok.error();
  co_return lode::Status{};
}

// An order as Alpaca answers it: an object naming its id and status. Anything else in a
// 2xx (another object, a page, nothing) is no order.
Result<RawOrder> named_order(std::string_view body) {
  auto raw = read_order(body);
  if (!raw) return raw.error();
  if (raw->id.empty() || raw->status.empty()) return undecodable();
  return raw;
}

// Wording for a request that may have reached Alpaca. `why` lands in the brackets, and the text
// warns against a blind retry, which could place a second order.
Error fate_unknown(std::string_view why) {
  return err(fmt::format("order state unknown -- check your Alpaca orders before retrying ({})", why));
}

// What a 5xx answer says in a line: Alpaca's JSON `message`, else its status line.
std::string server_fault(const net::Response& resp) {
  auto doc = jrec::parse(resp.body);
  if (doc && doc->is_object()) {
    auto m = doc->find("message");
    // An empty message falls through to the status line, so the brackets in fate_unknown's text
    // are not left blank.
    if (m != doc->end() && m->is_string() && !m->get_ref<const std::string&>().empty()) return m->get<std::string>();
  }
  return fmt::format("Alpaca returned {}", net::status_line(resp.status));
}

}  // namespace

// ---- readers ----------------------------------------------------------------------------

Result<RawAccount> read_account(std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc) return undecodable();
  auto rec = open_object(*doc, kAccountKeys, "RawAccount");
  if (!rec) return undecodable();
  RawAccount a;
  if (!texts(*rec, {{0, &a.status}, {1, &a.currency}, {2, &a.equity}, {3, &a.cash}, {4, &a.buying_power}}))
    return undecodable();
  return a;
}

// All or nothing: one unreadable element fails the whole list, so a caller does not mistake a
// partial list for the full holdings. An empty array is a success with no positions.
Result<std::vector<RawPosition>> read_positions(std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc || !doc->is_array()) return undecodable();
  std::vector<RawPosition> out;
  out.reserve(doc->size());
  for (const auto& v : *doc) {
    auto p = position_of(v);
    if (!p) return undecodable();
    out.push_back(std::move(*p));
  }
  return out;
}

// Same rule as read_positions. An element with absent fields still counts as readable, since
// order_of fills them with empty strings.
Result<std::vector<RawOrder>> read_orders(std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc || !doc->is_array()) return undecodable();
  std::vector<RawOrder> out;
  out.reserve(doc->size());
  for (const auto& v : *doc) {
    auto o = order_of(v);
    if (!o) return undecodable();
    out.push_back(std::move(*o));
  }
  return out;
}

Result<RawOrder> read_order(std::string_view body) {
  auto doc = jrec::parse(body);
  if (!doc) return undecodable();
  auto o = order_of(*doc);
  if (!o) return undecodable();
  return std::move(*o);
}

// ---- conversions ----------------------------------------------------------------------------

Account to_account(const RawAccount& r, bool paper) {
  Account a;
  a.status = r.status;
  // The key must be present for read_account to succeed, but its text may be empty, and then the
  // amounts are labelled as dollars.
  a.currency = r.currency.empty() ? std::string("USD") : r.currency;
  a.equity = num(r.equity);
  a.cash = num(r.cash);
  a.buying_power = num(r.buying_power);
  a.paper = paper;
  return a;
}

Position to_position(const RawPosition& r) {
  Position p;
  p.symbol = r.symbol;
  p.side = r.side;
  p.qty = num(r.qty);
  p.avg_entry = num(r.avg_entry_price);
  p.current_price = num(r.current_price);
  p.market_value = num(r.market_value);
  p.unrealized_pl = num(r.unrealized_pl);
  p.unrealized_plpc = num(r.unrealized_plpc);
  return p;
}

// `live` is the opposite of the pair's paper flag and, like `paper` in to_account, must come from
// the pair used for the request.
Order to_order(const RawOrder& r, bool live) {
  Order o;
  o.id = r.id;
  o.symbol = r.symbol;
  o.side = r.side;
  o.order_type = r.type;
  o.status = r.status;
  o.qty = num(r.qty);
  o.filled_qty = num(r.filled_qty);
  // Converted only when present, so "no limit" and "limit of 0" stay distinct.
  if (r.limit_price) o.limit_price = num(*r.limit_price);
  if (r.stop_price) o.stop_price = num(*r.stop_price);
  o.live = live;
  return o;
}

// The ordered JSON type keeps keys in the order they are assigned, here and in the two overloads
// below, so moving a line changes the output.
Json to_json(const Account& a) {
  Json j = Json::object();
  j["status"] = a.status;
  j["currency"] = a.currency;
  j["equity"] = a.equity;
  j["cash"] = a.cash;
  j["buying_power"] = a.buying_power;
  j["paper"] = a.paper;
  return j;
}

Json to_json(const Position& p) {
  Json j = Json::object();
  j["symbol"] = p.symbol;
  j["qty"] = p.qty;
  j["side"] = p.side;
  j["avg_entry"] = p.avg_entry;
  j["current_price"] = p.current_price;
  j["market_value"] = p.market_value;
  j["unrealized_pl"] = p.unrealized_pl;
  j["unrealized_plpc"] = p.unrealized_plpc;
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
  j["limit_price"] = opt_number(o.limit_price);
  j["stop_price"] = opt_number(o.stop_price);
  j["live"] = o.live;
  return j;
}

// ---- reading the account ----------------------------------------------------------------------

rt::awaitable<Result<Account>> account() {
  // A plain read uses load_async, whose result is used without an error test; the calls that
  // place, cancel or close use load_for_order, which can fail and then stops them before anything
  // is sent.
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = get_trading(*a, "/v2/account");
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto raw = read_account(*body);
  if (!raw) co_return raw.error();
  co_return to_account(*raw, a->paper);
}

rt::awaitable<Result<std::vector<Position>>> positions() {
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = get_trading(*a, "/v2/positions");
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto raw = read_positions(*body);
  if (!raw) co_return raw.error();
  std::vector<Position> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) out.push_back(to_position(r));
  co_return out;
}

// Asks for open orders alone, so a filled or cancelled order vanishes from this list; order()
// reads one by id whatever became of it.
rt::awaitable<Result<std::vector<Order>>> orders() {
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = get_trading(*a, "/v2/orders?status=open");
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto raw = read_orders(*body);
  if (!raw) co_return raw.error();
  std::vector<Order> out;
  out.reserve(raw->size());
  for (const auto& r : *raw) out.push_back(to_order(r, !a->paper));
  co_return out;
}

// ---- order entry --------------------------------------------------------------------------------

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

// Keys are written in the order assigned, so these lines must stay alphabetical. Without a limit
// price the key is left out altogether, not sent as null.
Json order_body(const std::string& client_id, const std::string& symbol, const std::string& side, double qty,
                const std::string& order_type, std::optional<double> limit_price, const std::string& tif) {
  Json j = Json::object();
  j["client_order_id"] = client_id;
  if (limit_price) j["limit_price"] = decimal_text(*limit_price);
  j["qty"] = decimal_text(qty);
  j["side"] = side;
  j["symbol"] = symbol;
  j["time_in_force"] = tif;
  j["type"] = order_type;
  return j;
}

std::string live_order_message(std::string_view side, double qty, std::string_view symbol) {
  return fmt::format("Place a LIVE {} order: {} {}. This uses real money.", side, decimal_text(qty), symbol);
}

std::string live_close_message(std::string_view symbol) {
  return fmt::format("Close your LIVE {} position at market. This uses real money.", symbol);
}

// Checks the limit price and makes the client id before sending, so those failures mean no order
// exists. `record` is a reference used by this coroutine, so the caller must keep it alive until
// the await ends. It shows no dialog: a live order sent through here directly goes out unasked.
rt::awaitable<Result<Order>> place_order(const Store& record, std::string symbol, std::string side, double qty,
                                         std::string order_type, std::optional<double> limit_price, std::string tif) {
  if (limit_price && !positive(*limit_price)) co_return err("Invalid limit price");
  auto a = active_pair(record);
  if (!a) co_return a.error();
  // Alpaca refuses a second order with the same client id, so a lost answer can be looked
  // up instead of guessed at.
  auto client_id = client_order_id();
  if (!client_id) co_return err("could not make a client order id");
  net::Request req = authed(net::Method::Post, trading_base(a->paper) + "/v2/orders", a->pair);
  req.json(order_body(*client_id, symbol, side, qty, order_type, limit_price, tif));
  auto op = send(std::move(req));
  Sent sent = co_await std::move(op);
  // Three kinds of failure, kept apart: a request known not to have left may be retried, a broken
  // transfer leaves the order's fate open, and any remaining error is passed on unchanged.
  if (!sent.response) {
    if (sent.not_sent) co_return err(market::not_sent("Alpaca", sent.response.message()));
    if (sent.transport_failure) co_return fate_unknown(sent.response.message());
    co_return sent.response.error();
  }
  // A 5xx comes from a server or gateway that may have passed the order on: its fate is
  // open, and its body (often a gateway's HTML page) is no refusal to show.
  if (market::fate_open(sent.response->status)) co_return fate_unknown(server_fault(*sent.response));
  // Past the open-fate test, an error here is Alpaca's refusal, so its text can be shown as a
  // plain failure.
  auto ok = ok_or_bail(std::move(*sent.response));
  if (!ok) co_return ok.error();
  // Accepted, but the answer does not say which order: it may well exist.
  auto raw = named_order(ok->body);
  // With an undecodable body the user reads "order state unknown -- check your Alpaca orders
  // before retrying (error decoding response body)", not a bare decoding error that would look
  // like a failed order.
  if (!raw) co_return fate_unknown(raw.message());
  co_return to_order(*raw, !a->paper);
}

rt::awaitable<Result<Order>> place_checked(std::string symbol, std::string side, double qty, std::string order_type,
                                           std::optional<double> limit_price, std::string tif) {
  // Inputs are checked before the record is loaded or a dialog shown, so the user is never asked
  // to confirm an order that this check refuses.
  if (lode::Status s = market::validate_order_inputs(side, order_type, qty, limit_price); !s) co_return s.error();
  // Read once: the mode that decides the dialog is the mode whose pair and host carry the
  // order, even when the mode changes while the dialog is open.
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  // Paper orders skip the dialog. The message is built from the arguments before they are moved
  // into place_order below; moving them earlier would leave the dialog with emptied texts.
  if (!record.paper_mode) {
    auto ask = confirm("Confirm live order", live_order_message(side, qty, symbol));
    bool ok = co_await std::move(ask);
    if (!ok) co_return err("Live order cancelled");
  }
  auto op =
      place_order(record, std::move(symbol), std::move(side), qty, std::move(order_type), limit_price, std::move(tif));
  // `record` lives in this coroutine's frame, which keeps place_order's reference to it valid
  // while the request is under way.
  co_return co_await std::move(op);
}

// Asks no confirmation, even in live mode. The id is checked as a path segment before the record
// is loaded, so a bad one ends the call with nothing sent.
rt::awaitable<lode::Status> cancel_order(std::string id) {
  auto seg = net::path_segment(id, "order id");
  if (!seg) co_return seg.error();
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = delete_trading(*a, "/v2/orders/" + *seg);
  co_return co_await std::move(op);
}

rt::awaitable<Result<Order>> close_position(std::string symbol) {
  // An empty symbol would name the whole collection: DELETE /v2/positions closes them all.
  auto seg = net::path_segment(symbol, "symbol");
  if (!seg) co_return seg.error();
  auto loaded = co_await load_for_order();
  if (!loaded) co_return loaded.error();
  Store record = std::move(*loaded);
  auto a = active_pair(record);
  if (!a) co_return a.error();
  // A close is a market order on real money: the same question as any live order.
  if (!a->paper) {
    auto ask = confirm("Confirm live order", live_close_message(symbol));
    bool ok = co_await std::move(ask);
    if (!ok) co_return err("Live order cancelled");
  }
  // The close is an order too: an answer that does not say what became of it leaves its
  // fate open, as for any order.
  auto op = send(authed(net::Method::Delete, trading_base(a->paper) + "/v2/positions/" + *seg, a->pair));
  Sent sent = co_await std::move(op);
  if (!sent.response) {
    // Same order of tests as in place_order: not sent, then lost on the way, then any other error.
    if (sent.not_sent) co_return err(market::not_sent("Alpaca", sent.response.message()));
    if (sent.transport_failure) co_return fate_unknown(sent.response.message());
    co_return sent.response.error();
  }
  if (market::fate_open(sent.response->status)) co_return fate_unknown(server_fault(*sent.response));
  auto ok = ok_or_bail(std::move(*sent.response));
  if (!ok) co_return ok.error();
  // Alpaca answers the close with the order it placed: what becomes of the close is read
  // by that order's id. A 2xx that names none leaves the close's fate open (Alpaca's own
  // "nothing held" is a 404, a refusal above).
  auto raw = named_order(ok->body);
  if (!raw) co_return fate_unknown("Alpaca answered the close without its order");
  co_return to_order(*raw, !a->paper);
}

// Used to follow an order already placed. It is a read, so a failure is reported plainly and the
// call may be repeated without risk of trading.
rt::awaitable<Result<Order>> order(std::string id) {
  auto seg = net::path_segment(id, "order id");
  if (!seg) co_return seg.error();
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  auto op = get_trading(*a, "/v2/orders/" + *seg, net::Lane::Order);
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto raw = named_order(*body);
  if (!raw) co_return raw.error();
  // The answer must carry the very id asked for; otherwise another order's status would be
  // reported as this one's.
  if (raw->id != id) co_return err(fmt::format("Alpaca answered another order than {}", id));
  co_return to_order(*raw, !a->paper);
}

namespace {

// "2026-10-01T21:58:00Z": the whole second at or before `ms`.
std::string utc_text(std::int64_t ms) {
  // Integer division cuts toward zero, so negative times are rounded down by hand: 1500 ms gives
  // second 1, and -1 ms gives -(1000 / 1000) = -1, not 0.
  std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  // The same rounding down for days keeps `rest` within 0 to 86399: second -1 gives day -1 and
  // rest 86399, which prints as 23:59:59 on 1969-12-31.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rest = secs - days * 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  // Splits the count into 400-year blocks of 146097 days, again rounding down for negatives. Day 0
  // gives z = 719468, era 4 and doe 135080, from which follow yoe 369 and y = 1969.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March, so the leap day comes last in the year. For day 0, doy is 306 and mp
  // is 10, giving d = 1 and m = 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the year moves up by one: 1969
  // becomes 1970 for day 0.
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace

// Looks for the order behind a close whose answer was unclear. An empty list is a success meaning
// that nothing matched in the answer; anything unreadable is an error, so the two cannot be
// confused.
rt::awaitable<Result<std::vector<Order>>> find_close(std::string symbol, std::string side, double after_ms) {
  if (symbol.empty()) co_return err("Invalid symbol");
  if (side != "buy" && side != "sell") co_return err("Invalid side");
  // NaN and infinity must be refused before the cast below, since converting them to an integer is
  // undefined; a fraction of a millisecond is then cut off.
  if (!std::isfinite(after_ms) || after_ms <= 0) co_return err("Invalid time");
  const auto after = static_cast<std::int64_t>(after_ms);
  Store record = co_await load_async();
  auto a = active_pair(record);
  if (!a) co_return a.error();
  // Every status, oldest first, on the symbol, since the whole second of the press.
  const std::string from = utc_text(after);
  auto op = get_trading(*a,
                        fmt::format("/v2/orders?status=all&direction=asc&limit=500&after={}&symbols={}",
                                    net::percent_encode(from), net::percent_encode(symbol)),
                        net::Lane::Order);
  auto body = co_await std::move(op);
  if (!body) co_return body.error();
  auto doc = jrec::parse(*body);
  if (!doc || !doc->is_array()) co_return undecodable();
  std::vector<Order> found;
  // Read back from the text sent in the query, so the local filter and the request share one
  // limit. A press at 21:58:00.700 gives 21:58:00, and an order made later in that second is kept.
  const std::int64_t from_secs = *dates::rfc3339_secs(from);
  for (const auto& v : *doc) {
    auto raw = order_of(v);
    // Checked before the filter, so even an element that would not match fails the search when it
    // is malformed, rather than being skipped in silence.
    if (!raw || raw->id.empty() || raw->status.empty()) co_return undecodable();
    // order_of does not carry created_at, so it is taken from the JSON. The `contains` test is
    // required: indexing a const object with a missing key is undefined in this library. A missing
    // key becomes null and is refused below.
    const Json& created = v.contains("created_at") ? v["created_at"] : Json();
    auto at = created.is_string() ? dates::rfc3339_secs(created.get_ref<const std::string&>()) : std::nullopt;
    if (!at) co_return undecodable();
    // Symbol and time are tested again although the query names them; side and the market type are
    // not in the query and are sorted out here alone.
    if (raw->symbol != symbol || raw->side != side || raw->type != "market" || *at < from_secs) continue;
    found.push_back(to_order(*raw, !a->paper));
  }
  co_return found;
}

}  // namespace lode::alpaca
