#pragma once
// Rithmic's rows of the command table.
#include "cmd/row.hpp"

namespace lode::rithmic {

cmd::Rows commands();

}  // namespace lode::rithmic
