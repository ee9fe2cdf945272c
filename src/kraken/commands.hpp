#pragma once
// Kraken's rows of the command table.
#include "cmd/row.hpp"

namespace lode::kraken {

cmd::Rows commands();

}  // namespace lode::kraken
