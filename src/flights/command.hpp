#pragma once
// The `load_flights` command: no arguments, answers the list of aircraft for the map.
#include "cmd/commands.hpp"

namespace lode::flights {

rt::awaitable<Result<cmd::Json>> cmd_load_flights(cmd::Ctx ctx, cmd::Args args);

}  // namespace lode::flights
