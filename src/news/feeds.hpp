#pragma once
// The fixed list of 44 news feeds and the news-search feed URLs.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lode::news {

struct FeedDef {
  std::string url;
  std::string_view name;      // display label, the `source` of its events
  std::string_view category;  // geopolitics monetary macro markets energy supply metals crypto
};

// The 44 feeds in their fixed order, built afresh on every call.
std::vector<FeedDef> all_feeds();

// The news-search feed URL for `query`: base, "/rss/search?q=", the query percent-encoded
// byte by byte (a blank as %20), then "&hl=en-US&gl=US&ceid=US:en".
std::string gn(std::string_view query);

// The prefix every news-search feed URL starts with; a feed whose URL does not is a
// publisher's own (direct) feed.
std::string search_prefix();
bool is_direct(const FeedDef& feed);
// The names of the direct feeds of `feeds`.
std::unordered_set<std::string> direct_names(const std::vector<FeedDef>& feeds);

// Where the feeds are fetched from. By default the real hosts; a test (or lodestone-cli's
// --news-url) points the endpoint "news" at a fake, which then serves the news search at
// FAKE/rss/search and each direct feed https://HOST/PATH at FAKE/feeds/HOST/PATH.
inline constexpr const char* kEndpointName = "news";

}  // namespace lode::news
