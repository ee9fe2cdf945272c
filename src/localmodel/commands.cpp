// The local-model runtime's rows of the command table. The model start is not built yet: it
// reads and checks its arguments as it will when it is, then answers "run_bundled_model is
// not built yet".
#include "localmodel/commands.hpp"

#include <string>

#include "localmodel/localmodel.hpp"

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

Result<Json> cmd_stop_bundled_model(cmd::Ctx&, cmd::NoArgs&) {
  stop();
  return Json(nullptr);
}

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<cmd::kNoArgs, &cmd_runtime_status>("runtime_status"),
    cmd::sync_row<cmd::kNoArgs, &cmd_runtime_log>("runtime_log"),
    cmd::sync_row<cmd::kNoArgs, &cmd_stop_bundled_model>("stop_bundled_model"),
    cmd::later_row<kRunBundledModel>("run_bundled_model", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::localmodel
