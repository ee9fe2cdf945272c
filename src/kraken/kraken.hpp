#pragma once

namespace lode::kraken {
// Starts the background order-book recorders of the pairs recorded on this install.
void start_recorders();
}  // namespace lode::kraken
