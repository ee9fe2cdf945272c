/*
 * Turns four commands into calls on the hub and Ollama code and their results into JSON. Arguments
 * arrive already unpacked into a small struct described by a cmd::fields constant, and each
 * handler is a coroutine that returns either a value or the error of the call it awaited. The
 * table at the end ties every name to its handler, and commands() gives that table out.
 */
#include "models/commands.hpp"

#include <string>

#include "models/hub.hpp"
#include "models/ollama.hpp"

namespace lode::models {

namespace {

struct SearchModels {
  std::string query;
};
constexpr auto kSearchModels = cmd::fields(cmd::field("query", &SearchModels::query));

struct PullModel {
  std::string model;
};
constexpr auto kPullModel = cmd::fields(cmd::field("model", &PullModel::model));

rt::awaitable<Result<Json>> cmd_search_models(cmd::Ctx, SearchModels a) {
  auto op = search_hf(std::move(a.query));
  auto r = co_await std::move(op);
  if (!r) co_return r.error();
  Json out = Json::array();
  for (const auto& m : *r) out.push_back(to_json(m));
  co_return out;
}

rt::awaitable<Result<Json>> cmd_recommended_models(cmd::Ctx, cmd::NoArgs) {
  Json out = co_await recommended_models();
  co_return out;
}

rt::awaitable<Result<Json>> cmd_ollama_available(cmd::Ctx, cmd::NoArgs) {
  bool ok = co_await ollama_available();
  co_return Json(ok);
}

// A finished pull has no data to return, so success is JSON null; a failure passes on the error
// from ollama_pull.
rt::awaitable<Result<Json>> cmd_pull_model(cmd::Ctx, PullModel a) {
  auto op = ollama_pull(std::move(a.model));
  Status s = co_await std::move(op);
  if (!s) co_return s.error();
  co_return Json(nullptr);
}

constexpr cmd::Entry kRows[] = {
    cmd::async_row<kSearchModels, &cmd_search_models>("search_models"),
    cmd::async_row<cmd::kNoArgs, &cmd_recommended_models>("recommended_models"),
    cmd::async_row<cmd::kNoArgs, &cmd_ollama_available>("ollama_available"),
    cmd::async_row<kPullModel, &cmd_pull_model>("pull_model"),
};

}  // namespace

cmd::Rows commands() { return kRows; }

}  // namespace lode::models
