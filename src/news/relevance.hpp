#pragma once
// The relevance request: twelve headlines to the configured chat-completions model, its
// answer read strictly into one verdict per headline, and the tag vocabulary the
// verdicts are held to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "news/fetch.hpp"

namespace lode::news {

inline constexpr std::size_t kJudgeChunk = 12;
inline constexpr double kJudgeTemperature = 0.1;
inline constexpr std::chrono::seconds kJudgeTimeout{120};
inline constexpr std::size_t kMaxVerdictTags = 7;
// The largest model reply read; a bigger one fails like any unreadable reply.
inline constexpr std::uint64_t kMaxReplyBytes = 4ull << 20;

struct TagSplit {
  std::vector<std::string> accepted;  // vocabulary themes and upper-case tickers, at most 7
  std::vector<std::string> rejected;  // candidates outside the vocabulary, as written (trimmed)
};

// The model's answer for one headline.
struct Verdict {
  std::uint64_t i = 0;
  bool relevant = false;
  std::vector<std::string> tickers;
  std::vector<std::string> themes;
  std::vector<std::string> tags;
  std::optional<std::string> instrument;
  std::optional<std::string> reason;

  // The candidates (tickers, themes, tags, instrument) held to the vocabulary.
  TagSplit parse_tags() const;
  bool operator==(const Verdict&) const = default;
};

// The fixed instructions of every relevance request (1,404 characters).
const std::string& judge_system_text();

// The headlines as the model reads them: "0. title" lines joined by line feeds, each
// title's runs of white space made one blank and trimmed, so a line break inside a title
// cannot shift the numbering.
std::string judge_user_text(const std::vector<std::string>& headlines);

// From the first "[" through the last "]" when both exist in that order; else the text.
std::string_view extract_array(std::string_view text);

// The verdicts of a reply's cut text: one JSON array whose elements are verdict objects
// (or arrays of the fields in order), nothing but white space after it. Any departure
// fails the whole reply.
Result<std::vector<Verdict>> read_verdicts(std::string_view text);

// "fed", "fomc", "the fed", "federal reserve" -> fed-policy; "cpi", "ppi" -> inflation;
// "gdp", "nfp", "payrolls" -> macro. Lower-case words only.
std::optional<std::string_view> theme_alias(std::string_view word);

// Whether the key goes with a request to `url`: a key is set, the key policy accepts the
// host, and the URL is https or reaches this machine.
bool key_may_go(std::string_view url, bool have_key);

// One request to the model for at most twelve headlines. Fails with "local AI is off"
// (no request) when AI features are off, and with the HTTP client's or the JSON reader's
// text when the request or its reply fails. An empty list: no request, no verdicts.
rt::awaitable<Result<std::vector<Verdict>>> judge(FeedClient client, std::vector<std::string> headlines);

namespace testing {
// Replaces the 120 s request time-out (whole seconds, at least 1); zero restores it.
void set_judge_timeout(std::chrono::seconds t);
}  // namespace testing

}  // namespace lode::news
