#include "config/datakeys.hpp"

namespace lode::config {
void copy_datakeys_at_startup() {}
}  // namespace lode::config
