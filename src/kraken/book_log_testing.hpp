#pragma once
// Test seam of the book log: runs between a prune's flushed temporary and its rename.
#include <functional>

namespace lode::kraken::testing {
void set_before_rename(std::function<void()> hook);
}  // namespace lode::kraken::testing
