#pragma once
#include "core/result.hpp"

namespace lode::store {
// Opens the local store once at start-up.
Status init();
}  // namespace lode::store
