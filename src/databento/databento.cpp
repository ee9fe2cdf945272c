#include "databento/databento.hpp"

namespace lode::databento {
void stop_live() {}
}  // namespace lode::databento
