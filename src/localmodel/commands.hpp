#pragma once
// The local-model runtime's rows of the command table.
#include "cmd/row.hpp"

namespace lode::localmodel {

cmd::Rows commands();

}  // namespace lode::localmodel
