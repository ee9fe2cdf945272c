#pragma once
// The connection commands' bodies: verify and store a login, list the gateway's systems,
// forget the login and stop every session.
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "rithmic/creds.hpp"

namespace lode::rithmic {

// Logs into the ticker plant with `c`, closes that socket and stores `c`. Running
// sessions keep the login they were opened with.
rt::awaitable<Status> connect(Creds c);
// The system names the gateway offers, in the order received.
rt::awaitable<Result<std::vector<std::string>>> system_names();
// Stops every session, drops the order channel, context and history socket, deletes the
// stored login. Never fails, never waits on the network.
void disconnect();
// Stops the ticker session only.
void stop_ticker();

}  // namespace lode::rithmic
