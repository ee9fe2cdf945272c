#pragma once
// The built commands' operations, by name. Commands missing here answer
// "{command} is not built yet" after their arguments are read.
#include <span>
#include <string_view>

#include "app/commands.hpp"

namespace lode::cmd {

struct Wiring {
  std::string_view name;
  SyncFn sync_fn = nullptr;
  AsyncFn async_fn = nullptr;
};

std::span<const Wiring> wiring();

}  // namespace lode::cmd
