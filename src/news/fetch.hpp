#pragma once
// Headline fetching: one feed of the list downloaded, read and mapped to events.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_repeats.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "news/events.hpp"
#include "news/feed_reader.hpp"
#include "news/feeds.hpp"

namespace lode::news {

// The browser-like agent the news feeds are asked with.
inline constexpr const char* kFeedUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) lodestone/0.2 (+https://lodestone.app)";
inline constexpr std::chrono::seconds kFeedTimeout{15};

// What a sweep shares between its feed requests: the caller sets the agent; each
// request gets its own time-out.
struct FeedClient {
  std::string user_agent = kFeedUserAgent;
};

// "{name}-{hex}": the feed's name and SipHash-1-3 (zero keys) of the title's bytes and
// one 0xFF byte, lower-case hexadecimal without leading zeros.
std::string fallback_id(std::string_view feed_name, std::string_view title);

// Whether `href` is an absolute http or https URL with a host.
bool is_web_url(std::string_view href);

// The events of a read feed, in entry order: entries without a title or with an empty
// one dropped; time from published, else updated, else 0; the first web link as url; a
// summary only when it holds more than white space; the fallback id for an entry
// without one.
std::vector<MarketEvent> to_events(const Feed& feed, const FeedDef& def);

// Downloads and reads one feed; the HTTP status is not examined (an error page fails
// as a document that is not a feed). Failures are the transport's or the reader's text.
rt::awaitable<Result<std::vector<MarketEvent>>> fetch_feed(FeedClient client, FeedDef feed);

// As fetch_feed, but never fails: a failure is logged as warn "feed {} failed: {}"
// (target app_lib::events) and gives no events. A malformed feed gives its whole items
// and the same one warning, naming what was dropped.
rt::awaitable<std::vector<MarketEvent>> fetch_one(FeedClient client, FeedDef feed);

// The sweep's sources that fail every round (offline, a dead feed): each failure is said
// once, with its count when it changes or ends.
log::Repeats& source_failures();

namespace testing {
// Replaces the 15 s request time-out (whole seconds, at least 1); zero restores it.
void set_feed_timeout(std::chrono::seconds t);
}  // namespace testing

}  // namespace lode::news
