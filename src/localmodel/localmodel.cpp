#include "localmodel/localmodel.hpp"

namespace lode::localmodel {
void stop() {}
}  // namespace lode::localmodel
