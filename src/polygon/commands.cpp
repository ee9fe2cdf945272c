#include "polygon/commands.hpp"

#include <string>

#include "polygon/polygon.hpp"

namespace lode::polygon {

namespace {

// The key probe's status text; never an error.
rt::awaitable<Result<Json>> cmd_probe_polygon(cmd::Ctx, cmd::NoArgs) {
  std::string text = co_await probe();
  co_return Json(std::move(text));
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_probe_polygon>("probe_polygon"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::polygon
