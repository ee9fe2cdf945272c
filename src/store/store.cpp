#include "store/store.hpp"

namespace lode::store {
Status init() { return err("the store is not built yet"); }
}  // namespace lode::store
