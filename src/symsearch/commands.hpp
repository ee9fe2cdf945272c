#pragma once
// Symbol search's rows of the command table.
#include "cmd/row.hpp"

namespace lode::symsearch {

cmd::Rows commands();

}  // namespace lode::symsearch
