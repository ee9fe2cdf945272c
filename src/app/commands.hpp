#pragma once
// The command list: every command of the program, looked up by name. The one entry
// through which every window reaches the backend.
#include <span>
#include <string_view>

#include "cmd/commands.hpp"
#include "platform/shell.hpp"  // the Ctx a shell hands over carries it

namespace lode::cmd {

const Entry* find(std::string_view name) noexcept;
std::span<const Entry> all();

// Handles one request. Returns false, leaving the responder uncalled, for an unknown name.
bool handle(Ctx ctx, Request req, Responder respond);

}  // namespace lode::cmd
