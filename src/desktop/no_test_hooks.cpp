// The shipped program's hooks: none of them does anything.
#include "desktop/test_hooks.hpp"

namespace lode::desktop {

TestHooks& test_hooks() {
  static TestHooks none;
  return none;
}

}  // namespace lode::desktop
