#pragma once
// Rows of the commands whose modules are not built yet.
#include "cmd/row.hpp"

namespace lode::app {

cmd::Rows pending_commands();

}  // namespace lode::app
