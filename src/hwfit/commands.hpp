#pragma once
// The hardware fit's row of the command table: model_fit.
#include "cmd/row.hpp"

namespace lode::hwfit {
cmd::Rows commands();
}  // namespace lode::hwfit
