// The local-model runtime's rows of the command table.
#include "localmodel/commands.hpp"

#include <string>

#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "localmodel/serve.hpp"

namespace lode::localmodel {

namespace {

using cmd::Json;

struct RunBundledModel {
  std::string model;
  std::string quant;
};
constexpr auto kRunBundledModel =
    cmd::fields(cmd::field("model", &RunBundledModel::model), cmd::field("quant", &RunBundledModel::quant));

Result<Json> cmd_runtime_status(cmd::Ctx&, cmd::NoArgs&) { return Json(runtime_status()); }

// The last 40 lines of the server log, or null.
Result<Json> cmd_runtime_log(cmd::Ctx&, cmd::NoArgs&) {
  auto tail = server_log_tail(40);
  return tail ? Json(*tail) : Json(nullptr);
}

// Whether "Run" on the built-in server can work in this build: a server build installed, or
// one this build may install (its digest pinned).
Result<Json> cmd_bundled_model_available(cmd::Ctx&, cmd::NoArgs&) {
  return Json(installed_variant(Variant::Cpu).has_value() || can_install(Variant::Cpu));
}

Result<Json> cmd_stop_bundled_model(cmd::Ctx&, cmd::NoArgs&) {
  stop();
  return Json(nullptr);
}

// The chat-completions URL of the started server.
rt::awaitable<Result<Json>> cmd_run_bundled_model(cmd::Ctx, RunBundledModel a) {
  auto op = run_bundled_model(std::move(a.model), std::move(a.quant));
  auto url = co_await std::move(op);
  if (!url) co_return url.error();
  co_return Json(*url);
}

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<cmd::kNoArgs, &cmd_runtime_status>("runtime_status"),
    cmd::sync_row<cmd::kNoArgs, &cmd_runtime_log>("runtime_log"),
    cmd::sync_row<cmd::kNoArgs, &cmd_stop_bundled_model>("stop_bundled_model"),
    cmd::sync_row<cmd::kNoArgs, &cmd_bundled_model_available>("bundled_model_available"),
    cmd::async_row<kRunBundledModel, &cmd_run_bundled_model>("run_bundled_model"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::localmodel
