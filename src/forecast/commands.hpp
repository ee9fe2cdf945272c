#pragma once
// The forecast service's rows of the command table: load_forecast, probe_kronos.
#include "cmd/row.hpp"

namespace lode::forecast {
cmd::Rows commands();
}  // namespace lode::forecast
