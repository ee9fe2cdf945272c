/*
 * Turns one feed definition into market events: the document is requested with a time-out and a
 * size cap, parsed by read_feed and mapped entry by entry in to_events. Both public coroutines
 * take this path and differ in how a failure leaves them: fetch_feed hands the error to its
 * caller, while fetch_one logs it and returns an empty list. The time-out override and the failure
 * log are process-wide state.
 */
#include "news/fetch.hpp"

#include <atomic>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/siphash.hpp"
#include "core/text.hpp"
#include "net/http.hpp"

namespace lode::news {

namespace {
std::atomic<long> g_timeout_override{0};

long timeout_secs() {
  const long t = g_timeout_override.load(std::memory_order_relaxed);
  return t > 0 ? t : static_cast<long>(kFeedTimeout.count());
}
}  // namespace

namespace testing {
void set_feed_timeout(std::chrono::seconds t) { g_timeout_override.store(static_cast<long>(t.count())); }
}  // namespace testing

std::string fallback_id(std::string_view feed_name, std::string_view title) {
  std::string bytes(title);
  // The id must come out the same on every run, because a sweep looks it up among the archived
  // ids. The byte 0xFF cannot occur in valid UTF-8, so it never matches title text.
  bytes.push_back('\xFF');
  return fmt::format("{}-{:x}", feed_name, siphash::hash13(0, 0, bytes));
}

bool is_web_url(std::string_view href) {
  auto u = boost::urls::parse_absolute_uri(href);
  if (!u) return false;
  const auto scheme = u->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
  return u->has_authority() && !u->encoded_host().empty();
}

std::vector<MarketEvent> to_events(const Feed& feed, const FeedDef& def) {
  std::vector<MarketEvent> out;
  out.reserve(feed.entries.size());
  for (const FeedEntry& entry : feed.entries) {
    if (!entry.title || entry.title->empty()) continue;
    MarketEvent e;
    // Presence decides, not value: a published time of 0 wins over a set updated time.
    e.time = entry.published ? *entry.published : entry.updated ? *entry.updated : 0;
    e.quality = "minute";
    e.title = *entry.title;
    e.category = std::string(def.category);
    e.source = std::string(def.name);
    for (const auto& l : entry.links)
      if (is_web_url(l)) {
        e.url = l;
        break;
      }
    if (entry.summary && !text::blank(*entry.summary)) e.summary = entry.summary;
    e.id = entry.id.empty() ? fallback_id(def.name, *entry.title) : entry.id;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Downloads and reads one feed document.
rt::awaitable<Result<Feed>> download(FeedClient client, std::string url) {
  net::Request req = net::get(url);
  req.agent(client.user_agent).timeout_secs(timeout_secs()).body_cap(kMaxFeedBytes);
  // Bound to a local before the await (see core/runtime.hpp).
  auto fetching = net::fetch(std::move(req));
  auto resp = co_await std::move(fetching);
  if (!resp) co_return resp.error();
  co_return read_feed(resp->body);
}

}  // namespace

// `feed` is read again after the await, so it is taken by value and lives in the coroutine frame.
rt::awaitable<Result<std::vector<MarketEvent>>> fetch_feed(FeedClient client, FeedDef feed) {
  auto downloading = download(std::move(client), feed.url);
  auto parsed = co_await std::move(downloading);
  if (!parsed) co_return parsed.error();
  co_return to_events(*parsed, feed);
}

log::Repeats& source_failures() {
  // Held by reference and never destroyed, so a request still running at exit can use it.
  static auto& r = *new log::Repeats(log::Level::Warn, std::string(kLogTarget));
  return r;
}

rt::awaitable<std::vector<MarketEvent>> fetch_one(FeedClient client, FeedDef feed) {
  auto downloading = download(std::move(client), feed.url);
  auto parsed = co_await std::move(downloading);
  if (!parsed) {
    source_failures().fail(feed.name, fmt::format("feed {} failed: {}", feed.name, parsed.message()));
    co_return std::vector<MarketEvent>{};
  }
  // Reached for a damaged document too: the feed answered, so its run of failures ends before the
  // damage is logged.
  source_failures().ok(feed.name);
  // A broken document: its whole items go on, and the loss is said once.
  if (!parsed->damage.empty()) log::warn(kLogTarget, "feed {} failed: {}", feed.name, parsed->damage);
  co_return to_events(*parsed, feed);
}

}  // namespace lode::news
