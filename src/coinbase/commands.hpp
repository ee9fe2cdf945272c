#pragma once
// Coinbase's rows of the command table: account, open orders, order entry and cancels.
#include "cmd/row.hpp"

namespace lode::coinbase {

cmd::Rows commands();

}  // namespace lode::coinbase
