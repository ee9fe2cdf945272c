#pragma once
// Polygon's rows of the command table.
#include "cmd/row.hpp"

namespace lode::polygon {

cmd::Rows commands();

}  // namespace lode::polygon
