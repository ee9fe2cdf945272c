/*
 * Pins the built-in feed list and the URLs made for it. A feed is either read directly from its
 * publisher or through a Google News search whose URL gn builds. all_feeds consults the endpoint
 * table when it is called, so an override has to be set before the list is built. No request is
 * sent here; the checks look at URLs, names and categories.
 */
#include "news/feeds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "net/endpoints.hpp"

namespace news = lode::news;

namespace {
// The endpoint table is shared by the whole process, so an override left behind would reach later
// tests. A destructor does the cleanup because a failing ASSERT returns early and would skip a
// plain call at the end.
struct NewsEndpointReset {
  ~NewsEndpointReset() { lode::net::endpoints().set(news::kEndpointName, ""); }
};
}  // namespace

// Letters, digits and - _ . ~ stay as they are, and other bytes become % and two upper-case hex
// digits. A blank is %20, never a plus, and a real plus is %2B. Encoding follows UTF-8 bytes, not
// characters: the euro sign is three bytes and gives %E2%82%AC.
TEST(Feeds, GnEncodesByteByByte) {
  struct Row {
    const char* query;
    const char* encoded;
  };
  const Row rows[] = {
      {"site:reuters.com world when:1d", "site%3Areuters.com%20world%20when%3A1d"},
      {"", ""},
      {"\"S&P 500 futures\" (a OR b)", "%22S%26P%20500%20futures%22%20%28a%20OR%20b%29"},
      {"caf\u00e9 \u20ac", "caf%C3%A9%20%E2%82%AC"},
      {"A-z_0.9~+", "A-z_0.9~%2B"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(news::gn(r.query),
              std::string("https://news.google.com/rss/search?q=") + r.encoded + "&hl=en-US&gl=US&ceid=US:en")
        << r.query;
}

TEST(Feeds, AllFeedsCountsNamesAndDirectSet) {
  auto feeds = news::all_feeds();
  // Stops here on a wrong count, since the checks below index as far as feeds[24].
  ASSERT_EQ(feeds.size(), 44u);
  // Sets drop duplicates, so a size of 44 for both shows that no name and no URL occurs twice.
  std::set<std::string> names, urls;
  std::map<std::string, int> per_category;
  for (const auto& f : feeds) {
    names.emplace(f.name);
    urls.insert(f.url);
    ++per_category[std::string(f.category)];
    EXPECT_TRUE(f.url.starts_with("https://")) << f.url;
  }
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(urls.size(), 44u);
  // The category counts add up to the same 44, so a feed added, removed or moved to another
  // category must be changed here too.
  const std::map<std::string, int> want_categories = {{"geopolitics", 17}, {"monetary", 3}, {"macro", 4},
                                                      {"markets", 6},      {"energy", 5},   {"supply", 3},
                                                      {"metals", 4},       {"crypto", 2}};
  EXPECT_EQ(per_category, want_categories);
  auto direct = news::direct_names(feeds);
  // These 24 names are the direct feeds; the other 20 of the 44 are not direct.
  const std::set<std::string> want_direct = {"BBC World",
                                             "Al Jazeera",
                                             "BBC Middle East",
                                             "Guardian World",
                                             "France 24",
                                             "DW News",
                                             "CNA (Asia)",
                                             "BBC Africa",
                                             "War on the Rocks",
                                             "CSIS",
                                             "Foreign Policy",
                                             "Atlantic Council",
                                             "CrisisWatch",
                                             "IAEA",
                                             "Federal Reserve",
                                             "SEC",
                                             "Pentagon",
                                             "CNBC",
                                             "Yahoo Finance",
                                             "Seeking Alpha",
                                             "gCaptain (maritime)",
                                             "mining.com",
                                             "CoinDesk",
                                             "Cointelegraph"};
  EXPECT_EQ(std::set<std::string>(direct.begin(), direct.end()), want_direct);
  // Positions are pinned as well as contents, so inserting a feed near the front shifts these
  // checks.
  EXPECT_EQ(feeds[0].name, "Reuters World");
  EXPECT_EQ(feeds[0].url, news::gn("site:reuters.com world when:1d"));
  EXPECT_EQ(feeds[24].url, "https://www.cnbc.com/id/100003114/device/rss/rss.html");
  EXPECT_FALSE(news::is_direct(feeds[18]));  // US Treasury
  EXPECT_TRUE(news::is_direct(feeds[19]));   // Pentagon
}

TEST(Feeds, OneOverridePointsEveryFeedAtAFake) {
  // Declared before the override is set, so it also cleans up if the next assertion fails.
  NewsEndpointReset reset;
  ASSERT_TRUE(lode::net::endpoints().set(news::kEndpointName, "http://127.0.0.1:9"));
  auto feeds = news::all_feeds();
  // The publisher's host becomes the first part of the path under /feeds/, so one server can tell
  // the publishers apart. The rest of the path and the query are kept, while searches go to
  // /rss/search on the same base.
  EXPECT_EQ(feeds[2].url, "http://127.0.0.1:9/feeds/feeds.bbci.co.uk/news/world/rss.xml");
  EXPECT_EQ(feeds[8].url, "http://127.0.0.1:9/feeds/www.channelnewsasia.com/api/v1/rss-outbound-feed?_format=xml");
  EXPECT_TRUE(feeds[0].url.starts_with("http://127.0.0.1:9/rss/search?q=site%3Areuters.com"));
  // Still 24 with the override in place: whether a feed is direct must not change when its URL
  // points at another host.
  EXPECT_EQ(news::direct_names(feeds).size(), 24u);
}
