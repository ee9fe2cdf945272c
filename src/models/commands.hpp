#pragma once
// The model hub's and Ollama's rows of the command table: search_models,
// recommended_models, ollama_available, pull_model.
#include "cmd/row.hpp"

namespace lode::models {
cmd::Rows commands();
}  // namespace lode::models
