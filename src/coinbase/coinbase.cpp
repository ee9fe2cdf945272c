/*
 * Reads accounts, open orders and fills from Coinbase's brokerage API, and places and cancels
 * orders there. Requests get their URL, time limit and bearer token from prepare; send then
 * fetches and decodes, while place_order fetches for itself because it must know whether a failed
 * request left the machine. Answers are read by plain functions over Json that yield nothing for
 * absent members, leaving callers to decide whether that is an error. An order whose outcome is
 * unclear can be looked up through order_by_client by the client id it was sent with.
 */
#include "coinbase/coinbase.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "core/decimal.hpp"
#include "core/strict_json.hpp"
#include "market/order_check.hpp"
#include "market/order_fate.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "net/path.hpp"
#include "oauth/signin.hpp"

namespace lode::coinbase {

namespace {

const net::Endpoint kHost{"coinbase", "https://api.coinbase.com"};
// Put before each request path by base_url, so the paths below start after it, as in "/accounts".
constexpr std::string_view kApiPath = "/api/v3/brokerage";

// Process-wide and atomic, as the setters in `testing` may change them while requests run. Each
// use loads the current value.
std::atomic<long> g_timeout_secs{15};
std::atomic<long> g_fill_gap_ms{300};
// Three reads have two gaps between them, so at 300 ms a market order waits at most 600 ms on top
// of the requests themselves.
constexpr int kFillReads = 3;
// A history read starts this long before the order was sent: this machine's clock may run
// ahead of Coinbase's, and an order dated before the start would be missed.
constexpr std::int64_t kClockMarginMs = 10 * 60 * 1000;
// With 100 pages of 100 orders, order_by_client looks through up to 10,000 orders before it gives
// up.
constexpr int kHistoryPageSize = 100;
std::atomic<int> g_history_pages{100};

// JSON has no form for NaN or infinity, so such a figure goes out as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// A JSON number, or decimal text; nothing for anything else or text that is no number.
std::optional<double> number_of(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  double d = 0;
  // The whole text must be the number: "12.5" gives 12.5, while "12.5x" and " 12.5" give nothing.
  // Text such as "nan" or "inf" does parse, so callers that need a finite figure test for it
  // themselves.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return d;
}

// The result points into `v` and is good only as long as `v` lives unchanged. A member that is
// present but null gives a pointer to that null, not nullptr.
const Json* at(const Json& v, const char* pointer) {
  if (!v.is_object()) return nullptr;
  Json::json_pointer p(pointer);
  // Asking first keeps `at` from throwing. It covers array steps too: "/results/0/success" on an
  // empty list gives nullptr.
  if (!v.contains(p)) return nullptr;
  return &v.at(p);
}

std::optional<std::string> text_at(const Json& v, const char* pointer) {
  const Json* x = at(v, pointer);
  if (x == nullptr || !x->is_string()) return std::nullopt;
  return x->get<std::string>();
}

// The body as JSON whatever the status, as the client's decoder describes a failure.
Result<Json> decode(const std::string& body) {
  auto j = sjson::parse(body, [](const sjson::Path&, std::string_view) { return false; });
  if (!j) return err("error decoding response body: " + j.message());
  return std::move(*j);
}

// Whose request it is: an order's (the order, its cancel, its fill) reads its token on the
// keychain's order lane within the order's time limit and goes on the HTTP order lane,
// never behind other work.
enum class Lane { Data, Order };

// The request with its bearer, or the error that stops it before anything is sent.
rt::awaitable<Result<net::Request>> prepare(net::Method method, std::string path, Lane lane) {
  // The address is checked before the token is asked for, so a refused address ends the request
  // without touching the keychain.
  auto base = base_url();
  if (!base) co_return base.error();
  net::Request req;
  req.method = method;
  req.url = *base + path;
  const long secs = g_timeout_secs.load();
  req.agent(std::string(kUserAgent)).timeout_secs(secs);
  if (lane == Lane::Order) req.for_order();
  // The awaitable is given a name before the co_await because g++ 12 can destroy temporaries
  // inside a co_await expression twice. The coroutines below keep the same shape.
  auto op = lane == Lane::Order ? oauth::order_access_token("coinbase", std::chrono::seconds(secs))
                                : oauth::access_token("coinbase");
  auto token = co_await std::move(op);
  if (!token) co_return token.error();
  req.bearer(*token);  // a sensitive header: never in a log line or an error text
  co_return req;
}

// The body is decoded before the status is looked at, because the text of a refusal is inside it.
// An error status with a body that is no JSON is therefore reported as a decoding error.
Result<Json> read_answer(const net::Response& res) {
  auto body = decode(res.body);
  if (!body) return body.error();
  if (!res.success()) return err(api_error(res.status, *body));
  return std::move(*body);
}

// The order's fill as one read of /orders/historical/{id} tells it.
struct FillRead {
  bool done = false;  // the order reached a final state
  // Stays 0 when the size is absent, unreadable or not finite.
  double filled = 0;
  // Empty unless the answer gives a finite price above 0, so an order with nothing filled has no
  // average instead of an average of 0.
  std::optional<double> avg;
};
// Expects the order under an "order" member, as the single-order answer has it. Nothing is
// returned when the order itself is absent; a missing figure inside it falls back to its default.
std::optional<FillRead> fill_of(const Json& answer) {
  const Json* order = at(answer, "/order");
  if (order == nullptr || !order->is_object()) return std::nullopt;
  FillRead f;
  auto status = text_at(*order, "/status").value_or("");
  // Any other status, or none, counts as not final, which makes read_fill ask again.
  f.done = status == "FILLED" || status == "CANCELLED" || status == "EXPIRED" || status == "FAILED";
  if (const Json* q = at(*order, "/filled_size")) f.filled = number_of(*q).value_or(0);
  if (!std::isfinite(f.filled)) f.filled = 0;
  if (const Json* p = at(*order, "/average_filled_price")) {
    auto v = number_of(*p);
    if (v && std::isfinite(*v) && *v > 0) f.avg = *v;
  }
  return f;
}

// The common path for every request but the placing of an order. Failures to prepare, to fetch and
// to read the answer all come back as the one error result.
rt::awaitable<Result<Json>> send(net::Method method, std::string path, std::optional<Json> body, Lane lane) {
  auto prep = prepare(method, std::move(path), lane);
  auto req = co_await std::move(prep);
  if (!req) co_return req.error();
  if (body) req->text(body->dump(), "application/json");
  auto op = net::fetch(std::move(*req));
  auto res = co_await std::move(op);
  if (!res) co_return res.error();
  co_return read_answer(*res);
}

// One read of the order's fill; an answer without the order is an error like a failed read.
rt::awaitable<Result<Placed>> read_once(const std::string& id) {
  // The id becomes part of the URL, so one that path_segment refuses ends the read before a
  // request is made. `id` is a reference used again after the request, so the caller has to keep
  // its string alive until the read ends.
  auto seg = net::path_segment(id, "order id");
  if (!seg) co_return seg.error();
  auto op = send(net::Method::Get, "/orders/historical/" + *seg, std::nullopt, Lane::Order);
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  auto f = fill_of(*r);
  if (!f) co_return err("Coinbase answered without the order");
  co_return Placed{id, f->filled, f->avg, f->done};
}

// A few reads a short while apart, until the order is final. Reads that fail leave the fill
// unknown (`final` false), never read as nothing filled.
rt::awaitable<Placed> read_fill(std::string id) {
  // The id is set before the first read, so the caller learns which order was placed even if every
  // read fails.
  Placed out;
  out.order_id = id;
  for (int i = 0; i < kFillReads && !out.final; ++i) {
    // No wait before the first read, since an order may be final at once.
    if (i > 0) co_await rt::sleep(rt::Millis(g_fill_gap_ms.load()));
    auto op = read_once(id);
    auto r = co_await std::move(op);
    // A failed read keeps what an earlier one told, so a partial fill already seen is not lost.
    if (r) out = std::move(*r);
  }
  co_return out;
}

}  // namespace

// ---- records ----

Json to_json(const CbAccount& a) {
  Json holdings = Json::array();
  for (const auto& h : a.holdings) holdings.push_back(Json{{"currency", h.currency}, {"qty", finite_or_null(h.qty)}});
  return Json{{"usd", finite_or_null(a.usd)}, {"holdings", std::move(holdings)}};
}

Json to_json(const CbOrder& o) {
  return Json{{"id", o.id},
              {"product", o.product},
              {"side", o.side},
              {"qty", finite_or_null(o.qty)},
              {"limit_price", o.limit_price ? finite_or_null(*o.limit_price) : Json(nullptr)}};
}

// `filled_qty` is the last word only when `final` is true; otherwise more may fill, or the fill
// could not be read.
Json to_json(const Placed& p) {
  return Json{{"order_id", p.order_id ? Json(*p.order_id) : Json(nullptr)},
              {"filled_qty", finite_or_null(p.filled_qty)},
              {"avg_price", p.avg_price ? finite_or_null(*p.avg_price) : Json(nullptr)},
              {"final", p.final}};
}

// ---- reading answers ----

CbAccount read_accounts(const Json& answer) {
  // An answer without an account list gives an empty account, not an error. Dollar accounts are
  // added up and other currencies are listed only above 0: USD "10.5" and "4", BTC "0.2" and ETH
  // "0" give 14.5 dollars and one BTC holding.
  CbAccount out;
  const Json* list = at(answer, "/accounts");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& acct : *list) {
    std::string currency = text_at(acct, "/currency").value_or("");
    const Json* bal = at(acct, "/available_balance/value");
    if (bal == nullptr) continue;
    double amount = 0;
    if (bal->is_number())
      amount = bal->get<double>();
    else if (bal->is_string())
      amount = number_of(*bal).value_or(0);
    else
      continue;
    if (currency == "USD")
      out.usd += amount;
    else if (amount > 0)
      out.holdings.push_back(CbHolding{std::move(currency), amount});
  }
  return out;
}

// Keeps orders whose configuration is one of the three kinds below and that carry an id, a product
// and a side. The rest are passed over, so one odd row does not cost the caller the whole list.
std::vector<CbOrder> read_orders(const Json& answer) {
  std::vector<CbOrder> out;
  const Json* list = at(answer, "/orders");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& o : *list) {
    const Json* cfg = at(o, "/order_configuration");
    if (cfg == nullptr) continue;
    const Json* kind = nullptr;
    bool limit = false;
    // The first kind present decides both where the size is read and whether the row has a limit
    // price.
    for (auto [pointer, is_limit] : {std::pair{"/limit_limit_gtc", true}, std::pair{"/limit_limit_gtd", true},
                                     std::pair{"/market_market_ioc", false}}) {
      if ((kind = at(*cfg, pointer)) != nullptr) {
        limit = is_limit;
        break;
      }
    }
    if (kind == nullptr) continue;
    // A missing or unreadable figure reads as 0, and the row is still kept.
    auto read = [&](const char* key) {
      const Json* v = at(*kind, key);
      return v == nullptr ? 0.0 : number_of(*v).value_or(0);
    };
    auto id = text_at(o, "/order_id");
    auto product = text_at(o, "/product_id");
    auto side = text_at(o, "/side");
    if (!id || !product || !side) continue;
    std::string lower = *side;
    // The cast is needed because tolower is undefined for negative char values. "SELL" becomes
    // "sell", the spelling order_body compares against.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    CbOrder row{*id, *product, std::move(lower), read("/base_size"), std::nullopt};
    if (limit) row.limit_price = read("/limit_price");
    out.push_back(std::move(row));
  }
  return out;
}

// Looks for a top-level message first, then the one nested in "error_response", and falls back to
// the status line. A top-level message that is no text goes straight to the status line, without a
// look at the nested one.
std::string api_error(long status, const Json& body) {
  if (body.is_object()) {
    auto m = body.find("message");
    if (m != body.end()) {
      if (m->is_string()) return m->get<std::string>();
      return fmt::format("Coinbase returned {}", net::status_line(status));
    }
    if (auto nested = text_at(body, "/error_response/message")) return *nested;
  }
  return fmt::format("Coinbase returned {}", net::status_line(status));
}

// ---- requests ----

Result<std::string> base_url() {
  auto host = net::checked_base(kHost.url(), "Coinbase");
  if (!host) return host.error();
  return *host + std::string(kApiPath);
}

rt::awaitable<Result<Json>> get(std::string path) {
  auto op = send(net::Method::Get, std::move(path), std::nullopt, Lane::Data);
  co_return co_await std::move(op);
}

// Every POST here is an order or a cancel.
rt::awaitable<Result<Json>> post(std::string path, Json body) {
  auto op = send(net::Method::Post, std::move(path), std::move(body), Lane::Order);
  co_return co_await std::move(op);
}

// ---- orders ----

std::string product_of(std::string_view symbol) {
  // "BTC/USD" and "BTC-USD" both give "BTC-USD", and a bare "ETH" gives "ETH-USD". "PF_XBTUSD" has
  // 9 characters, so the 3 after the prefix are taken: "XBT", which is renamed to give "BTC-USD".
  std::string_view base = symbol;
  std::string_view quote = "USD";
  // A pair as the crypto charts name it (BTC/USD) or a product already (BTC-USD).
  if (auto sep = symbol.find_first_of("/-"); sep != std::string_view::npos) {
    base = symbol.substr(0, sep);
    quote = symbol.substr(sep + 1);
  } else if (symbol.starts_with("PF_") && symbol.ends_with("USD") && symbol.size() >= 6) {
    base = symbol.substr(3, symbol.size() - 6);
  }
  return (base == "XBT" ? std::string("BTC") : std::string(base)) + "-" + std::string(quote);
}

Result<std::string> client_order_id() {
  // 16 random bytes become 32 hex digits, high half first, so 0x3f is written "3f". The result
  // fits the length and characters valid_client_id allows.
  unsigned char bytes[16];
  // Without random bytes the order is not sent at all, as a repeated id could be mistaken for
  // another order's.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return err(fmt::format("secure random source failed: {}", buf));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

// Expects inputs that have passed market::validate_order_inputs. Here any type but "market" is
// built as a limit order and any side but "sell" as a buy, so a misspelt word would change the
// order instead of stopping it.
Result<Json> order_body(std::string_view symbol, std::string_view side, double qty, std::string_view order_type,
                        std::optional<double> limit_price, std::string client_id) {
  Json cfg;
  if (order_type == "market") {
    cfg["market_market_ioc"] = Json{{"base_size", decimal_text(qty)}};
  } else {
    if (!limit_price) return err("limit order without a price");
    cfg["limit_limit_gtc"] = Json{{"base_size", decimal_text(qty)}, {"limit_price", decimal_text(*limit_price)}};
  }
  return Json{{"client_order_id", std::move(client_id)},
              {"order_configuration", std::move(cfg)},
              {"product_id", product_of(symbol)},
              {"side", side == "sell" ? "SELL" : "BUY"}};
}

rt::awaitable<Result<CbAccount>> account() {
  auto op = get("/accounts?limit=250");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return read_accounts(*r);
}

rt::awaitable<Result<std::vector<CbOrder>>> open_orders() {
  auto op = get("/orders/historical/batch?order_status=OPEN");
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return read_orders(*r);
}

// place_order and order_by_client share this rule, so an id accepted for placing can also be used
// to look the order up.
bool valid_client_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; });
}

// Sends the order once and sorts the outcome: surely not sent, fate unknown, refused, answered
// without confirmation, or placed. Callers must keep these apart, since placing again after an
// unknown or unconfirmed outcome could buy or sell twice. Passing a client id lets the caller
// search for the order afterwards.
rt::awaitable<Result<Placed>> place_order(std::string symbol, std::string side, double qty, std::string order_type,
                                          std::optional<double> limit_price, std::optional<std::string> client_id) {
  // "Sell" must never buy and "stop" never rest as a limit: the shared check first.
  if (Status s = market::validate_order_inputs(side, order_type, qty, limit_price); !s) co_return s.error();
  if (client_id && !valid_client_id(*client_id)) co_return err("invalid client order id");
  auto id = client_id ? Result<std::string>(std::move(*client_id)) : client_order_id();
  if (!id) co_return id.error();
  auto body = order_body(symbol, side, qty, order_type, limit_price, std::move(*id));
  if (!body) co_return body.error();

  // Does not go through send, which drops whether the request reached the wire and would report a
  // gateway failure like a plain refusal.
  auto prep = prepare(net::Method::Post, "/orders", Lane::Order);
  auto req = co_await std::move(prep);
  if (!req) co_return req.error();
  req->text(body->dump(), "application/json");
  auto op = net::fetch_attempt(std::move(*req));
  auto attempt = co_await std::move(op);
  auto& res = attempt.result;
  // A lost answer leaves the order's fate open: never sent again. Only an order that never
  // left this machine is certain not to be placed.
  auto unknown = [](const std::string& why) {
    return err(fmt::format("order state unknown -- check your Coinbase orders before retrying ({})", why));
  };
  // The same network failure means two things: after reaching the wire the order may exist, before
  // that it cannot.
  if (!res) co_return attempt.reached_wire ? unknown(res.message()) : err(market::not_sent("Coinbase", res.message()));
  auto decoded = decode(res->body);
  // A 5xx is no refusal, whatever its body: a gateway's page or Coinbase's own message alike.
  if (market::fate_open(res->status))
    co_return unknown(decoded ? api_error(res->status, *decoded)
                              : fmt::format("Coinbase returned {}", net::status_line(res->status)));
  // A success status with an unreadable body may well be a placed order, so it is reported as not
  // confirmed. With an error status the decoding error is enough, as the open-fate statuses have
  // been dealt with above.
  if (!decoded) {
    if (res->success()) co_return err(std::string(kNotConfirmed));
    co_return decoded.error();
  }
  if (!res->success()) co_return err(api_error(res->status, *decoded));
  const Json& answer = *decoded;
  // A success status is not yet an accepted order. An explicit false is a refusal with its own
  // message; a missing or non-boolean flag proves neither way and counts as not confirmed.
  const Json* success = at(answer, "/success");
  if (success != nullptr && success->is_boolean() && !success->get<bool>())
    co_return err(text_at(answer, "/error_response/message").value_or("Coinbase rejected the order"));
  if (success == nullptr || !success->is_boolean()) co_return err(std::string(kNotConfirmed));

  auto order_id = text_at(answer, "/success_response/order_id");
  if (!order_id) order_id = text_at(answer, "/order_id");
  // A limit order may rest for a long time, so its fill is not waited for, and without an id there
  // is nothing to ask about.
  if (order_type != "market" || !order_id) co_return Placed{order_id, 0, std::nullopt};
  // read_fill returns no error, so trouble reading the fill cannot make a placed order look like a
  // failed one.
  auto fill = read_fill(std::move(*order_id));
  co_return co_await std::move(fill);
}

rt::awaitable<Status> cancel_order(std::string id) {
  // The endpoint takes a list, so one id is sent and the first result is its answer. That result
  // is checked because the request can succeed while the cancel in it fails.
  auto op = post("/orders/batch_cancel", Json{{"order_ids", Json::array({id})}});
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  const Json* ok = at(*r, "/results/0/success");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) co_return Status{};
  co_return err(text_at(*r, "/results/0/failure_reason").value_or("cancel failed"));
}

// A single read without retries, where a failure is an error, unlike in read_fill. Taking `id` by
// value keeps the string alive for read_once while the request runs.
rt::awaitable<Result<Placed>> order_fill(std::string id) {
  auto op = read_once(id);
  co_return co_await std::move(op);
}

// For 1700000000000 the margin of 600000 ms is taken off, giving "2023-11-14T22:03:20Z", ten
// minutes before the given time. Dropping the milliseconds moves the start slightly earlier, which
// can only widen the search, and times under ten minutes after the epoch are held at 0.
std::string history_start(std::int64_t since_ms) {
  const std::int64_t ms = std::max<std::int64_t>(0, since_ms - kClockMarginMs);
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Three outcomes must be told apart: an order, an empty optional once the history was read to its
// end without a match, and an error when the search could not be finished. An error says nothing
// about whether the order exists.
rt::awaitable<Result<std::optional<Placed>>> order_by_client(std::string client_id, std::string product,
                                                             std::optional<std::int64_t> since_ms) {
  if (!valid_client_id(client_id)) co_return err("invalid client order id");
  // Newest first, so an order just sent is on the first page; one placed with many orders after
  // it, or shown late, may be on any page since it was sent: every page is read.
  std::string query = "/orders/historical/batch?product_ids=" + net::percent_encode(product);
  if (since_ms) query += "&start_date=" + net::percent_encode(history_start(*since_ms));
  query += fmt::format("&limit={}", kHistoryPageSize);
  std::string cursor;
  for (int page = 0; page < g_history_pages.load(); ++page) {
    auto op = get(cursor.empty() ? query : query + "&cursor=" + net::percent_encode(cursor));
    auto r = co_await std::move(op);
    if (!r) co_return r.error();
    const Json* list = at(*r, "/orders");
    if (list == nullptr || !list->is_array()) co_return err("Coinbase answered without an order list");
    for (const Json& o : *list) {
      // A row without a client id compares unequal and is skipped.
      if (text_at(o, "/client_order_id") != client_id) continue;
      auto id = text_at(o, "/order_id");
      // The row is wrapped under "order" to give it the shape fill_of reads.
      auto f = fill_of(Json{{"order", o}});
      // The match proves that the order exists, so an unreadable row is an error; skipping it
      // could end in a false "not found".
      if (!id || !f) co_return err("Coinbase answered without the order");
      co_return std::optional<Placed>(Placed{id, f->filled, f->avg, f->done});
    }
    // A missing flag is not taken as the last page, since the order might be on one that was not
    // read.
    const Json* more = at(*r, "/has_next");
    if (more == nullptr || !more->is_boolean())
      co_return err("Coinbase answered a page without saying whether more follow");
    // The one place that reports the order as absent, reached after every page was searched.
    if (!more->get<bool>()) co_return std::optional<Placed>();
    auto next = text_at(*r, "/cursor");
    // A cursor equal to the last one would fetch the same page again until the page limit ran out.
    if (!next || next->empty() || *next == cursor)
      co_return err("Coinbase answered a page without the cursor to the next");
    cursor = std::move(*next);
  }
  // Running out of pages is an error and not an empty result, because older orders were left
  // unread.
  co_return err("the order history since the order was sent is too long to read in full");
}

namespace testing {
// These setters change the whole process, and requests pick the new values up the next time they
// load them.
void set_timeout(std::chrono::seconds s) { g_timeout_secs = static_cast<long>(s.count()); }
void set_fill_gap(std::chrono::milliseconds d) { g_fill_gap_ms = static_cast<long>(d.count()); }
void set_history_pages(int n) { g_history_pages = n; }
}  // namespace testing

}  // namespace lode::coinbase
