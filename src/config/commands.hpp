#pragma once
// The settings record's and the data keys' rows of the command table.
#include "cmd/row.hpp"

namespace lode::config {

cmd::Rows commands();

}  // namespace lode::config
