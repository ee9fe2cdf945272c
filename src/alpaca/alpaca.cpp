#include "alpaca/alpaca.hpp"

namespace lode::alpaca {
void stop_stream() {}
}  // namespace lode::alpaca
