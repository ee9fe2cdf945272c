#pragma once
// The one client of a chat-completions model server. It keeps no state: every call reads
// the settings anew, so a changed URL, model or key takes effect with the next request.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace lode::llm {

using Json = nlohmann::ordered_json;

struct ChatMessage {
  std::string role;
  std::string content;
};

// Largest reply body read from a model server.
inline constexpr std::uint64_t kMaxReplyBytes = 4ull * 1024 * 1024;

// One system and one user message, temperature 0.4; the reply exactly as received.
rt::awaitable<Result<std::string>> chat(std::string system, std::string user);
// A whole conversation, temperature 0.5; the reply exactly as received.
rt::awaitable<Result<std::string>> complete(std::vector<ChatMessage> messages);
// The server's model ids; empty on any failure.
rt::awaitable<std::vector<std::string>> list_models();
// Whether the server lists at least one model; false on any failure.
rt::awaitable<bool> probe();

// The request with bearer authorisation carrying the configured key, when there is one
// and the configured URL may receive it (a known provider's host or this machine, and
// https unless it is this machine); unchanged otherwise. The key is a sensitive header.
net::Request with_key(net::Request req);

// The chat-completions body: members in name order, as the server receives it.
std::string request_body(const std::string& model, const std::vector<ChatMessage>& messages, double temperature);
// The reply text of a chat-completions answer body.
Result<std::string> read_reply(const std::string& body);
// Reads the conversation the interface sends (role and content strings, other keys ignored).
Result<std::vector<ChatMessage>> messages_from_json(const Json& v);
Json to_json(const std::vector<ChatMessage>& messages);
// The model list URL: each "/chat/completions" replaced by "/models".
std::string models_url(std::string url);

}  // namespace lode::llm
