#include "runtime/runtime.hpp"

namespace lode::runtime {
void stop() {}
}  // namespace lode::runtime
