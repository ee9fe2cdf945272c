#pragma once
// The paper relay's rows of the command table.
#include "cmd/row.hpp"

namespace lode::relay {

cmd::Rows commands();

}  // namespace lode::relay
