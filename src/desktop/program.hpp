#pragma once
// The whole desktop process: start-up, the run, and a restart when one was asked for.
#include "desktop/test_hooks.hpp"

namespace lode::desktop {

// Returns the process exit code; a restart replaces the process and does not return.
int run_desktop(int argc, char** argv, TestHooks& hooks);

}  // namespace lode::desktop
