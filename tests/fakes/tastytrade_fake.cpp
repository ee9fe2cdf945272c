/*
 * Stands in for the REST API by sending every HTTP request the server receives to one handler,
 * answer(). Under one mutex it tries the scripted replies first, then demands a bearer token, then
 * matches method and path from the most specific to the most general. Posted orders are kept by id
 * together with a list of their arrival order, and later GETs read them back from there. The
 * setters change the same state under the same mutex, so a test can steer the fake while a client
 * is talking to it.
 */
#include "fakes/tastytrade_fake.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include <fmt/format.h>

namespace fakes {

namespace {

// The account with data behind it. The second one in the accounts list has no routes, so its
// balances or orders answer 404.
const char* kAccount = "5WT00001";

// Wraps rows in the {"data":{"items":[...]}} envelope that the list endpoints share. An empty
// array still gives a 200 with no rows.
Json items(Json list) { return Json{{"data", Json{{"items", std::move(list)}}}}; }

// A quantity as tastytrade writes it in an order: decimal text ("3", "0.5").
std::string qty_text(double v) { return fmt::format("{}", v); }

// Clients find the text at /error/message; the code is the same whatever the status.
Resp error_reply(int status, const std::string& message) {
  return Resp::json(Json{{"error", Json{{"code", "fake"}, {"message", message}}}}, status);
}

// The rows differ on purpose in how they write the same fields: ids and quantities come as numbers
// or as text, and some fields are left out. A reader has to cope with each form.
Json live_orders() {
  // This id is 2^53 + 1, which a double can't hold: a client that reads it as floating point gets
  // 9007199254740992 and then asks for the wrong order.
  Json plain = Json::parse(R"({"id":9007199254740993,"status":"Live","order-type":"Limit","price":"4990.5",
    "received-at":"2025-11-28T14:30:00.000+00:00",
    "legs":[{"symbol":"/ESZ5","action":"Buy to Close","quantity":1,"remaining-quantity":1}]})");
  Json tp = Json::parse(R"({"id":120,"status":"Live","order-type":"Limit","price":"190.5","complex-order-id":42,
    "received-at":"2025-12-01T14:31:00.125+00:00",
    "legs":[{"symbol":"AAPL","action":"Sell to Close","quantity":"10","remaining-quantity":"10"}]})");
  // The other half of the pair shares complex-order-id 42, has its id as text, a stop-trigger in
  // place of a price, and no remaining-quantity.
  Json sl =
      Json::parse(R"({"id":"121","status":"Contingent","order-type":"Stop","stop-trigger":"170","complex-order-id":42,
    "received-at":"2025-12-01T14:31:00.125+00:00",
    "legs":[{"symbol":"AAPL","action":"Sell to Close","quantity":10}]})");
  Json filled = Json::parse(R"({"id":119,"status":"Filled","order-type":"Market",
    "received-at":"2025-12-01T14:30:59.500+00:00",
    "legs":[{"symbol":"AAPL","action":"Buy to Open","quantity":10}]})");
  return Json::array({plain, tp, sl, filled});
}

// Now as tastytrade stamps its orders: "2025-12-01T15:00:00.250+00:00".
std::string now_stamp() {
  const auto now = std::chrono::system_clock::now();
  // One reading of the clock feeds both parts, so seconds and milliseconds can't disagree:
  // 1764601200250 gives 1764601200 s (2025-12-01T15:00:00) and a remainder of .250.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// The rows listed for a root. ES puts the inactive month first, so taking the first row instead of
// the one marked active picks /ESH6 wrongly; ZM and SR3 carry no active-month at all. An unlisted
// or empty root gives an empty list, not an error.
Json futures(const std::string& root) {
  if (root == "ES")
    return Json::parse(R"([{"symbol":"/ESH6","streamer-symbol":"/ESH26:XCME","active-month":false},
                           {"symbol":"/ESZ5","streamer-symbol":"/ESZ25:XCME","active-month":true}])");
  if (root == "ZM") return Json::parse(R"([{"symbol":"/ZMZ5","streamer-symbol":"/ZMZ25:XCBT"}])");
  // Roots with digits, as the currency and rate futures are named.
  if (root == "6E") return Json::parse(R"([{"symbol":"/6EH6","streamer-symbol":"/6EH26:XCME","active-month":true}])");
  if (root == "SR3") return Json::parse(R"([{"symbol":"/SR3H6","streamer-symbol":"/SR3H26:XCME"}])");
  return Json::array();
}

// One tick size is text and the other the number 0, which a client can't use as a price step or
// divide by.
Json crypto() {
  return Json::parse(R"([{"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP","tick-size":"0.01"},
                         {"symbol":"ETH/USD","streamer-symbol":"ETH/USD:CXTALP","tick-size":0}])");
}

// The SPY chain: a strike given as text, a zero strike, one without its put, one without
// streamer symbols; an expiration without a date, one whose strikes all drop, a dte of
// 3.0 and a negative dte.
Json spy_chain() {
  // This text already holds its own data/items envelope, so answer() sends it without items().
  return Json::parse(R"({"data":{"items":[{"underlying-symbol":"SPY","expirations":[
    {"expiration-date":"2025-12-19","days-to-expiration":5,"strikes":[
      {"strike-price":"600.0","call":"SPY   251219C00600000","put":"SPY   251219P00600000",
       "call-streamer-symbol":".SPY251219C600","put-streamer-symbol":".SPY251219P600"},
      {"strike-price":"0","call":"SPY   251219C00000000","put":"SPY   251219P00000000"},
      {"strike-price":"605.5","call":"SPY   251219C00605500"},
      {"strike-price":610,"call":"SPY   251219C00610000","put":"SPY   251219P00610000"}]},
    {"days-to-expiration":6,"strikes":[{"strike-price":"600","call":"X","put":"Y"}]},
    {"expiration-date":"2025-12-22","days-to-expiration":8,"strikes":[{"strike-price":"-1","call":"X","put":"Y"}]},
    {"expiration-date":"2025-12-17","days-to-expiration":3.0,"strikes":[
      {"strike-price":"150.5","call":"SPY   251217C00150500","put":"SPY   251217P00150500"}]},
    {"expiration-date":"2025-12-01","days-to-expiration":-2,"strikes":[
      {"strike-price":590,"call":"SPY   251201C00590000","put":"SPY   251201P00590000"}]}]}]}})");
}

// Searching backwards from position 0 can match only at the start. An empty prefix matches any
// string, which count() relies on for its default.
bool starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Quantities are unsigned, with the side in quantity-direction, and numbers appear both as text
// and as JSON numbers.
Json TastytradeFake::default_positions() {
  return Json::parse(R"([
    {"symbol":"/ESZ5","instrument-type":"Future","quantity":"1","quantity-direction":"Short","average-open-price":"5000.25"},
    {"symbol":"AAPL","instrument-type":"Equity","quantity":10,"quantity-direction":"Long","average-open-price":185.2},
    {"symbol":"SPY   251219C00600000","instrument-type":"Equity Option","quantity":2,"quantity-direction":"Long","average-open-price":"4.15"}])");
}

// The handler captures this and is installed in the body, once all members exist.
TastytradeFake::TastytradeFake() : positions_(default_positions()) {
  http_.fallback([this](const Req& r) { return answer(r); });
}

// The match is on the exact method and path, and a second call for the same pair replaces the
// first reply.
void TastytradeFake::override(std::string method, std::string path, Resp r) {
  std::lock_guard lk(mu_);
  overrides_[{std::move(method), std::move(path)}] = std::move(r);
}

// Only the scripted replies go; recorded orders, positions and the delay stay as they are.
void TastytradeFake::clear_overrides() {
  std::lock_guard lk(mu_);
  overrides_.clear();
}

// Takes the bare array of rows; answer() adds the envelope when it replies.
void TastytradeFake::positions(Json items) {
  std::lock_guard lk(mu_);
  positions_ = std::move(items);
}

// Read when a POST is answered, so a change affects the orders that come after it.
void TastytradeFake::order_delay(Millis d) {
  std::lock_guard lk(mu_);
  order_delay_ = d;
}

// Counts by prefix, so "/accounts/5WT00001/orders" also counts requests for /orders/live and
// /orders/500. It reads the server's request log and doesn't take mu_.
std::size_t TastytradeFake::count(const std::string& method, const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& r : requests())
    if (r.method == method && starts(r.path, prefix)) ++n;
  return n;
}

// The source runs afresh for each token request, so successive answers may differ. It is called
// with mu_ held and must not call a method of this fake that locks it, or the request would
// deadlock.
void TastytradeFake::quote_token(std::function<std::pair<std::string, std::string>()> source) {
  std::lock_guard lk(mu_);
  quote_source_ = std::move(source);
}

// Copies of all POSTs in log order, complex orders and refused requests among them.
std::vector<Req> TastytradeFake::posts() const {
  std::vector<Req> out;
  for (auto& r : requests())
    if (r.method == "POST") out.push_back(r);
  return out;
}

// Holds mu_ from start to end, so a reply is built from one consistent state. The order of the
// tests matters, as the first match returns.
Resp TastytradeFake::answer(const Req& r) {
  std::lock_guard lk(mu_);
  // Comes before the token check, so a scripted reply is sent even to a request without
  // credentials.
  if (auto it = overrides_.find({r.method, r.path}); it != overrides_.end()) return it->second;
  // "Bearer " is 7 characters long, so a header of 7 or fewer has no token after it. The token's
  // value isn't compared with anything.
  if (!starts(r.header("Authorization"), "Bearer ") || r.header("Authorization").size() <= 7)
    return error_reply(401, "Unauthorized");
  const std::string acct = std::string("/accounts/") + kAccount;
  if (r.method == "GET") {
    if (r.path == "/customers/me/accounts")
      return Resp::json(items(Json::parse(R"([{"account":{"account-number":"5WT00001"}},
                                              {"account":{"account-number":"5WT00002"}}])")));
    if (r.path == acct + "/balances")
      return Resp::json(Json{{"data", Json{{"account-number", kAccount},
                                           {"net-liquidating-value", "100250.5"},
                                           {"cash-balance", 25000},
                                           {"equity-buying-power", "50000.25"}}}});
    if (r.path == acct + "/positions") return Resp::json(items(positions_));
    // Must be tested before the "/orders/" prefix further down, which would take "live" for an
    // order id and answer 404.
    if (r.path == acct + "/orders/live") {
      Json list = live_orders();
      // Walks the arrival list because the map sorts ids as text, where "1000" comes before "500".
      // An id is added to both together, so at() finds it.
      for (const auto& id : received_) list.push_back(orders_.at(id));
      return Resp::json(items(std::move(list)));
    }
    // A source set by quote_token() wins; without one the next test gives the fixed pair.
    if (r.path == "/api-quote-tokens" && quote_source_) {
      auto [token, url] = quote_source_();
      return Resp::json(Json{{"data", Json{{"token", token}, {"dxlink-url", url}}}});
    }
    if (r.path == "/api-quote-tokens")
      return Resp::json(Json{{"data", Json{{"token", "fake-quote-token"}, {"dxlink-url", "wss://127.0.0.1/dxlink"}}}});
    if (r.path == "/instruments/cryptocurrencies") return Resp::json(items(crypto()));
    if (r.path == "/instruments/futures") return Resp::json(items(futures(r.param("product-code[]").value_or(""))));
    if (r.path == "/option-chains/SPY/nested") return Resp::json(spy_chain());
    // Any other underlying gets an empty chain with 200, so the SPY route has to stand above this
    // prefix.
    if (starts(r.path, "/option-chains/")) return Resp::json(items(Json::array()));
  }
  // Looks only among posted orders: the fixed rows of the live list, such as 120, answer 404 here.
  if (r.method == "GET" && starts(r.path, acct + "/orders/")) {
    auto it = orders_.find(r.path.substr(acct.size() + std::string("/orders/").size()));
    if (it == orders_.end()) return error_reply(404, "Order not found");
    return Resp::json(Json{{"data", it->second}});
  }
  if (r.method == "POST" && r.path == acct + "/orders") {
    // The order as tastytrade records it: each leg with what is left of it and its fills.
    Json body = Json::parse(r.body, nullptr, false);
    // A body that doesn't parse comes back as a discarded value rather than an exception. It isn't
    // an object, so the order is still recorded, with no legs, empty text fields and size "0".
    Json legs = Json::array();
    double size = 0;
    if (body.is_object() && body.contains("legs") && body["legs"].is_array())
      for (const auto& l : body["legs"]) {
        double q = l.value("quantity", 0.0);
        // The order's size is the sum over its legs: legs of 1 and 2 give "3".
        size += q;
        legs.push_back(Json{{"instrument-type", l.value("instrument-type", "")},
                            {"symbol", l.value("symbol", "")},
                            {"quantity", qty_text(q)},
                            {"remaining-quantity", qty_text(q)},
                            {"action", l.value("action", "")},
                            {"fills", Json::array()}});
      }
    // Complex orders draw from the same counter, so ids don't collide: an order, a complex order
    // and another order get 500, 501 and 502.
    const std::uint64_t id = next_id_++;
    Json order{{"id", id},
               {"account-number", kAccount},
               {"time-in-force", body.is_object() ? body.value("time-in-force", "") : ""},
               {"order-type", body.is_object() ? body.value("order-type", "") : ""},
               {"size", qty_text(size)},
               {"status", "Received"},
               {"received-at", receive_time_.empty() ? now_stamp() : receive_time_},
               {"cancellable", true},
               {"editable", true},
               {"legs", legs}};
    // Recorded before the reply is chosen, so an order whose answer is lost can still be found by
    // id or in the live list, as when a real reply goes missing after the broker took the order.
    orders_[std::to_string(id)] = order;
    received_.push_back(std::to_string(id));
    // Dropped closes the connection; Nameless answers 201 with an empty object; otherwise the
    // reply carries the order as recorded. The delay applies to all three.
    Resp ok = lost_ == Lost::Dropped ? Resp::close()
              : lost_ == Lost::Nameless
                  ? Resp::json(Json::object(), 201)
                  : Resp::json(Json{{"data", Json{{"order", order}, {"warnings", Json::array()}}}}, 201);
    return ok.after(order_delay_);
  }
  // Gets an id but isn't stored, so it appears in no list, and the lost-answer setting doesn't
  // touch it.
  if (r.method == "POST" && r.path == acct + "/complex-orders") {
    Resp ok = Resp::json(Json{{"data", Json{{"order", Json{{"id", next_id_++}, {"status", "Received"}}}}}}, 201);
    return ok.after(order_delay_);
  }
  // Accepts cancels for fixed ids only and changes no state: the live list shows the same rows
  // afterwards.
  if (r.method == "DELETE") {
    if (r.path == acct + "/orders/120" || r.path == acct + "/orders/9007199254740993" ||
        r.path == acct + "/complex-orders/42")
      return Resp::text("", 204);
    if (starts(r.path, acct + "/")) return error_reply(404, "Order not found");
  }
  if (starts(r.path, "/accounts/")) return error_reply(404, "Account not found");
  return error_reply(404, "Not found");
}

// Stays in force until called again; Lost::None brings normal answers back.
void TastytradeFake::lose_order_answers(Lost how) {
  std::lock_guard lk(mu_);
  lost_ = how;
}

// An empty stamp goes back to the current time.
void TastytradeFake::receive_time(std::string stamp) {
  std::lock_guard lk(mu_);
  receive_time_ = std::move(stamp);
}

// Spreads the filled amount over the legs in order, each taking at most its own quantity. With
// legs of 2 and 3 and filled = 4, the first takes 2 and has "0" left, the second takes 2 and has
// "1" left. An id that was never posted is ignored.
void TastytradeFake::order_fate(std::uint64_t id, const std::string& status, double filled) {
  std::lock_guard lk(mu_);
  auto it = orders_.find(std::to_string(id));
  if (it == orders_.end()) return;
  Json& o = it->second;
  o["status"] = status;
  for (auto& leg : o["legs"]) {
    double q = std::stod(leg["quantity"].get<std::string>());
    double f = std::min(q, filled);
    filled -= f;
    leg["remaining-quantity"] = qty_text(q - f);
    // The fills are replaced, not added to, so filled is the total so far and not the increase
    // since the last call. A leg that got nothing has an empty list.
    leg["fills"] = Json::array();
    if (f > 0)
      leg["fills"].push_back(
          Json{{"ext-exec-id", "x" + std::to_string(id)}, {"quantity", qty_text(f)}, {"fill-price", "5000.25"}});
  }
  // Only these final statuses stamp an end time.
  if (status == "Filled" || status == "Cancelled" || status == "Rejected" || status == "Expired")
    o["terminal-at"] = "2025-12-01T16:00:00.000+00:00";
}

}  // namespace fakes
