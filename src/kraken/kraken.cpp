#include "kraken/kraken.hpp"

namespace lode::kraken {
void start_recorders() {}
}  // namespace lode::kraken
