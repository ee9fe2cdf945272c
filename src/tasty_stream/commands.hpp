#pragma once
// The live stream's commands and the candle history command of tastytrade.
#include "cmd/row.hpp"

namespace lode::tasty_stream {

cmd::Rows commands();

}  // namespace lode::tasty_stream
