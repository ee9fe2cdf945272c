/*
 * Talks to the configured model server in two ways: sending a conversation and fetching the model
 * list. chat and complete both pass through completion, which builds the body, lets with_key
 * decide on the key, sends, and hands the answer to read_reply. list_models and probe share
 * model_list instead. Failures of a conversation reach the caller as an error text, while those of
 * the list shrink to an empty result or false. The code here keeps no state between calls:
 * address, model and key are read from config for each request.
 */
#include "llm/llm.hpp"

#include <optional>

#include <fmt/format.h>

#include "config/config.hpp"
#include "llm/key_policy.hpp"
#include "net/http_control.hpp"

namespace lode::llm {

namespace {

constexpr double kChatTemperature = 0.4;
constexpr double kCompleteTemperature = 0.5;
constexpr long kChatTimeoutSecs = 120;
constexpr long kProbeTimeoutSecs = 3;
constexpr long kListTimeoutSecs = 4;

// Where the key may go: the provider list (or this machine), and never in the clear
// over the network.
bool key_may_go(std::string_view url) { return host_allows_key(url) && net::secure_or_loopback(url); }

Result<std::string> decode_failure(std::string what) { return err("error decoding response body: " + what); }

rt::awaitable<Result<std::string>> completion(std::vector<ChatMessage> messages, double temperature) {
  const std::string url = config::llm_url();
  net::Request req = net::post(url);
  req.text(request_body(config::llm_model(), messages, temperature), "application/json");
  req.timeout_secs(kChatTimeoutSecs).body_cap(kMaxReplyBytes);
  net::answers_when_done(req);
  // A redirect ends the call with the HTTP layer's refusal: the conversation is never sent
  // on, to another host or over plain http, and neither is the key.
  auto sending = net::fetch(with_key(std::move(req)));
  auto resp = co_await std::move(sending);
  if (!resp) co_return resp.error();
  // The error is built from the status alone; the body of a failed answer is dropped unread.
  if (!resp->success()) co_return err(net::status_error(resp->status));
  co_return read_reply(resp->body);
}

// The model list answer, or nothing for any failure.
rt::awaitable<std::optional<Json>> model_list(long timeout_secs) {
  net::Request req = net::get(models_url(config::llm_url()));
  req.timeout_secs(timeout_secs).body_cap(kMaxReplyBytes);
  auto sending = net::fetch(with_key(std::move(req)));
  auto resp = co_await std::move(sending);
  if (!resp || !resp->success()) co_return std::nullopt;
  auto doc = resp->json();
  if (!doc || !doc->is_object()) co_return std::nullopt;
  auto it = doc->find("data");
  if (it == doc->end() || !it->is_array()) co_return std::nullopt;
  // Only the array leaves; the rest of the answer ends with this coroutine.
  co_return std::move(*it);
}

}  // namespace

// One message gives
// {"messages":[{"content":"hi","role":"user"}],"model":"m","stream":false,"temperature":0.4}.
std::string request_body(const std::string& model, const std::vector<ChatMessage>& messages, double temperature) {
  // Written by hand in member-name order: messages, model, stream, temperature; content
  // before role inside a message.
  Json msgs = Json::array();
  for (const auto& m : messages) msgs.push_back(Json{{"content", m.content}, {"role", m.role}});
  Json body = Json::object();
  body["messages"] = std::move(msgs);
  body["model"] = model;
  // read_reply parses the body as one JSON document, so a reply streamed in pieces would fail
  // there as "not JSON".
  body["stream"] = false;
  body["temperature"] = temperature;
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw from dump.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Checks every choice but returns only the first, so a malformed second choice fails the whole
// reply. A null content, for instance, gives "error decoding response body: invalid type: null,
// expected a string".
Result<std::string> read_reply(const std::string& body) {
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return decode_failure("not JSON");
  if (!doc.is_object())
    return decode_failure(fmt::format("invalid type: {}, expected struct ChatResp", doc.type_name()));
  auto choices = doc.find("choices");
  if (choices == doc.end()) return decode_failure("missing field `choices`");
  if (!choices->is_array())
    return decode_failure(fmt::format("invalid type: {}, expected a sequence", choices->type_name()));
  for (const auto& c : *choices) {
    if (!c.is_object()) return decode_failure(fmt::format("invalid type: {}, expected struct Choice", c.type_name()));
    auto msg = c.find("message");
    if (msg == c.end()) return decode_failure("missing field `message`");
    if (!msg->is_object())
      return decode_failure(fmt::format("invalid type: {}, expected struct Message", msg->type_name()));
    auto content = msg->find("content");
    if (content == msg->end()) return decode_failure("missing field `content`");
    if (!content->is_string())
      return decode_failure(fmt::format("invalid type: {}, expected a string", content->type_name()));
  }
  // An empty list passes the loop untouched and must be caught before index 0 is read.
  if (choices->empty()) return err("empty LLM response");
  return (*choices)[0]["message"]["content"].get<std::string>();
}

// All or nothing: one bad entry rejects the whole list. An empty array gives an empty list, the
// role's text is not checked, and other members are dropped.
Result<std::vector<ChatMessage>> messages_from_json(const Json& v) {
  if (!v.is_array()) return err("messages must be a list");
  std::vector<ChatMessage> out;
  out.reserve(v.size());
  for (const auto& m : v) {
    if (!m.is_object()) return err("a message must be an object");
    auto role = m.find("role");
    auto content = m.find("content");
    if (role == m.end() || !role->is_string()) return err("a message needs a string role");
    if (content == m.end() || !content->is_string()) return err("a message needs a string content");
    out.push_back({role->get<std::string>(), content->get<std::string>()});
  }
  return out;
}

Json to_json(const std::vector<ChatMessage>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(Json{{"role", m.role}, {"content", m.content}});
  return out;
}

// "/v1/chat/completions" becomes "/v1/models": the match at 3 is replaced and the search resumes
// at 3 + 7 = 10, past the inserted text. An address without that path comes back unchanged.
std::string models_url(std::string url) {
  static constexpr std::string_view kFrom = "/chat/completions";
  static constexpr std::string_view kTo = "/models";
  for (std::size_t at = url.find(kFrom); at != std::string::npos; at = url.find(kFrom, at + kTo.size()))
    url.replace(at, kFrom.size(), kTo);
  return url;
}

// A withheld key is no error: the request simply goes out without it. Call this once the address
// is final, since a later change of req.url would escape the check.
net::Request with_key(net::Request req) {
  auto key = config::llm_key();
  if (!key) return req;
  // Decided on the address this very request goes to.
  if (!key_may_go(req.url)) return req;
  req.bearer(*key);
  return req;
}

rt::awaitable<Result<std::string>> chat(std::string system, std::string user) {
  std::vector<ChatMessage> msgs{{"system", std::move(system)}, {"user", std::move(user)}};
  auto op = completion(std::move(msgs), kChatTemperature);
  co_return co_await std::move(op);
}

// Sends the list as given, adding no system message and not refusing an empty one.
rt::awaitable<Result<std::string>> complete(std::vector<ChatMessage> messages) {
  auto op = completion(std::move(messages), kCompleteTemperature);
  co_return co_await std::move(op);
}

// Keeps the server's order and any duplicates, and skips entries without a string id. An empty
// result can mean a failure as well as no models.
rt::awaitable<std::vector<std::string>> list_models() {
  auto op = model_list(kListTimeoutSecs);
  auto data = co_await std::move(op);
  std::vector<std::string> ids;
  if (!data) co_return ids;
  for (const auto& m : *data)
    if (m.is_object())
      if (auto id = m.find("id"); id != m.end() && id->is_string()) ids.push_back(id->get<std::string>());
  co_return ids;
}

// Counts entries without looking inside them, so data of [{}] gives true here while list_models
// returns nothing.
rt::awaitable<bool> probe() {
  auto op = model_list(kProbeTimeoutSecs);
  auto data = co_await std::move(op);
  co_return data && !data->empty();
}

}  // namespace lode::llm
