#pragma once
// The AI desk's rows of the command table: run_analysis, agent_chat.
#include "cmd/row.hpp"

namespace lode::agents {
cmd::Rows commands();
}  // namespace lode::agents
