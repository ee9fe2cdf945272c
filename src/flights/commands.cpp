#include "flights/commands.hpp"

#include "flights/flights.hpp"

namespace lode::flights {

namespace {

// No arguments; answers the list of aircraft for the map.
rt::awaitable<Result<Json>> cmd_load_flights(cmd::Ctx, cmd::NoArgs) {
  auto op = load_flights();
  auto list = co_await std::move(op);
  if (!list) co_return list.error();
  co_return to_json(*list);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_load_flights>("load_flights"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::flights
