#include "app/handlers.hpp"

namespace lode::cmd {

namespace {
const Wiring kWiring[] = {
    {"", nullptr, nullptr},
};
}  // namespace

std::span<const Wiring> wiring() { return {kWiring, std::size(kWiring)}; }

}  // namespace lode::cmd
