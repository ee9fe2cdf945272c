#pragma once
// The option commands of tastytrade: chains, option positions and option orders.
#include "cmd/row.hpp"

namespace lode::tasty_options {

cmd::Rows commands();

}  // namespace lode::tasty_options
