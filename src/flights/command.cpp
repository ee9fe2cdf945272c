/*
 * Awaits the aircraft list and answers it as JSON, or passes the load's error on.
 */
#include "flights/command.hpp"

#include "flights/flights.hpp"

namespace lode::flights {

rt::awaitable<Result<cmd::Json>> cmd_load_flights(cmd::Ctx, cmd::Args) {
  auto op = load_flights();
  auto list = co_await std::move(op);
  if (!list) co_return list.error();
  co_return to_json(*list);
}

}  // namespace lode::flights
