/*
 * Talks to the tastytrade REST API with a bearer token and turns its JSON into symbols, positions,
 * working orders and order bodies. Requests are built by prepare, which settles base address, lane
 * and token before anything is sent, and a failure at that stage returns to the caller as an
 * error. Account number, quote token, crypto pairs and futures front months share one
 * mutex-guarded cache, and the lock is released before a request is awaited. Apart from the crypto
 * pairs, these entries belong to a login, so a fetch that spans a new sign-in still answers its
 * caller but isn't stored. Orders leave through submit_order, which keeps a refusal apart from an
 * unknown outcome.
 */
#include "tastytrade/tastytrade.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <boost/asio/ip/address_v4.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "market/order_check.hpp"
#include "market/order_fate.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/path.hpp"
#include "oauth/signin.hpp"
#include "oauth/store.hpp"

namespace lode::tastytrade {

namespace {

const net::Endpoint kLive{"tastytrade", "https://api.tastyworks.com"};
const net::Endpoint kSandbox{"tastytrade.sandbox", "https://api.cert.tastyworks.com"};

// Atomic because set_timeout may change it while other threads prepare requests. A request already
// prepared keeps the value it was given.
std::atomic<long> g_timeout_secs{15};

// ---- caches ----
struct Caches {
  // Guards every field below. Holders copy what they need and let go before any co_await; a lock
  // held over one would make other threads wait for a whole request.
  std::mutex mu;
  std::optional<std::string> account;
  std::optional<std::pair<QuoteToken, std::int64_t>> quote;  // token, expiry (Unix s)
  // Has no expiry and survives a sign-in: the first successful fetch serves until clear_caches
  // empties it.
  std::optional<std::map<std::string, CryptoInfo>> crypto;
  // root -> (answer, lapses at this Unix second)
  std::map<std::string, std::pair<std::optional<FrontMonth>, std::int64_t>> futures;
  // Raised by every sign-in notice: a fetch started under the previous login stores nothing.
  std::uint64_t login = 0;
};

// Clearing and counting up happen under one lock. A fetch of the old login therefore either stores
// first and is wiped here, or compares afterwards and finds another number.
void drop_login_state(Caches& c) {
  std::lock_guard lk(c.mu);
  c.account.reset();
  c.quote.reset();
  c.futures.clear();
  ++c.login;
}

Caches& caches() {
  // Never destroyed: a worker still running at exit may use it.
  static auto& c = *new Caches();
  // Another login must never reuse this one's account or streaming token, and a front
  // month read under it is as old as the sign-in.
  static const bool listening = [] {
    // The notice names its provider, so sign-ins elsewhere leave this cache alone. A static
    // initialiser runs once even when several threads make the first call together, so the
    // callback is registered a single time.
    oauth::on_tokens_replaced([](const std::string& provider) {
      if (provider == "tastytrade") drop_login_state(c);
    });
    return true;
  }();
  (void)listening;
  return c;
}

// The futures daily break: a front month read before it may have rolled after it.
std::int64_t next_daily_break(std::int64_t now) {
  // The double modulo keeps the remainder within 0 to 86399 even for negative times, so day is the
  // UTC midnight at or before now. With now = 100000, day is 86400 and the break falls at 165600.
  std::int64_t day = now - ((now % 86400) + 86400) % 86400;
  std::int64_t brk = day + 22 * 3600;
  // The break second itself already counts as past: 165600 gives 252000, so the answer always lies
  // after now and a fresh entry has time left.
  return now >= brk ? brk + 86400 : brk;
}

// The request with its bearer, or the error that stops it before anything is sent.
rt::awaitable<Result<net::Request>> prepare(net::Method method, const std::string& path,
                                            net::Lane lane = net::Lane::Read) {
  auto base = base_url();
  if (!base) co_return base.error();
  net::Request req;
  req.method = method;
  req.url = *base + path;
  req.agent("lodestone/0.2").timeout_secs(g_timeout_secs.load()).redirects(true);
  // Every POST and DELETE here is an order, a cancel or a close, and a read may be one's
  // step on the way: its token is read on the keychain's order lane within the order's time
  // limit and it goes on the HTTP order lane, never behind other work.
  const bool order = method != net::Method::Get || lane == net::Lane::Order;
  if (order) req.for_order();
  auto op = !order ? oauth::access_token("tastytrade")
                   : oauth::order_access_token("tastytrade", std::chrono::seconds(g_timeout_secs.load()));
  auto token = co_await std::move(op);
  if (!token) co_return token.error();
  req.bearer(*token);
  co_return req;
}

// The false argument turns parse exceptions off, and a body that isn't JSON becomes null. Callers
// can then hand the result to api_error without a separate check.
Json parse_or_null(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

// Empty text fails too, so order_id_text can strip zeros knowing there is at least one digit. A
// sign or a point also fails, which leaves "1.0" to its floating-point path.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// ---- requests ----

Result<std::string> base_url() {
  // The null test has to come before the comparison, since building a string_view from a null
  // pointer is undefined. The variable is read at each call, so a change counts from the next
  // request on.
  const char* v = std::getenv("LODESTONE_TT_SANDBOX");
  bool sandbox = v != nullptr && std::string_view(v) == "1";
  return net::checked_base(sandbox ? kSandbox.url() : kLive.url(), "tastytrade");
}

// Takes a null body as well, as parse_or_null gives for an unreadable one, and falls back to the
// status text. A caller thus has something to report whatever the server sent.
std::string api_error(const Json& body, long status) {
  if (body.is_object()) {
    auto p = Json::json_pointer("/error/message");
    if (body.contains(p) && body.at(p).is_string()) return body.at(p).get<std::string>();
  }
  return fmt::format("tastytrade returned {}", oauth::status_text(status));
}

rt::awaitable<Result<Json>> get(std::string path, net::Lane lane) {
  auto prep = prepare(net::Method::Get, path, lane);
  auto req = co_await std::move(prep);
  if (!req) co_return req.error();
  auto op = net::fetch(std::move(*req));
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  // The body is parsed before the status is looked at, so a failure reply that isn't JSON comes
  // back as the parse error. post_order and del use parse_or_null instead and keep the status.
  auto body = res->json();
  if (!body) co_return body.error();
  if (!res->success()) {
    std::string e = api_error(*body, res->status);
    log::warn("tasty", "GET {} -> {}: {}", path, oauth::status_text(res->status), e);
    co_return err(e);
  }
  co_return std::move(*body);
}

// Passes on the result alone and drops the unknown flag, so code that must tell a refused order
// from a possibly placed one has to call post_order.
rt::awaitable<Result<Json>> post(std::string path, Body body) {
  auto op = post_order(std::move(path), std::move(body));
  auto p = co_await std::move(op);
  co_return std::move(p.result);
}

// The unknown flag says whether the order may exist despite the error. It stays false when prepare
// fails or the request never reached the wire, is true for a transport failure after that, and for
// a refused status is decided by market::fate_open.
rt::awaitable<Posted> post_order(std::string path, Body body) {
  auto prep = prepare(net::Method::Post, path);
  auto req = co_await std::move(prep);
  if (!req) co_return Posted{req.error(), false};
  req->text(body.dump(), "application/json");
  auto op = net::fetch_attempt(std::move(*req));
  auto at = co_await std::move(op);
  if (!at.result) {
    // Only an order that never left this machine is certain not to be placed.
    if (!at.reached_wire) co_return Posted{err(market::not_sent("tastytrade", at.result.message())), false};
    co_return Posted{at.result.error(), true};
  }
  const auto& res = *at.result;
  // A success with an unreadable body remains a success, carrying null. Turning it into an error
  // would tell the caller that an accepted order had failed.
  Json parsed = parse_or_null(res.body);
  // A 5xx may have passed the order on, whatever its body says; only a 4xx refuses it.
  if (!res.success()) co_return Posted{err(api_error(parsed, res.status)), market::fate_open(res.status)};
  co_return Posted{std::move(parsed), false};
}

rt::awaitable<Status> del(std::string path) {
  auto prep = prepare(net::Method::Delete, path);
  auto req = co_await std::move(prep);
  if (!req) co_return req.error();
  auto op = net::fetch(std::move(*req));
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  // A successful delete is judged by its status alone, so an empty reply body is fine.
  if (res->success()) co_return Status{};
  co_return err(api_error(parse_or_null(res->body), res->status));
}

Result<std::string> account_path(std::string_view account) {
  auto seg = net::path_segment(account, "account number");
  if (!seg) return seg.error();
  return "/accounts/" + *seg;
}

// ---- account context ----

rt::awaitable<Result<std::string>> account_number(net::Lane lane) {
  Caches& c = caches();
  std::uint64_t login = 0;
  {
    std::lock_guard lk(c.mu);
    if (c.account) co_return *c.account;
    // Noted under the same lock as the cache miss. If a sign-in arrives while the request is out,
    // the numbers differ below and the old login's account isn't cached.
    login = c.login;
  }
  auto op = get("/customers/me/accounts", lane);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // With several accounts on the login, the first one in the broker's list is taken.
  auto p = Json::json_pointer("/data/items/0/account/account-number");
  if (!r->contains(p) || !r->at(p).is_string()) co_return err("no tastytrade account on this login");
  std::string number = r->at(p).get<std::string>();
  log::info("tasty", "account discovered: {}", number);
  {
    std::lock_guard lk(c.mu);
    if (c.login == login) c.account = number;
  }
  co_return number;
}

rt::awaitable<Result<QuoteToken>> quote_token() {
  Caches& c = caches();
  std::int64_t now = clock::unix_seconds();
  std::uint64_t login = 0;
  {
    std::lock_guard lk(c.mu);
    // The comparison is strict, so a token is fetched anew from its expiry second on.
    if (c.quote && now < c.quote->second) co_return c.quote->first;
    login = c.login;
  }
  auto op = get("/api-quote-tokens");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto tp = Json::json_pointer("/data/token");
  auto up = Json::json_pointer("/data/dxlink-url");
  // Both parts are required before anything is cached, so a stored entry always has a token and
  // the address to use it with.
  if (!r->contains(tp) || !r->at(tp).is_string()) co_return err("no quote token in the response");
  if (!r->contains(up) || !r->at(up).is_string()) co_return err("no dxlink-url in the response");
  QuoteToken q{r->at(tp).get<std::string>(), r->at(up).get<std::string>()};
  {
    std::lock_guard lk(c.mu);
    // The 43200 seconds (12 hours) run from the time read before the request. A slow reply can
    // only shorten the cached life, never stretch it past 12 hours from the reply.
    if (c.login == login) c.quote = std::make_pair(q, now + 43200);
  }
  co_return q;
}

void drop_quote_token() {
  Caches& c = caches();
  std::lock_guard lk(c.mu);
  // The login counter stays as it is because the sign-in hasn't changed, so a fetch already under
  // way may still store its token.
  c.quote.reset();
}

rt::awaitable<Result<std::map<std::string, CryptoInfo>>> crypto_map() {
  Caches& c = caches();
  {
    std::lock_guard lk(c.mu);
    // Returns a copy made under the lock, so the caller can search it while another thread
    // replaces the cached map.
    if (c.crypto) co_return *c.crypto;
  }
  auto op = get("/instruments/cryptocurrencies");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  std::map<std::string, CryptoInfo> m;
  auto ip = Json::json_pointer("/data/items");
  if (r->contains(ip) && r->at(ip).is_array()) {
    for (const auto& it : r->at(ip)) {
      if (!it.is_object()) continue;
      auto s = it.find("symbol");
      auto ss = it.find("streamer-symbol");
      // A pair without both names is left out, and streamer_symbol later reports it as unknown.
      if (s == it.end() || !s->is_string() || ss == it.end() || !ss->is_string()) continue;
      double tick = 0;
      if (auto t = it.find("tick-size"); t != it.end()) {
        if (t->is_number())
          tick = t->get<double>();
        else if (t->is_string())
          tick = number_of(&*t).value_or(0);
      }
      // Written as a negation so that NaN, which the text "nan" would yield, is caught along with
      // zero, negative, missing and unreadable ticks. No entry ends up with a tick of zero or
      // less.
      if (!(tick > 0)) tick = 0.01;
      m[s->get<std::string>()] = CryptoInfo{ss->get<std::string>(), tick};
    }
  }
  {
    std::lock_guard lk(c.mu);
    c.crypto = m;
  }
  co_return m;
}

// Has three outcomes: an error when the lookup failed, an empty optional when the broker lists no
// such future, and otherwise the contract. Callers must keep the first two apart, since only the
// second allows treating the symbol as something else.
rt::awaitable<Result<std::optional<FrontMonth>>> resolve_futures(std::string root, net::Lane lane) {
  Caches& c = caches();
  std::uint64_t login = 0;
  {
    std::lock_guard lk(c.mu);
    login = c.login;
    auto it = c.futures.find(root);
    if (it != c.futures.end()) {
      if (clock::unix_seconds() < it->second.second) co_return it->second.first;
      // A lapsed entry is removed before the request, so a failed lookup leaves no stale front
      // month behind.
      c.futures.erase(it);
    }
  }
  auto op = get("/instruments/futures?product-code%5B%5D=" + net::percent_encode(root), lane);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  std::optional<FrontMonth> answer;
  auto ip = Json::json_pointer("/data/items");
  if (r->contains(ip) && r->at(ip).is_array() && !r->at(ip).empty()) {
    const Json& items = r->at(ip);
    // The first item stands unless a later step finds one marked active. For a list of ESU5 and
    // ESZ5 with only ESZ5 marked, the loop moves to ESZ5; with no mark at all, ESU5 is used.
    const Json* chosen = &items[0];
    for (const auto& it : items)
      if (it.is_object() && it.contains("active-month") && it["active-month"].is_boolean() &&
          it["active-month"].get<bool>()) {
        chosen = &it;
        break;
      }
    if (chosen->is_object() && chosen->contains("symbol") && (*chosen)["symbol"].is_string()) {
      FrontMonth f;
      f.symbol = (*chosen)["symbol"].get<std::string>();
      auto ss = chosen->find("streamer-symbol");
      // Without a streamer symbol of its own, the contract's ordinary symbol stands in, so
      // streamer is filled whenever there is an answer.
      f.streamer = (ss != chosen->end() && ss->is_string()) ? ss->get<std::string>() : f.symbol;
      answer = std::move(f);
    }
  }
  {
    std::lock_guard lk(c.mu);
    // An empty answer is stored as well, so a short share ticker that is no future costs one
    // lookup until the next break and not one per use.
    if (c.login == login) c.futures[root] = {answer, next_daily_break(clock::unix_seconds())};
  }
  co_return answer;
}

rt::awaitable<Result<std::string>> streamer_symbol(std::string symbol) {
  if (symbol.rfind("stock:", 0) == 0) co_return symbol.substr(6);
  if (symbol.rfind("tt:", 0) == 0) {
    std::string pair = symbol.substr(3);
    auto op = crypto_map();
    auto m = co_await std::move(op);
    if (!m) co_return m.error();
    auto it = m->find(pair);
    if (it == m->end()) co_return err(fmt::format("unknown tastytrade crypto {}", pair));
    co_return it->second.streamer;
  }
  // Without a dot, find gives npos and substr takes the whole text, so "ES" and "ES.x" both look
  // up "ES".
  std::string root = symbol.substr(0, symbol.find('.'));
  auto op = resolve_futures(root);
  auto f = co_await std::move(op);
  if (!f) co_return f.error();
  if (*f) co_return (*f)->streamer;
  co_return root;
}

bool futures_root_form(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 4) return false;
  bool letter = false;
  for (char ch : symbol) {
    if (ch >= 'A' && ch <= 'Z')
      letter = true;
    else if (ch < '0' || ch > '9')
      return false;
  }
  // "6E" passes. "600" gets through the loop but has no letter, and "Es" already stopped at its
  // small letter.
  return letter;
}

rt::awaitable<Result<Resolved>> resolve_symbol(std::string symbol, net::Lane lane) {
  // "stock:" names a share whatever its ticker looks like (ZM, HE are futures roots too).
  if (symbol.rfind("stock:", 0) == 0) co_return Resolved{symbol.substr(6), "Equity"};
  // A dated futures contract (/ESZ5) as the positions list names it.
  if (!symbol.empty() && symbol[0] == '/') co_return Resolved{symbol, "Future"};
  // A leading slash was dealt with above, so this one sits inside the text, as in BTC/USD. The two
  // tests can't change places, or /ESZ5 would come out as a cryptocurrency.
  if (symbol.find('/') != std::string::npos) co_return Resolved{symbol, "Cryptocurrency"};
  if (!futures_root_form(symbol)) co_return Resolved{symbol, "Equity"};
  auto op = resolve_futures(symbol, lane);
  auto f = co_await std::move(op);
  // A failed lookup is passed on and not read as "no future": falling through to Equity could send
  // an order for ZM to the share.
  if (!f) co_return f.error();
  if (*f) co_return Resolved{(*f)->symbol, "Future"};
  co_return Resolved{symbol, "Equity"};
}

// ---- bodies and rows ----

std::string price_text(double v) {
  // Fixed notation gets long: the largest double has 309 digits and the smallest positive one
  // takes 326 characters, so 512 holds any finite value with its sign.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, r.ptr);
}

std::string debug_float(double v) {
  std::string s = price_text(v);
  // 101 becomes "101.0" and 0.25 stays as it is. Infinity and NaN have no point either, but a
  // suffix would spoil their text.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

Body leg(std::string_view instrument_type, std::string_view symbol, std::string_view action, double qty) {
  Body l;
  l["instrument-type"] = instrument_type;
  l["symbol"] = symbol;
  l["action"] = action;
  // Goes out as a JSON number, while order_body writes its prices as text through price_text.
  l["quantity"] = qty;
  return l;
}

// Any order_type other than "stop" or "market" is built as a limit order and needs a price. The
// side matters only there, for the price effect; a leg carries its direction in its action.
Result<Body> order_body(const Body& leg, std::string_view side, std::string_view order_type,
                        std::optional<double> price) {
  Body b;
  b["order-type"] = order_type == "stop" ? "Stop" : order_type == "market" ? "Market" : "Limit";
  b["time-in-force"] = order_type == "market" ? "Day" : "GTC";
  // The array is named outright because nlohmann may take braces around a single JSON value as a
  // copy of that value and not as a list of one.
  b["legs"] = Body::array({leg});
  // Returns before the price is looked at, so a price passed with a market order is ignored.
  if (order_type == "market") return b;
  if (order_type == "stop") {
    if (!price) return err("stop order without a trigger price");
    b["stop-trigger"] = price_text(*price);
    return b;
  }
  if (!price) return err("limit order without a price");
  b["price"] = price_text(*price);
  b["price-effect"] = side == "buy" ? "Debit" : "Credit";
  return b;
}

// Text counts only if all of it is a number: "12.5" is read, while "12abc", " 5", "+5" and "" give
// nothing. "inf" and "nan" do parse, so callers that need a finite value must test for it. A null
// pointer gives nothing, which lets member's answer be passed straight in.
std::optional<double> number_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

namespace {
// The pointer leads into o and is valid only while o lives unchanged. A missing key and a value
// that isn't an object both give null, so lookups can be chained without checks in between.
const Json* member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
// JSON has no way to write infinity or NaN, so these become null.
Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
}  // namespace

std::optional<Position> position_row(const Json& row) {
  auto q = number_of(member(row, "quantity"));
  // A row with no readable quantity or a quantity of zero is no holding and is dropped.
  if (!q || *q == 0) return std::nullopt;
  double qty = *q;
  // The direction comes in a field of its own and is folded into the sign: 3 with "Short" becomes
  // -3. action_for relies on that sign to tell a close from an open.
  if (const Json* d = member(row, "quantity-direction"); d && d->is_string() && d->get<std::string>() == "Short")
    qty = -qty;
  const Json* s = member(row, "symbol");
  if (!s || !s->is_string()) return std::nullopt;
  // A missing average price becomes 0 and doesn't drop the row, since the holding itself must stay
  // visible.
  return Position{s->get<std::string>(), qty, number_of(member(row, "average-open-price")).value_or(0)};
}

Json position_json(const Position& p) {
  Json j;
  j["symbol"] = p.symbol;
  j["qty"] = num_or_null(p.qty);
  j["avg"] = num_or_null(p.avg);
  return j;
}

std::string order_id_text(const Json* idv) {
  // Integer ids are kept digit for digit: through a double, ids above 2^53 would name
  // another order.
  if (idv && (idv->is_number_integer())) return idv->dump();
  if (idv && idv->is_string() && all_digits(idv->get_ref<const std::string&>())) {
    const std::string& s = idv->get_ref<const std::string&>();
    // Leading zeros go, so "007" gives "7" and matches the integer id 7; "000" gives "0".
    std::size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
  }
  // Any other form passes through a double: 12.0 gives "12", and a missing or unreadable id gives
  // "0".
  double d = number_of(idv).value_or(0);
  return std::isfinite(d) ? price_text(d) : "0";
}

std::optional<Json> order_row(const Json& row) {
  const Json* st = member(row, "status");
  if (!st || !st->is_string()) return std::nullopt;
  const std::string& status = st->get_ref<const std::string&>();
  // Only these four states count as working; a row in another state gives nothing.
  if (status != "Live" && status != "Routed" && status != "Received" && status != "Contingent") return std::nullopt;
  auto lp = Json::json_pointer("/legs/0");
  if (!row.contains(lp)) return std::nullopt;
  // The first leg alone supplies symbol, side and quantity, even when the order has more legs.
  const Json& first = row.at(lp);
  const Json* sym = member(first, "symbol");
  if (!sym || !sym->is_string()) return std::nullopt;

  std::string id = order_id_text(member(row, "id"));

  const Json* act = member(first, "action");
  // The prefix covers both "Buy to Open" and "Buy to Close".
  bool buy = act && act->is_string() && act->get_ref<const std::string&>().rfind("Buy", 0) == 0;
  double qty = 0;
  // What is still open goes first: an order for 10 with 4 filled shows 6. The full quantity is
  // used only when the remainder is missing or not above zero.
  if (auto rq = number_of(member(first, "remaining-quantity")); rq && *rq > 0)
    qty = *rq;
  else
    qty = number_of(member(first, "quantity")).value_or(0);
  const Json* ot = member(row, "order-type");
  auto limit = number_of(member(row, "price"));
  auto stop = number_of(member(row, "stop-trigger"));
  const Json* cx = member(row, "complex-order-id");

  Json o;
  o["id"] = id;
  o["symbol"] = sym->get<std::string>();
  o["side"] = buy ? "buy" : "sell";
  o["qty"] = num_or_null(qty);
  o["order_type"] = ot && ot->is_string() ? ot->get<std::string>() : std::string("Limit");
  o["limit_price"] = limit && *limit > 0 ? num_or_null(*limit) : Json(nullptr);
  o["stop_price"] = stop && *stop > 0 ? num_or_null(*stop) : Json(nullptr);
  // The id may arrive as text or as a number and leaves as text either way, or as null when the
  // order belongs to no group.
  if (cx && cx->is_string())
    o["complex_id"] = cx->get<std::string>();
  else if (cx && cx->is_number())
    o["complex_id"] = cx->dump();
  else
    o["complex_id"] = nullptr;
  return o;
}

// ---- orders ----

rt::awaitable<Result<std::vector<Position>>> tasty_positions(net::Lane lane) {
  auto aop = account_number(lane);
  auto acct = co_await std::move(aop);
  if (!acct) co_return acct.error();
  auto base = account_path(*acct);
  if (!base) co_return base.error();
  auto op = get(*base + "/positions", lane);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  // A reply without data is no proof of a flat account: an empty list here would turn a
  // close into an open.
  if (!r->is_object() || !r->contains("data") || !(*r)["data"].is_object()) co_return err(std::string(kNoData));
  std::vector<Position> out;
  const Json& data = (*r)["data"];
  if (data.contains("items") && data["items"].is_array())
    for (const auto& row : data["items"])
      if (auto p = position_row(row)) out.push_back(std::move(*p));
  co_return out;
}

// Reads the positions afresh for each order, since the action depends on what is held now. The
// symbol must be written as the positions list writes it; without a match it counts as nothing
// held.
rt::awaitable<Result<std::string>> action_for(std::string symbol, std::string side) {
  auto op = tasty_positions(net::Lane::Order);
  auto ps = co_await std::move(op);
  if (!ps) co_return err(fmt::format("couldn't verify your current position ({}); order not sent", ps.message()));
  double held = 0;
  for (const auto& p : *ps)
    if (p.symbol == symbol) {
      held = p.qty;
      break;
    }
  // Holding -2, a buy closes; holding 0 or 3, it opens. Sells mirror this, with a close only when
  // held is above zero.
  if (side == "buy") co_return std::string(held < 0 ? "Buy to Close" : "Buy to Open");
  co_return std::string(held > 0 ? "Sell to Close" : "Sell to Open");
}

rt::awaitable<Result<Json>> submit_order(std::string account, Body body, std::string label) {
  auto base = account_path(account);
  if (!base) co_return base.error();
  auto op = post_order(*base + "/orders", std::move(body));
  auto p = co_await std::move(op);
  // Must be tested before the plain failure: an unknown outcome carries an error too and would
  // otherwise be reported as a rejection, inviting a second order.
  if (p.unknown) {
    log::warn("tasty", "order UNKNOWN: {} -> {}", label, p.result.message());
    co_return err(std::string(kUnknownOutcome));
  }
  if (!p.result) {
    log::warn("tasty", "order REJECTED: {} -> {}", label, p.result.message());
    co_return p.result.error();
  }
  auto sp = Json::json_pointer("/data/order/status");
  // Used for the log line only; a reply without a status is still an accepted order.
  std::string status = "?";
  if (p.result->is_object() && p.result->contains(sp) && p.result->at(sp).is_string())
    status = p.result->at(sp).get<std::string>();
  log::info("tasty", "order ACCEPTED: {} status={}", label, status);
  auto order_at = Json::json_pointer("/data/order");
  if (p.result->is_object() && p.result->contains(order_at) && p.result->at(order_at).is_object())
    co_return p.result->at(order_at);
  // Null means taken but not described, so callers mustn't treat it as a refusal.
  co_return Json(nullptr);
}

Status check_side(std::string_view side) {
  if (side != "buy" && side != "sell") return err("invalid side");
  return {};
}
Status check_qty(double qty) {
  // NaN and infinity are refused here along with zero and negative values, before the bounds check
  // sees them.
  if (!std::isfinite(qty) || !(qty > 0)) return err("invalid quantity");
  return market::check_order_bounds(qty);
}
Status check_price(std::optional<double> price, std::string_view text) {
  // No price passes, as a market order has none; order_body refuses the types that need one. The
  // text is the caller's own message, so a limit and a trigger can be named apart.
  if (price && (!std::isfinite(*price) || !(*price > 0))) return err(std::string(text));
  return market::check_order_bounds(0, {price});
}

Status check_whole_contracts(std::string_view instrument_type, double qty, std::string_view symbol) {
  // The word opens the refusal message, and both option types share one. Null marks types that may
  // be traded in fractions, such as Equity and Cryptocurrency.
  const char* kind = instrument_type == "Future"                                                ? "Futures"
                     : instrument_type == "Equity Option" || instrument_type == "Future Option" ? "Options"
                                                                                                : nullptr;
  if (kind == nullptr) return {};
  return market::check_whole_contracts(kind, qty, symbol);
}

namespace testing {
// Unlike a sign-in this empties the crypto pairs too, but it doesn't raise the login counter. A
// fetch still running would store its answer afterwards, so call it with none under way.
void clear_caches() {
  Caches& c = caches();
  std::lock_guard lk(c.mu);
  c.account.reset();
  c.quote.reset();
  c.crypto.reset();
  c.futures.clear();
}
// Applies to requests prepared from now on and stays until set again, so a test that shortens it
// affects those after it.
void set_timeout(std::chrono::seconds s) { g_timeout_secs = static_cast<long>(s.count()); }
}  // namespace testing

}  // namespace lode::tastytrade
