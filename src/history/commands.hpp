#pragma once
// Chart history's rows of the command table.
#include "cmd/row.hpp"

namespace lode::history {

cmd::Rows commands();

}  // namespace lode::history
