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

struct ModelFit {
  std::string model;
};
constexpr auto kModelFit = cmd::fields(cmd::field("model", &ModelFit::model));

struct SearchModels {
  std::string query;
};
constexpr auto kSearchModels = cmd::fields(cmd::field("query", &SearchModels::query));

struct PullModel {
  std::string model;
};
constexpr auto kPullModel = cmd::fields(cmd::field("model", &PullModel::model));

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
    cmd::later_row<kModelFit>("model_fit", cmd::Runs::Sync),
    cmd::later_row<cmd::kNoArgs>("list_models", cmd::Runs::Async),
    cmd::later_row<kSearchModels>("search_models", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("ollama_available", cmd::Runs::Async),
    cmd::later_row<kPullModel>("pull_model", cmd::Runs::Async),
    cmd::later_row<kRunBundledModel>("run_bundled_model", cmd::Runs::Async),
    cmd::later_row<cmd::kNoArgs>("recommended_models", cmd::Runs::Async),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::localmodel
