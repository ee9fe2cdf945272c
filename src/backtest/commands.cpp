/*
 * Exposes the backtest as a command: the request's fields are decoded into one struct, its members
 * are moved or copied into the backtest coroutine, and the answer or error goes back unchanged.
 */
#include "backtest/commands.hpp"

#include <cstdint>
#include <string>

#include "backtest/backtest.hpp"

namespace lode::backtest {

namespace {

struct RunBacktest {
  std::string symbol;
  std::uint32_t years = 0;
  std::uint32_t back = 0;
  std::uint32_t tf_min = 0;
  Json params;
};
constexpr auto kRunBacktest =
    cmd::fields(cmd::field("symbol", &RunBacktest::symbol), cmd::field("years", &RunBacktest::years),
                cmd::field("back", &RunBacktest::back), cmd::field("tfMin", &RunBacktest::tf_min),
                cmd::field("params", &RunBacktest::params));

// Takes its arguments by value so that they live in the coroutine's frame across the suspension.
rt::awaitable<Result<Json>> cmd_run_backtest(cmd::Ctx, RunBacktest a) {
  auto op = run_backtest(std::move(a.symbol), a.years, a.back, a.tf_min, std::move(a.params));
  co_return co_await std::move(op);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kRunBacktest, &cmd_run_backtest>("run_backtest"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::backtest
