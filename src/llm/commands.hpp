#pragma once
// The model client's rows of the command table: probe_llm, list_models.
#include "cmd/row.hpp"

namespace lode::llm {
cmd::Rows commands();
}  // namespace lode::llm
