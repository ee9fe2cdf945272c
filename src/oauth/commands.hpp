#pragma once
// The browser sign-in's rows of the command table.
#include "cmd/row.hpp"

namespace lode::oauth {

cmd::Rows commands();

}  // namespace lode::oauth
