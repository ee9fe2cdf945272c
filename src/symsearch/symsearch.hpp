#pragma once
// Symbol search for the interface's search box: forwards the typed text to a finance
// symbol-search service and keeps only plain US stock and fund tickers. Stateless: every
// call is one request, nothing is cached and nothing is logged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/row.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::symsearch {

inline constexpr int kTimeoutSecs = 10;
inline constexpr const char* kUserAgent = "Mozilla/5.0 (lodestone)";
// A search box never needs more; a longer text is refused before any request.
inline constexpr std::size_t kMaxQuery = 64;  // bytes, after trimming
// The answer of 12 quotes is a few kilobytes; anything near this is not a search answer.
inline constexpr std::uint64_t kMaxBodyBytes = 2ull * 1024 * 1024;

// The service's address is "symsearch" in net/endpoints.hpp.

// One quote as the service sends it (`symbol` absent reads as empty).
struct Quote {
  std::string symbol;
  std::optional<std::string> shortname;
  std::optional<std::string> longname;
  std::optional<std::string> quote_type;
};

// One hit for the interface: {symbol, name, kind}, in that order.
struct SymHit {
  std::string symbol;
  std::string name;
  std::string kind;  // "Stock" or "ETF"
  bool operator==(const SymHit&) const = default;
};
cmd::Json to_json(const SymHit& h);

// The filter and mapping of one quote; `name` is the long name when present, else the
// short name. Only "EQUITY" and "ETF" pass, with a ticker of 1 to 5 ASCII letters.
std::optional<SymHit> accept_quote(std::string_view symbol, std::optional<std::string_view> quote_type,
                                   std::optional<std::string_view> name);

// Reads the service's answer ({quotes: [...]}); a malformed one is the client's
// "error decoding response body: ..." text.
Result<std::vector<Quote>> parse_search(std::string_view body);

// The whole search: a blank query answers the empty list without a request, one over
// kMaxQuery bytes "query too long", also without a request.
rt::awaitable<Result<std::vector<SymHit>>> search(std::string query);

// search_symbols {query} -> [SymHit].
struct SearchSymbols {
  std::string query;
};
rt::awaitable<Result<cmd::Json>> cmd_search_symbols(cmd::Ctx ctx, SearchSymbols args);

}  // namespace lode::symsearch
