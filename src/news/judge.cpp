/*
 * Decides which fresh headlines are kept and which instrument each one gets. judge_fresh cuts the
 * list into chunks and awaits the model for one chunk at a time; a chunk goes through verdict_path
 * when the verdicts match it one to one, and through keyword_path otherwise. Both paths move the
 * kept events into the same output list, in input order. A failed chunk does not stop the next one
 * from asking the model again.
 */
#include "news/judge.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "news/extract.hpp"
#include "news/keyword.hpp"
#include "news/relevance.hpp"

namespace lode::news {

std::atomic<bool> RELEVANCE_LLM_OK{true};

namespace {

bool is_theme(std::string_view s) {
  return std::find(THEME_VOCABULARY.begin(), THEME_VOCABULARY.end(), s) != THEME_VOCABULARY.end();
}

// An event the extractor tagged is kept without a look at its title. An untagged one must pass
// keyword_relevant and is then kept without an instrument, as there is no tag to pick.
void keyword_path(std::vector<MarketEvent>& chunk, std::vector<MarketEvent>& out) {
  for (auto& e : chunk) {
    if (e.tags.empty() && !keyword_relevant(e.title)) continue;
    e.instrument = pick_instrument(e.tags);
    out.push_back(std::move(e));
  }
}

// With n verdicts, each index below n and none repeated, every position from 0 to n-1 is covered.
// For n = 3 the indices 2, 0, 1 pass; 1, 2, 3 fail at 3, and 0, 0, 2 at the second 0.
bool aligned(const std::vector<Verdict>& verdicts, std::size_t n) {
  if (verdicts.size() != n) return false;
  std::vector<bool> seen(n, false);
  for (const auto& v : verdicts) {
    // The range test must come first, as it guards the access to `seen`.
    if (v.i >= n || seen[v.i]) return false;
    seen[v.i] = true;
  }
  return true;
}

// Call only after aligned() held, or by_i.at throws. It walks positions in the chunk, so the
// output keeps the headlines' order even when the model answered in another.
void verdict_path(std::vector<MarketEvent>& chunk, const std::vector<Verdict>& verdicts,
                  std::vector<MarketEvent>& out) {
  std::map<std::uint64_t, const Verdict*> by_i;
  for (const auto& v : verdicts) by_i[v.i] = &v;
  std::vector<std::string> rejected;
  std::size_t relevant = 0, untagged = 0;
  for (std::size_t p = 0; p < chunk.size(); ++p) {
    const Verdict& v = *by_i.at(p);
    if (!v.relevant) continue;
    MarketEvent e = std::move(chunk[p]);
    TagSplit split = v.parse_tags();
    ++relevant;
    // Counts the model's tags alone, before the merge; the event may still carry tags from the
    // extractor.
    if (split.accepted.empty()) ++untagged;
    for (auto& r : split.rejected)
      if (std::find(rejected.begin(), rejected.end(), r) == rejected.end()) rejected.push_back(std::move(r));
    // The extractor's tags stay in front, so its first plain ticker wins over the model's: CL
    // merged with NVDA gives the instrument CL.
    merge_tags(e.tags, split.accepted);
    e.instrument = pick_instrument(e.tags);
    e.reason = v.reason;
    out.push_back(std::move(e));
  }
  if (!rejected.empty())
    log::warn(kLogTarget, "relevance: rejected {} tag(s) outside the vocabulary: {}", rejected.size(),
              fmt::join(rejected, ", "));
  // Without the first test, a chunk with nothing relevant would warn too, since 0 equals 0.
  if (relevant > 0 && untagged == relevant)
    log::warn(kLogTarget,
              "relevance: {} headlines judged relevant but NONE carried tags — the model is ignoring the "
              "tickers/themes schema; chart pins will fall back to categories. Try a larger model.",
              relevant);
}

}  // namespace

void merge_tags(std::vector<std::string>& tags, const std::vector<std::string>& more) {
  for (const auto& t : more)
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
}

std::optional<std::string> pick_instrument(const std::vector<std::string>& tags) {
  if (tags.empty()) return std::nullopt;
  for (const auto& t : tags)
    if (t.find(':') == std::string::npos && !is_theme(text::lower(t))) return t;
  return tags.front();
}

rt::awaitable<std::vector<MarketEvent>> judge_fresh(FeedClient client, std::vector<MarketEvent> fresh) {
  std::vector<MarketEvent> out;
  for (std::size_t start = 0; start < fresh.size(); start += kJudgeChunk) {
    const std::size_t end = std::min(fresh.size(), start + kJudgeChunk);
    std::vector<MarketEvent> chunk(std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(start)),
                                   std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(end)));
    std::vector<std::string> titles;
    titles.reserve(chunk.size());
    for (const auto& e : chunk) titles.push_back(e.title);
    auto judging = judge(client, std::move(titles));
    auto verdicts = co_await std::move(judging);
    if (!verdicts) {
      // exchange returns the old value, so only the call that flips the flag logs, even if sweeps
      // overlap.
      if (RELEVANCE_LLM_OK.exchange(false))
        log::warn(kLogTarget, "relevance: LLM unavailable ({}); keyword fallback until AI is back on",
                  verdicts.message());
      keyword_path(chunk, out);
      continue;
    }
    // Set before the alignment test: a readable reply with wrong indices still counts as the model
    // being back.
    if (!RELEVANCE_LLM_OK.exchange(true))
      log::info(kLogTarget, "relevance: local AI back on; scoring with the model again");
    if (!aligned(*verdicts, chunk.size())) {
      log::warn(kLogTarget,
                "relevance: {} verdicts for {} headlines with misaligned indices; keeping the extractor's tags for "
                "this batch. Try a smaller chunk or a bigger model.",
                verdicts->size(), chunk.size());
      keyword_path(chunk, out);
      continue;
    }
    verdict_path(chunk, *verdicts, out);
  }
  co_return out;
}

}  // namespace lode::news
