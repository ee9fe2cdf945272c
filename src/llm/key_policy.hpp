#pragma once
// Whether the configured model key may travel to an address: only to this machine or to
// the API host of a hosted model provider we know.
#include <array>
#include <string_view>

namespace lode::llm {

// The API hosts of the hosted providers, in a fixed order: OpenAI, OpenRouter, Groq,
// Google's Generative Language API, Anthropic, Mistral, DeepSeek, Together, Perplexity,
// xAI, Cohere, Fireworks.
inline constexpr std::array<std::string_view, 12> kKeyHosts = {
    "api.openai.com",    "openrouter.ai",  "api.groq.com",     "generativelanguage.googleapis.com",
    "api.anthropic.com", "api.mistral.ai", "api.deepseek.com", "api.together.xyz",
    "api.perplexity.ai", "api.x.ai",       "api.cohere.com",   "api.fireworks.ai"};

// True for a loopback host (localhost, 127.0.0.1, [::1]) and for a host equal to one
// entry of kKeyHosts or ending in "." and an entry; false for anything else, a text
// that is no URL or a URL without a host. Port and path play no part.
bool host_allows_key(std::string_view url);

}  // namespace lode::llm
