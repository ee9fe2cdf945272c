#pragma once
// An Ollama server behind the chat-completions URL: whether it answers, and pulling a
// model into it. The model key never goes here.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace lode::models {

// Scheme, "://" and authority of the chat-completions URL; "http://localhost:11434" for
// a text without "://".
std::string ollama_base_of(std::string_view chat_url);
std::string ollama_base();

// GET {base}/api/tags answers 2xx; false on anything else.
rt::awaitable<bool> ollama_available();
// POST {base}/api/pull {model, stream:false}; waits for the whole download.
rt::awaitable<Status> ollama_pull(std::string model);
// The pull answer body: "Ollama pull failed: {}" for an `error` text.
Status read_pull_answer(std::string_view body);

}  // namespace lode::models
