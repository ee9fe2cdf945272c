#include "llm/commands.hpp"

#include "llm/llm.hpp"

namespace lode::llm {

namespace {

// Whether the model server answers with at least one model; never an error.
rt::awaitable<Result<Json>> cmd_probe_llm(cmd::Ctx, cmd::NoArgs) {
  bool ok = co_await probe();
  co_return Json(ok);
}

rt::awaitable<Result<Json>> cmd_list_models(cmd::Ctx, cmd::NoArgs) {
  auto ids = co_await list_models();
  Json out = Json::array();
  for (auto& id : ids) out.push_back(std::move(id));
  co_return out;
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<cmd::kNoArgs, &cmd_probe_llm>("probe_llm"),
    cmd::async_row<cmd::kNoArgs, &cmd_list_models>("list_models"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::llm
