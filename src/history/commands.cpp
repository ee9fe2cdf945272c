#include "history/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "market/candle.hpp"
#include "history/history.hpp"

namespace lode::history {

namespace {

struct LoadHistory {
  std::string symbol;
  std::optional<std::uint32_t> days;
  std::optional<std::string> via;
  // A trader's Retry: ask the source now, even while its requests are paused.
  std::optional<bool> now;
};
constexpr auto kLoadHistory =
    cmd::fields(cmd::field("symbol", &LoadHistory::symbol), cmd::opt("days", &LoadHistory::days),
                cmd::opt("via", &LoadHistory::via), cmd::opt("now", &LoadHistory::now));

struct LoadDaily {
  std::string symbol;
  std::optional<std::uint32_t> years;
  std::optional<std::string> via;
};
constexpr auto kLoadDaily = cmd::fields(cmd::field("symbol", &LoadDaily::symbol), cmd::opt("years", &LoadDaily::years),
                                        cmd::opt("via", &LoadDaily::via));

struct OneSymbol {
  std::string symbol;
};
constexpr auto kOneSymbol = cmd::fields(cmd::field("symbol", &OneSymbol::symbol));

// Each call is bound to a named local before its co_await (g++ 12 can destroy
// temporaries inside a co_await expression twice). Bar lists are answered as rendered
// JSON text: long lists skip building a JSON tree.
rt::awaitable<Result<Json>> cmd_load_history(cmd::Ctx, LoadHistory args) {
  auto call = load_history(std::move(args.symbol), args.days, std::move(args.via), args.now.value_or(false));
  auto r = co_await std::move(call);
  if (!r) co_return r.error();
  co_return cmd::raw_json(market::json_text(*r));
}

rt::awaitable<Result<Json>> cmd_load_daily(cmd::Ctx, LoadDaily args) {
  auto call = load_daily(std::move(args.symbol), args.years, std::move(args.via));
  auto r = co_await std::move(call);
  if (!r) co_return r.error();
  co_return cmd::raw_json(market::json_text(*r));
}

rt::awaitable<Result<Json>> cmd_latest_bar(cmd::Ctx, OneSymbol args) {
  auto call = latest_bar(std::move(args.symbol));
  auto r = co_await std::move(call);
  if (!r) co_return r.error();
  co_return market::to_json(*r);
}

rt::awaitable<Result<Json>> cmd_load_delta(cmd::Ctx, OneSymbol args) {
  auto call = load_delta(std::move(args.symbol));
  auto r = co_await std::move(call);
  if (!r) co_return r.error();
  co_return market::to_json(*r);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kLoadHistory, &cmd_load_history>("load_history"),
    cmd::async_row<kLoadDaily, &cmd_load_daily>("load_daily"),
    cmd::async_row<kOneSymbol, &cmd_load_delta>("load_delta"),
    cmd::async_row<kOneSymbol, &cmd_latest_bar>("latest_bar"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::history
