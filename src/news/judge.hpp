#pragma once
// Judging a sweep's fresh headlines: by the model in chunks of twelve, by keywords where
// the model cannot answer, so a sweep always has a result.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "news/events.hpp"
#include "news/fetch.hpp"

namespace lode::news {

// Whether the latest model judgement gave a readable verdict array; true at start. Only
// its changes are logged, so a model that stays down warns once across sweeps.
extern std::atomic<bool> RELEVANCE_LLM_OK;

// Appends to `tags` each element of `more` it does not hold yet (case-sensitive).
void merge_tags(std::vector<std::string>& tags, const std::vector<std::string>& more);

// The first tag that is neither prefixed ("geo:ru") nor a theme; else the first tag;
// none for no tags.
std::optional<std::string> pick_instrument(const std::vector<std::string>& tags);

// The kept events of `fresh`, in its order, with instrument (and, where the model judged
// them, merged tags and reason) filled. Never fails.
rt::awaitable<std::vector<MarketEvent>> judge_fresh(FeedClient client, std::vector<MarketEvent> fresh);

}  // namespace lode::news
