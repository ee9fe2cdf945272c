#pragma once
// tastytrade's rows of the command table: account views and order entry.
#include "cmd/row.hpp"

namespace lode::tastytrade {

cmd::Rows commands();

}  // namespace lode::tastytrade
