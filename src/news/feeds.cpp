/*
 * Turns a fixed table of news sources into fetchable URLs, each either a publisher's own address
 * or a Google News search. Every URL is built from the endpoint's current setting: an empty one
 * means the real hosts, anything else is a base that stands in for all of them. Whether a feed is
 * direct is not stored but read back from its URL by comparing it with the search prefix. A list
 * must therefore be classified under the same endpoint setting it was built with.
 */
#include "news/feeds.hpp"

#include <array>

#include "net/endpoints.hpp"

namespace lode::news {

namespace {

// The one address table of the news feeds. "" as the default: the real hosts below.
const net::Endpoint kNews{kEndpointName, ""};

// No trailing slash, because the paths added to it begin with one.
constexpr std::string_view kSearchBase = "https://news.google.com";
// Appended as it stands after the encoded query, so its "&" signs remain parameter separators. It
// fixes the search to the US English edition.
constexpr std::string_view kSearchParams = "&hl=en-US&gl=US&ceid=US:en";

// Publishers' web domains named by "site:" in the restricted queries.
constexpr std::string_view kReuters = "reuters.com";
constexpr std::string_view kAp = "apnews.com";
constexpr std::string_view kTreasury = "home.treasury.gov";
constexpr std::string_view kEia = "eia.gov";
constexpr std::string_view kBloomberg = "bloomberg.com";

// The mining-news publisher, whose name is its web domain.
constexpr std::string_view kMiningName = "mining.com";

// The host decides how a row is read. With a host, path_or_query is a path that starts with "/"
// and is already in URL form, since it is appended unencoded, and site plays no part. Without one,
// it is plain search text that gn encodes, narrowed to one publisher when site is set.
struct Row {
  std::string_view name;
  std::string_view category;
  std::string_view host;  // empty for a news-search feed
  std::string_view path_or_query;
  std::string_view site;  // "site:" domain of a restricted news-search query
};

// The size must be changed together with the rows. One row too many does not compile, but one too
// few leaves a blank last row, which all_feeds would turn into a nameless search with an empty
// query. In the search texts "when:1d" limits results to the last day. Row order is the order
// all_feeds returns.
constexpr std::array<Row, 44> kFeeds = {{
    {"Reuters World", "geopolitics", "", "world when:1d", kReuters},
    {"AP News", "geopolitics", "", "when:1d", kAp},
    {"BBC World", "geopolitics", "feeds.bbci.co.uk", "/news/world/rss.xml", ""},
    {"Al Jazeera", "geopolitics", "www.aljazeera.com", "/xml/rss/all.xml", ""},
    {"BBC Middle East", "geopolitics", "feeds.bbci.co.uk", "/news/world/middle_east/rss.xml", ""},
    {"Guardian World", "geopolitics", "www.theguardian.com", "/world/rss", ""},
    {"France 24", "geopolitics", "www.france24.com", "/en/rss", ""},
    {"DW News", "geopolitics", "rss.dw.com", "/xml/rss-en-all", ""},
    {"CNA (Asia)", "geopolitics", "www.channelnewsasia.com", "/api/v1/rss-outbound-feed?_format=xml", ""},
    {"BBC Africa", "geopolitics", "feeds.bbci.co.uk", "/news/world/africa/rss.xml", ""},
    {"War on the Rocks", "geopolitics", "warontherocks.com", "/feed/", ""},
    {"CSIS", "geopolitics", "www.csis.org", "/rss.xml", ""},
    {"Foreign Policy", "geopolitics", "foreignpolicy.com", "/feed/", ""},
    {"Atlantic Council", "geopolitics", "www.atlanticcouncil.org", "/feed/", ""},
    {"CrisisWatch", "geopolitics", "www.crisisgroup.org", "/rss", ""},
    {"IAEA", "geopolitics", "www.iaea.org", "/feeds/topnews", ""},
    {"Federal Reserve", "monetary", "www.federalreserve.gov", "/feeds/press_all.xml", ""},
    {"SEC", "monetary", "www.sec.gov", "/news/pressreleases.rss", ""},
    {"US Treasury", "monetary", "", "when:1d", kTreasury},
    {"Pentagon", "geopolitics", "www.defense.gov", "/DesktopModules/ArticleCS/RSS.ashx?ContentType=1&Site=945", ""},
    {"Economic Data", "macro", "",
     "(CPI OR inflation OR GDP OR \"nonfarm payrolls\" OR \"jobs report\" OR \"economic data\") when:2d", ""},
    {"Rates / Bonds", "macro", "",
     "(\"treasury yield\" OR \"10-year yield\" OR \"bond market\" OR \"rate cut\" OR \"rate hike\" OR FOMC) when:2d",
     ""},
    {"Forex / USD", "macro", "", "(\"US dollar\" OR DXY OR forex OR \"exchange rate\" OR yen OR euro OR yuan) when:2d",
     ""},
    {"Bank Research", "macro", "",
     "(\"Goldman Sachs\" OR JPMorgan OR \"Morgan Stanley\") (forecast OR outlook OR recession) when:3d", ""},
    {"CNBC", "markets", "www.cnbc.com", "/id/100003114/device/rss/rss.html", ""},
    {"Yahoo Finance", "markets", "finance.yahoo.com", "/news/rssindex", ""},
    {"Seeking Alpha", "markets", "seekingalpha.com", "/market_currents.xml", ""},
    {"Reuters Business", "markets", "", "business markets when:1d", kReuters},
    {"Index Futures", "markets", "",
     "(\"S&P 500 futures\" OR \"Nasdaq futures\" OR \"Dow futures\" OR \"stock futures\") when:1d", ""},
    {"Risk / Volatility", "markets", "",
     "(VIX OR \"market volatility\" OR \"risk off\" OR \"market selloff\" OR \"flight to safety\") when:2d", ""},
    {"Crude / OPEC", "energy", "",
     "(OPEC OR \"oil price\" OR \"crude oil\" OR WTI OR \"Brent crude\" OR \"oil production\") when:1d", ""},
    {"Reuters Energy", "energy", "", "(oil OR gas OR energy) when:1d", kReuters},
    {"Natural Gas", "energy", "", "(\"natural gas\" OR LNG OR \"Henry Hub\") when:1d", ""},
    {"EIA / Inventories", "energy", "", "(oil OR petroleum OR inventories) when:14d", kEia},
    {"Nuclear / Uranium", "energy", "", "(\"nuclear power\" OR \"nuclear reactor\" OR uranium) when:3d", ""},
    {"Oil Supply Risk", "supply", "",
     "(\"oil supply\" OR \"oil tanker\" OR \"shipping disruption\" OR chokepoint OR refinery OR pipeline) when:2d", ""},
    {"Sanctions", "supply", "",
     "(sanctions OR embargo OR \"export ban\") (oil OR Russia OR Iran OR energy OR metals) when:2d", ""},
    {"gCaptain (maritime)", "supply", "gcaptain.com", "/feed/", ""},
    {kMiningName, "metals", "www.mining.com", "/feed/", ""},
    {"Gold & Silver", "metals", "", "(\"gold price\" OR \"silver price\" OR \"precious metals\" OR bullion) when:2d",
     ""},
    {"Base Metals", "metals", "",
     "(LME OR \"copper price\" OR \"copper futures\" OR \"aluminum price\" OR \"zinc price\" OR \"nickel price\" OR "
     "\"base metals\") when:2d",
     ""},
    {"Bloomberg Commodities", "metals", "", "(commodities OR metals OR mining) when:1d", kBloomberg},
    {"CoinDesk", "crypto", "www.coindesk.com", "/arc/outboundfeeds/rss/", ""},
    {"Cointelegraph", "crypto", "cointelegraph.com", "/rss", ""},
}};

// The endpoint is asked on each call, so a change of setting shows in the next URL built.
std::string search_base() {
  std::string fake = kNews.url();
  return fake.empty() ? std::string(kSearchBase) : fake;
}

std::string direct_url(std::string_view host, std::string_view path) {
  std::string fake = kNews.url();
  if (fake.empty()) return "https://" + std::string(host) + std::string(path);
  return fake + "/feeds/" + std::string(host) + std::string(path);
}

// Letters, digits and "-._~" stay, the unreserved set of RFC 3986, and other bytes become "%" and
// two hex digits. A character of several UTF-8 bytes gives one such group for each byte. The
// reservation covers the worst case of three characters for a byte.
std::string encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The byte must be unsigned: as a negative char, a value from 0x80 up would shift to a negative
  // index into the hex table.
  for (unsigned char c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: ":" is 0x3A, so the indexes are 3 and 10 and the result is "%3A".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// Only the query is encoded. An "&" inside it becomes "%26" and so cannot begin a parameter of its
// own.
std::string gn(std::string_view query) {
  std::string url = search_base();
  url += "/rss/search?q=";
  url += encode(query);
  url += kSearchParams;
  return url;
}

// Stops before the "?" so that it matches whatever the query is. The path must stay the same as
// the one gn writes, or search feeds would be taken for direct ones.
std::string search_prefix() { return search_base() + "/rss/search"; }

// The names and categories handed out are views of string literals in the table, so they stay
// valid for the whole run. Only the URL is owned by each FeedDef.
std::vector<FeedDef> all_feeds() {
  std::vector<FeedDef> out;
  out.reserve(kFeeds.size());
  for (const Row& r : kFeeds) {
    std::string url;
    if (!r.host.empty()) {
      url = direct_url(r.host, r.path_or_query);
    } else if (!r.site.empty()) {
      // The restriction is part of the query and is encoded with it: "site:reuters.com world
      // when:1d" is sent as "site%3Areuters.com%20world%20when%3A1d".
      url = gn("site:" + std::string(r.site) + " " + std::string(r.path_or_query));
    } else {
      url = gn(r.path_or_query);
    }
    out.push_back(FeedDef{std::move(url), r.name, r.category});
  }
  return out;
}

// The prefix is worked out at the time of the call. If the endpoint changed after the list was
// built, a search feed's URL would no longer match and the feed would be reported as direct.
bool is_direct(const FeedDef& feed) { return !std::string_view(feed.url).starts_with(search_prefix()); }

// Applies the same test as is_direct but builds the prefix once for the whole list. The names are
// copied into strings, so the set does not depend on the list afterwards, and feeds that share a
// name give one element.
std::unordered_set<std::string> direct_names(const std::vector<FeedDef>& feeds) {
  const std::string prefix = search_prefix();
  std::unordered_set<std::string> out;
  for (const auto& f : feeds)
    if (!std::string_view(f.url).starts_with(prefix)) out.emplace(f.name);
  return out;
}

}  // namespace lode::news
