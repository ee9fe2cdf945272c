#pragma once
// The AI desk: the eight-role analysis of one instrument and the desk chat, with its
// optional local agent service.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "llm/llm.hpp"

namespace lode::agents {

using Json = nlohmann::ordered_json;

struct AgentTake {
  std::string role;
  std::string text;
};

struct Analysis {
  std::string contract;
  std::vector<AgentTake> analysts;
  std::string bull;
  std::string bear;
  std::string decision;
  std::string risk;
};
Json to_json(const Analysis& a);

// One kind of desk: the word that names the instrument and the four analyst prompts.
struct DeskProfile {
  std::string_view label;
  std::array<std::string_view, 4> prompts;  // fundamentals, sentiment, news, technical
};
// "fx", "crypto", "equity" exactly; anything else (or nothing) is the futures desk.
const DeskProfile& profile_for(const std::optional<std::string>& kind);

inline constexpr std::array<std::string_view, 4> kAnalystRoles = {"Fundamentals Analyst", "Sentiment Analyst",
                                                                  "News / Macro Analyst", "Technical Analyst"};
extern const std::string_view kBullPrompt;
extern const std::string_view kBearPrompt;
extern const std::string_view kTraderPrompt;
extern const std::string_view kRiskPrompt;

// The user messages of each step.
std::string analyst_message(std::string_view label, std::string_view contract, std::string_view context);
std::string report_block(const std::vector<AgentTake>& takes);
std::string researcher_message(std::string_view label, std::string_view contract, std::string_view reports);
std::string trader_message(std::string_view label, std::string_view contract, std::string_view reports,
                           std::string_view bull, std::string_view bear);
std::string risk_message(std::string_view label, std::string_view contract, std::string_view decision);

// Eight chat completions one after another; the first failure ends it with its text.
rt::awaitable<Result<Analysis>> analyze(std::string contract, std::string context, std::optional<std::string> kind);

// The agent service: POST {base without trailing "/"}/chat {messages}; the reply text.
rt::awaitable<Result<std::string>> sidecar_chat(std::string base, std::vector<llm::ChatMessage> messages);

// The desk chat: the agent service named by LODESTONE_AGENT_URL when set, else (or when
// it fails, with a warning) the model directly. The reply is not trimmed.
rt::awaitable<Result<std::string>> desk_chat(std::vector<llm::ChatMessage> messages);

}  // namespace lode::agents
