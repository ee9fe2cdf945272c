#pragma once

namespace lode::runtime {
// Called by the exit hook; does nothing when there is nothing to stop.
void stop();
}  // namespace lode::runtime
