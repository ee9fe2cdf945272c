#include "databento/databento.hpp"

#include "databento/live.hpp"

namespace lode::databento {
void stop_live() { stop_live_stream(); }
}  // namespace lode::databento
