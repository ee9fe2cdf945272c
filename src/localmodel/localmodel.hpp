#pragma once
// The local-model runtime (models run on this machine); nothing is built yet.

namespace lode::localmodel {
// Called by the exit hook; does nothing when there is nothing to stop.
void stop();
}  // namespace lode::localmodel
