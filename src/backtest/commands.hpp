#pragma once
// The backtest service's row of the command table: run_backtest.
#include "cmd/row.hpp"

namespace lode::backtest {
cmd::Rows commands();
}  // namespace lode::backtest
