#pragma once
// The aircraft tracker's rows of the command table.
#include "cmd/row.hpp"

namespace lode::flights {

cmd::Rows commands();

}  // namespace lode::flights
