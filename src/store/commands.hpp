#pragma once
// The local store's rows of the command table: the trade journal and the recorded series.
#include "cmd/row.hpp"

namespace lode::store {

cmd::Rows commands();

}  // namespace lode::store
