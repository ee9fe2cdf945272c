// The tests' runtime stops once the last test is over, before the program's exit handlers
// run: a request a test left held (a read queued behind 24-hour answers) that goes out
// while the process exits would otherwise sign with a crypto library already torn down.
#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace {

class RuntimeStop : public ::testing::Environment {
 public:
  void TearDown() override { lode::rt::shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const kRuntimeStop = ::testing::AddGlobalTestEnvironment(new RuntimeStop);

}  // namespace
