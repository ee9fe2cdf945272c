#pragma once
// Alpaca's rows of the command table.
#include "cmd/row.hpp"

namespace lode::alpaca {

cmd::Rows commands();

}  // namespace lode::alpaca
