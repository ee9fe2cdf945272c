/*
 * Finds the Ollama server from the configured chat URL and talks to two of its endpoints. The base
 * address is worked out anew for each request, so it follows the configuration. A pull passes two
 * checks: first the HTTP status, then the body, which can report an error even under a success
 * status.
 */
#include "models/ollama.hpp"

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "net/http.hpp"
#include "net/http_control.hpp"

namespace lode::models {

namespace {

constexpr long kTagsTimeoutSecs = 3;
constexpr long kPullTimeoutSecs = 1800;
constexpr std::uint64_t kMaxReplyBytes = 4ull * 1024 * 1024;

}  // namespace

std::string ollama_base_of(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "http://localhost:11434";
  std::string_view scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  if (std::size_t again = rest.find("://"); again != std::string_view::npos) rest = rest.substr(0, again);
  std::string_view authority = rest.substr(0, rest.find('/'));
  return std::string(scheme) + "://" + std::string(authority);
}

std::string ollama_base() { return ollama_base_of(config::llm_url()); }

rt::awaitable<bool> ollama_available() {
  net::Request req = net::get(ollama_base() + "/api/tags");
  req.timeout_secs(kTagsTimeoutSecs).body_cap(kMaxReplyBytes);
  auto resp = co_await net::fetch(std::move(req));
  co_return resp && resp->success();
}

// Only an object with a text `error` is a failure; other valid JSON, whatever its shape, counts as
// success, while a body that is not JSON is an error.
Status read_pull_answer(std::string_view body) {
  using Json = nlohmann::ordered_json;
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return err("error decoding response body: not JSON");
  if (doc.is_object())
    if (auto it = doc.find("error"); it != doc.end() && it->is_string())
      return err("Ollama pull failed: " + it->get<std::string>());
  return {};
}

rt::awaitable<Status> ollama_pull(std::string model) {
  nlohmann::ordered_json body = {{"model", std::move(model)}, {"stream", false}};
  net::Request req = net::post(ollama_base() + "/api/pull");
  // The server answers only once the download is done: no stall limit shorter than that.
  req.json(body).timeout_secs(kPullTimeoutSecs).body_cap(kMaxReplyBytes);
  net::answers_when_done(req);
  auto resp = co_await net::fetch(std::move(req));
  if (!resp) co_return resp.error();
  if (!resp->success()) co_return err(net::status_error(resp->status));
  co_return read_pull_answer(resp->body);
}

}  // namespace lode::models
