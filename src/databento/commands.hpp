#pragma once
// Databento's rows of the command table.
#include "cmd/row.hpp"

namespace lode::databento {

cmd::Rows commands();

}  // namespace lode::databento
