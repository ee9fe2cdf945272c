/*
 * Looks up stock and ETF tickers by free text through Yahoo Finance's search. The command handler
 * passes the query to search, which trims it, fetches the answer and has parse_search turn the
 * body into quotes; accept_quote then keeps the plain tickers, and to_json shapes each hit. A
 * malformed answer fails the whole search, while a well-formed quote of an unwanted kind is just
 * left out. Hits keep the order of the answer.
 */
#include "symsearch/symsearch.hpp"

#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"

namespace lode::symsearch {

namespace {

const net::Endpoint kService{"symsearch", "https://query2.finance.yahoo.com"};

using RawJson = sjson::Json;

Error decode_error(std::string detail) { return err("error decoding response body: " + std::move(detail)); }

// A repeated key is refused only where the answer's records have fields: the answer
// itself and each quote of its "quotes" list; objects the reader ignores may repeat keys.
bool known_key(const sjson::Path& path, std::string_view k) {
  // An empty path is the answer itself, and "[]" stands for a place in a list. A key inside an
  // object nested in a quote has a longer path, so it may repeat.
  if (path.empty()) return k == "quotes";
  if (path.size() == 2 && path[0] == "quotes" && path[1] == "[]")
    return k == "symbol" || k == "shortname" || k == "longname" || k == "quoteType";
  return false;
}

// An optional text field: absent and null are none; any other type is refused.
Result<std::optional<std::string>> opt_text(const RawJson& v, const char* field) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string())
    return decode_error(fmt::format("invalid type: {}, expected a string for field `{}`", v.type_name(), field));
  return std::optional<std::string>(v.get<std::string>());
}

Result<std::string> req_text(const RawJson& v, const char* field) {
  if (!v.is_string())
    return decode_error(fmt::format("invalid type: {}, expected a string for field `{}`", v.type_name(), field));
  return v.get<std::string>();
}

// Takes a quote in two shapes: an array of exactly four values in the order symbol, shortname,
// longname, quoteType, or an object with those keys. Fields are told apart by position in the
// first and by name in the second.
Result<Quote> read_quote(const RawJson& q) {
  Quote out;
  if (q.is_array()) {
    if (q.size() != 4)
      return decode_error(fmt::format("invalid length {}, expected struct Quote with 4 elements", q.size()));
    auto sym = req_text(q[0], "symbol");
    if (!sym) return sym.error();
    auto sn = opt_text(q[1], "shortname");
    if (!sn) return sn.error();
    auto ln = opt_text(q[2], "longname");
    if (!ln) return ln.error();
    auto qt = opt_text(q[3], "quoteType");
    if (!qt) return qt.error();
    out.symbol = std::move(*sym);
    out.shortname = std::move(*sn);
    out.longname = std::move(*ln);
    out.quote_type = std::move(*qt);
    return out;
  }
  if (!q.is_object()) return decode_error(fmt::format("invalid type: {}, expected struct Quote", q.type_name()));
  // An object without a symbol is no error here: the symbol stays empty and accept_quote drops the
  // quote later. A symbol that is present but null is refused, as req_text takes nothing but a
  // string.
  if (auto it = q.find("symbol"); it != q.end()) {
    auto sym = req_text(*it, "symbol");
    if (!sym) return sym.error();
    out.symbol = std::move(*sym);
  }
  // Never destroyed: a worker still running at exit may use it.
  static const auto& kNull = *new RawJson();
  // Returns a reference, so an absent key needs a null value that outlives the call; opt_text then
  // reads absent and null alike as none.
  auto field = [&](const char* k) -> const RawJson& {
    auto it = q.find(k);
    return it == q.end() ? kNull : *it;
  };
  auto sn = opt_text(field("shortname"), "shortname");
  if (!sn) return sn.error();
  auto ln = opt_text(field("longname"), "longname");
  if (!ln) return ln.error();
  auto qt = opt_text(field("quoteType"), "quoteType");
  if (!qt) return qt.error();
  out.shortname = std::move(*sn);
  out.longname = std::move(*ln);
  out.quote_type = std::move(*qt);
  return out;
}

// Plain range checks, because std::isalpha depends on the locale and is undefined for negative
// char values.
bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

cmd::Json to_json(const SymHit& h) {
  cmd::Json j = cmd::Json::object();
  j["symbol"] = h.symbol;
  j["name"] = h.name;
  j["kind"] = h.kind;
  return j;
}

std::optional<SymHit> accept_quote(std::string_view symbol, std::optional<std::string_view> quote_type,
                                   std::optional<std::string_view> name) {
  // A quote without a type cannot be told from an index or a fund, so it is left out.
  if (!quote_type) return std::nullopt;
  std::string kind;
  if (*quote_type == "ETF")
    kind = "ETF";
  else if (*quote_type == "EQUITY")
    kind = "Stock";
  else
    return std::nullopt;  // indices, futures, currencies, funds, crypto, options
  // Only plain tickers: class shares (BRK-B), indices (^GSPC), foreign listings (VOD.L)
  // and anything non-ASCII are left out.
  if (symbol.empty() || symbol.size() > 5) return std::nullopt;
  // For "aapl" of type "EQUITY" without a name, this builds "AAPL" and the hit becomes symbol
  // "AAPL", name "AAPL", kind "Stock". A digit, dot or dash anywhere ends in nullopt.
  std::string upper;
  upper.reserve(symbol.size());
  for (char c : symbol) {
    if (!ascii_alpha(c)) return std::nullopt;
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  SymHit hit;
  // Must run before the next line moves upper away, since the ticker stands in for a missing or
  // empty name.
  hit.name = (name && !name->empty()) ? std::string(*name) : upper;
  hit.symbol = std::move(upper);
  hit.kind = std::move(kind);
  return hit;
}

Result<std::vector<Quote>> parse_search(std::string_view body) {
  auto parsed = sjson::parse(body, known_key);
  if (!parsed) return decode_error(parsed.message());
  const RawJson& j = *parsed;
  if (!j.is_object()) return decode_error(fmt::format("invalid type: {}, expected struct SearchResp", j.type_name()));
  std::vector<Quote> out;
  auto it = j.find("quotes");
  // No "quotes" key means no results, not a failure; a "quotes" that is null or another non-list
  // is an error.
  if (it == j.end()) return out;
  if (!it->is_array()) return decode_error(fmt::format("invalid type: {}, expected a sequence", it->type_name()));
  out.reserve(it->size());
  for (const auto& q : *it) {
    auto quote = read_quote(q);
    if (!quote) return quote.error();
    out.push_back(std::move(*quote));
  }
  return out;
}

// Takes the query by value: the coroutine's frame then owns the text across its suspension,
// whatever becomes of the caller's string.
rt::awaitable<Result<std::vector<SymHit>>> search(std::string query) {
  const std::string q = text::trim(query);
  // A blank query answers an empty list without a request. The length check below counts bytes
  // after trimming, not characters.
  if (q.empty()) co_return std::vector<SymHit>{};
  if (q.size() > kMaxQuery) co_return err("query too long");
  net::Request req = net::get(kService.url() + "/v1/finance/search");
  req.param("q", q)
      .param("quotesCount", "12")
      .param("newsCount", "0")
      .param("listsCount", "0")
      .param("enableFuzzyQuery", "false")
      .agent(kUserAgent)
      .timeout_secs(kTimeoutSecs)
      .body_cap(kMaxBodyBytes);
  // Bound to a local before the await (see core/runtime.hpp).
  auto fetching = net::fetch(std::move(req));
  auto resp = co_await std::move(fetching);
  if (!resp) co_return resp.error();
  // Checked before parsing, so an error page is reported by its status and not as a decoding
  // error.
  if (resp->status >= 400 && resp->status <= 599) co_return err(net::status_error(resp->status));
  auto quotes = parse_search(resp->body);
  if (!quotes) co_return quotes.error();
  std::vector<SymHit> hits;
  for (const Quote& qt : *quotes) {
    // These views point into the strings of quotes, which must stay alive and unchanged through
    // the loop. The longname is preferred, and shortname serves when there is none.
    std::optional<std::string_view> type, name;
    if (qt.quote_type) type = *qt.quote_type;
    if (qt.longname)
      name = *qt.longname;
    else if (qt.shortname)
      name = *qt.shortname;
    if (auto hit = accept_quote(qt.symbol, type, name)) hits.push_back(std::move(*hit));
  }
  co_return hits;
}

rt::awaitable<Result<cmd::Json>> cmd_search_symbols(cmd::Ctx, SearchSymbols args) {
  std::string query = std::move(args.query);
  auto searching = search(std::move(query));
  auto hits = co_await std::move(searching);
  if (!hits) co_return hits.error();
  // Starts as an array, so a search without hits answers [] and not null.
  cmd::Json out = cmd::Json::array();
  for (const SymHit& h : *hits) out.push_back(to_json(h));
  co_return out;
}

}  // namespace lode::symsearch
