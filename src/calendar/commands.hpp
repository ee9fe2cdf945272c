#pragma once
// The economic calendar's rows of the command table.
#include "cmd/row.hpp"

namespace lode::calendar {

cmd::Rows commands();

}  // namespace lode::calendar
