#pragma once

namespace lode::databento {
// Called by the exit hook; does nothing when there is nothing to stop.
void stop_live();
}  // namespace lode::databento
