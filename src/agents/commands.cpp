/*
 * Exposes the analysis and the desk chat as two asynchronous command rows. Each row ties a field
 * list, which maps named arguments onto a struct, to a handler that checks the AI switch, awaits
 * the work and turns the result into JSON.
 */
#include "agents/commands.hpp"

#include <optional>
#include <string>

#include "agents/agents.hpp"
#include "config/config.hpp"

namespace lode::agents {

namespace {

constexpr const char* kAiOff = "Local AI is off";

struct RunAnalysis {
  std::string contract;
  std::string context;
  std::optional<std::string> kind;
};
constexpr auto kRunAnalysis =
    cmd::fields(cmd::field("contract", &RunAnalysis::contract), cmd::field("context", &RunAnalysis::context),
                cmd::opt("kind", &RunAnalysis::kind));

struct AgentChat {
  Json messages;
};
constexpr auto kAgentChat = cmd::fields(cmd::field("messages", &AgentChat::messages, cmd::Type::ChatMessages));

rt::awaitable<Result<Json>> cmd_run_analysis(cmd::Ctx, RunAnalysis a) {
  // Checked on each call and before any work starts, so switching AI off takes effect at the next
  // command without a model request.
  if (!config::ai_enabled()) co_return err(kAiOff);
  auto op = analyze(std::move(a.contract), std::move(a.context), std::move(a.kind));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return to_json(*r);
}

rt::awaitable<Result<Json>> cmd_agent_chat(cmd::Ctx, AgentChat a) {
  if (!config::ai_enabled()) co_return err(kAiOff);
  // The argument arrives as raw JSON, so a malformed message list is refused here, before anything
  // is sent.
  auto msgs = llm::messages_from_json(a.messages);
  if (!msgs) co_return msgs.error();
  auto op = desk_chat(std::move(*msgs));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  co_return Json(std::move(*r));
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kRunAnalysis, &cmd_run_analysis>("run_analysis"),
    cmd::async_row<kAgentChat, &cmd_agent_chat>("agent_chat"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::agents
