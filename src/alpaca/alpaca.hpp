#pragma once

namespace lode::alpaca {
// Called by the exit hook; does nothing when there is nothing to stop.
void stop_stream();
}  // namespace lode::alpaca
