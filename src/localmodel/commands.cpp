// The local-model runtime's rows of the command table. None is built yet: each reads and checks its
// arguments as it will when it is, then answers "{name} is not built yet".
#include "localmodel/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmd/row.hpp"

namespace lode::localmodel {

namespace {

using cmd::Json;

struct RunBundledModel {
  std::string model;
  std::string quant;
};
constexpr auto kRunBundledModel =
    cmd::fields(cmd::field("model", &RunBundledModel::model), cmd::field("quant", &RunBundledModel::quant));

constexpr cmd::Entry kRows[] = {
    cmd::later_row<cmd::kNoArgs>("runtime_status", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("runtime_log", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("stop_bundled_model", cmd::Runs::Sync),
    cmd::later_row<kRunBundledModel>("run_bundled_model", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::localmodel
