#include "hwfit/commands.hpp"

#include <string>

#include "hwfit/hwfit.hpp"

namespace lode::hwfit {

namespace {

struct ModelFitArgs {
  std::string model;
};
constexpr auto kModelFit = cmd::fields(cmd::field("model", &ModelFitArgs::model));

// Synchronous: the probes it may start are bounded to 5 s each.
Result<cmd::Json> cmd_model_fit(cmd::Ctx&, ModelFitArgs& a) { return model_fit(a.model); }

constexpr cmd::Entry kRows[] = {
    cmd::sync_row<kModelFit, &cmd_model_fit>("model_fit"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::hwfit
