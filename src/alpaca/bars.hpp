#pragma once
// Alpaca market data: the quote snapshot of one stock and one-minute IEX bars, with the
// key pair of the current mode on the market-data host (the same host in both modes).
// The chart-history commands take stock history from here while a pair is stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "alpaca/alpaca.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "market/candle.hpp"

namespace lode::alpaca {

using market::Candle;

struct Quote {
  std::string symbol;
  double last = 0, bid = 0, ask = 0, change = 0, change_pct = 0;
};
nlohmann::ordered_json to_json(const Quote& q);

// The snapshot answer as a quote: `last` the latest trade (today's close without one),
// the change measured from the previous close to today's close, 0 when either is not
// above 0. "error decoding response body" when the answer is not a snapshot.
Result<Quote> read_snapshot(std::string symbol, std::string_view body);
// A bars answer: absent `bars` is empty, any other non-list (null included) and a bar
// without t, o, h, l or c are unreadable; a bar whose time does not parse is dropped.
Result<std::vector<Candle>> parse_bars(std::string_view body);
// The UTC date seven days before now ("2026-12-05").
std::string history_start();

rt::awaitable<Result<Quote>> snapshot(std::string symbol);
// One-minute IEX bars from history_start(), oldest first, one page of at most 10000.
rt::awaitable<Result<std::vector<Candle>>> bars(std::string ticker);
// The newest one-minute IEX bar.
rt::awaitable<Result<Candle>> latest_bar(std::string ticker);

}  // namespace lode::alpaca
