/*
 * Drives the feed reader against a local fake server, checking both the events it makes of a
 * document and how it reports trouble. The fixture points the news endpoint at the fake; its
 * helpers build a feed address there and run the coroutine to its end. fetch_one gives a plain
 * event list and leaves failures to the log, while fetch_feed hands its caller a result that holds
 * the error. The feed time-out and the memory of failures already reported outlive a test, so
 * set-up and tear-down reset them.
 */
#include "news/fetch.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <mutex>

#include "core/log.hpp"
#include "fakes/news_fake.hpp"
#include "fakes/run.hpp"
#include "log_lines.hpp"
#include "net/endpoints.hpp"
#include "testutil.hpp"

namespace news = lode::news;
using news::FeedDef;
using news::MarketEvent;

namespace {

class EventsFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    lode::net::endpoints().set(news::kEndpointName, fake.url());
    // A failure already warned about is not warned about again, so one left over from an earlier
    // test would silence the warning a later test waits for.
    news::source_failures().forget();
  }
  void TearDown() override {
    lode::net::endpoints().set(news::kEndpointName, "");
    // Zero brings back the usual time-out. Done here, it also happens when a failed ASSERT leaves
    // a test early with the 1 s time-out still set.
    news::testing::set_feed_timeout(std::chrono::seconds(0));
  }
  // The path names the document the fake serves: wire.example/malformed.xml becomes the fake's own
  // address followed by /feeds/wire.example/malformed.xml.
  FeedDef feed(const std::string& host_path, std::string_view name = "CNBC", std::string_view category = "markets") {
    return FeedDef{fake.url() + "/feeds/" + host_path, name, category};
  }
  // An empty list can mean a failed feed as well as one without items, so tests of failures read
  // the log too.
  std::vector<MarketEvent> fetch(FeedDef f) { return fakes::run(news::fetch_one(news::FeedClient{}, std::move(f))); }

  fakes::NewsFake fake;
  testutil::TempDir dir;
};

std::vector<std::string> ids(const std::vector<MarketEvent>& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(EventsFallbackId, SipHashOfTheTitle) {
  // The literal pins the form: source name, dash, 16 hex digits. An id that varied between runs
  // would give the same headline a new identity each time.
  EXPECT_EQ(news::fallback_id("CNBC", "abc"), "CNBC-ef09e0f4895a251d");
  EXPECT_EQ(news::fallback_id("CNBC", "abc"), news::fallback_id("CNBC", "abc"));
  EXPECT_NE(news::fallback_id("CNBC", "abd"), news::fallback_id("CNBC", "abc"));
}

TEST(EventsFallbackId, WebUrlTable) {
  struct Row {
    const char* href;
    bool want;
  };
  // The scheme is matched without regard to case but must be exactly http or https, and a host
  // must follow. A leading blank is not trimmed away, so it disqualifies the address.
  const Row rows[] = {{"https://x.example/a", true},  {"http://x.example", true},    {"HTTPS://X.EXAMPLE/", true},
                      {"httpx://x.example/a", false}, {"mailto:a@b.example", false}, {"/relative/2", false},
                      {"http:///nohost", false},      {" https://x.example", false}, {"", false}};
  for (const auto& r : rows) EXPECT_EQ(news::is_web_url(r.href), r.want) << r.href;
}

TEST_F(EventsFetch, MapsEveryDialectToEvents) {
  auto wild = fetch(feed("wire.example/rss2_wild.xml", "CNBC", "markets"));
  // Empty title skipped; a blank title kept; the fallback id for the entry without one.
  ASSERT_EQ(ids(wild), (std::vector<std::string>{"wire-1", "wire-2", "wire-3",
                                                 news::fallback_id("CNBC", "No date, no id"), "wire-blank-title"}));
  EXPECT_EQ(wild[0].time, 1749565800);
  EXPECT_EQ(wild[0].quality, "minute");
  EXPECT_EQ(wild[0].source, "CNBC");
  EXPECT_EQ(wild[0].category, "markets");
  EXPECT_EQ(wild[0].url, "https://wire.example/a/1");
  EXPECT_EQ(wild[0].summary, "<p>Brent rose 3%.</p>");
  // A summary of nothing but blanks counts as absent, yet one with text keeps its outer blanks, as
  // wild[3] shows: blanks are tested for, not trimmed.
  EXPECT_EQ(wild[1].summary, std::nullopt);            // blanks only
  EXPECT_EQ(wild[2].time, 1749549600);                 // updated only
  EXPECT_EQ(wild[2].url, "https://wire.example/a/3");  // mailto first, web second
  // Zero marks an entry without a date; the event is still kept.
  EXPECT_EQ(wild[3].time, 0);
  EXPECT_EQ(wild[3].summary, "  Keeps its blanks  ");
  EXPECT_EQ(wild[4].title, " ");
  EXPECT_EQ(wild[4].url, std::nullopt);  // httpx: is no web address
  EXPECT_TRUE(wild[0].tags.empty());

  auto atom = fetch(feed("desk.example/atom.xml", "Federal Reserve", "monetary"));
  ASSERT_EQ(atom.size(), 3u);
  EXPECT_EQ(atom[0].time, 1749719730);  // published wins over updated
  EXPECT_EQ(atom[0].url, "https://desk.example/1");
  EXPECT_EQ(atom[1].url, std::nullopt);  // relative only
  EXPECT_EQ(atom[2].id, news::fallback_id("Federal Reserve", "Without id"));

  EXPECT_EQ(fetch(feed("agency.example/rdf.xml")).size(), 2u);
  auto json = fetch(feed("json.example/jsonfeed.json"));
  EXPECT_EQ(ids(json), (std::vector<std::string>{"j-1", "42", news::fallback_id("CNBC", "No id here")}));
  // gzip as a content encoding and as a raw body.
  EXPECT_EQ(fetch(feed("gzip-encoded/rss2_wild.xml")).size(), 5u);
  EXPECT_EQ(fetch(feed("wire.example/rss2_wild.xml.gz")).size(), 5u);
  // A UTF-16 feed, by its byte-order mark.
  auto wide = fetch(feed("wide.example/utf16le_bom.xml"));
  ASSERT_EQ(wide.size(), 1u);
  // The rocket lies outside the 16-bit range, so it arrives as a surrogate pair that must be
  // joined into one character.
  EXPECT_EQ(wide[0].title, "Caf\u00e9 \u20ac rally \U0001F680 in UTF-16");
  EXPECT_EQ(wide[0].time, 1749565800);
  // The news search.
  auto search = fakes::run(news::fetch_one({}, FeedDef{news::gn("crude oil"), "Crude / OPEC", "energy"}));
  ASSERT_EQ(search.size(), 2u);
  EXPECT_EQ(search[0].title, "Result 1 for crude oil - Wire");
  // The search was the last fetch, so the last request the fake recorded is the one whose header
  // is checked.
  EXPECT_EQ(fake.requests().back().header("User-Agent"), news::kFeedUserAgent);
}

TEST_F(EventsFetch, FailuresAreOneWarningAndNoEvents) {
  Logs logs(dir.path);
  // The hanging feed answers long after its 1 s time-out: an empty result is the time-out's,
  // never the answer's, however slow this machine. The other rows keep the usual time-out,
  // so a slow machine still reads the whole huge body before its size is judged.
  constexpr std::chrono::minutes kNoAnswer{10};
  fake.slow_delay(kNoAnswer);
  struct Row {
    std::string path;
    const char* name;
    const char* error_part;
    std::chrono::seconds timeout;  // 0: the usual one
  };
  // Three different stages fail here: reading the document type, the 8 MiB size limit and the wait
  // for an answer.
  const std::vector<Row> rows = {
      {"x.example/not_found.404.html", "CNBC", "not a feed: the document is <html>", std::chrono::seconds(0)},
      {"huge/feed", "Huge", "exceeds the limit of 8388608 bytes", std::chrono::seconds(0)},
      {"slow/feed", "Slow", "timed out", std::chrono::seconds(1)},
  };
  for (const auto& r : rows) {
    // The override lasts until it is set again, so it is set for each row, with 0 undoing what an
    // earlier row left.
    news::testing::set_feed_timeout(r.timeout);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(fetch(feed(r.path, r.name)).empty()) << r.path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, kNoAnswer) << r.path;
    auto lines = logs.lines();
    ASSERT_FALSE(lines.empty()) << r.path;
    const std::string& last = lines.back();
    EXPECT_NE(last.find("WARN"), std::string::npos) << last;
    EXPECT_NE(last.find("app_lib::events"), std::string::npos) << last;
    EXPECT_NE(last.find(std::string("feed ") + r.name + " failed: "), std::string::npos) << last;
    EXPECT_NE(last.find(r.error_part), std::string::npos) << last;
  }
  news::testing::set_feed_timeout(std::chrono::seconds(0));
  // A port nobody listens on.
  EXPECT_TRUE(fakes::run(news::fetch_one({}, FeedDef{"http://127.0.0.1:9/feed", "Closed", "markets"})).empty());
  EXPECT_NE(logs.lines().back().find("feed Closed failed: "), std::string::npos);
  // Offline, every sweep used to warn again for each feed: the same failure is said once.
  const auto said = logs.lines().size();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(fakes::run(news::fetch_one({}, FeedDef{"http://127.0.0.1:9/feed", "Closed", "markets"})).empty());
  auto now = logs.lines();
  std::size_t warned = 0;
  for (std::size_t i = said; i < now.size(); ++i) warned += now[i].find("feed Closed failed") != std::string::npos;
  EXPECT_EQ(warned, 0u);
  // fetch_feed reports the same failure to its caller instead.
  auto r = fakes::run(news::fetch_feed({}, feed("x.example/not_found.404.html")));
  ASSERT_FALSE(r.ok());
  // The message starts with the cause itself, without the "feed ... failed: " prefix that the
  // logged form carries.
  EXPECT_TRUE(r.message().starts_with("not a feed"));
}

TEST_F(EventsFetch, AMalformedFeedKeepsItsWholeItemsAndWarnsOnceByName) {
  Logs logs(dir.path);
  auto got = fetch(feed("wire.example/malformed.xml", "Al Jazeera", "geopolitics"));
  // The gaps at m-2 and m-4 agree with the two dropped items the warning counts; items after a
  // broken one are still read.
  EXPECT_EQ(ids(got), (std::vector<std::string>{"m-1", "m-3", "m-5"}));
  for (const auto& e : got) EXPECT_EQ(e.title.find("Malformed"), std::string::npos) << e.title;
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("feed Al Jazeera failed: the document is malformed (line 4: "), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("; 2 broken items dropped, 3 kept"), std::string::npos) << lines[0];
  // Company news reads the same whole items and logs nothing of it.
  auto direct = fakes::run(news::fetch_feed({}, feed("wire.example/malformed.xml")));
  ASSERT_TRUE(direct.ok()) << direct.message();
  EXPECT_EQ(direct->size(), 3u);
  // Still the one line from fetch_one above: fetch_feed added none.
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(EventsFetch, EntitiesAreNeverFetchedOrExpanded) {
  auto xxe = fetch(feed("xxe/feed"));
  ASSERT_EQ(xxe.size(), 1u);
  EXPECT_EQ(xxe[0].title, "Before &ext; after");
  // The title alone would not reveal an entity that was fetched and then thrown away, so the
  // fake's record of requests is searched as well.
  for (const auto& req : fake.requests()) EXPECT_FALSE(req.path.starts_with("/evil")) << req.path;

  // ru_maxrss is a peak that never falls, so the difference between the two readings is how far
  // this one fetch raised it; 64 * 1024 KiB allows 64 MiB.
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  auto laughs = fetch(feed("laughs/feed"));
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(laughs.size(), 1u);
  EXPECT_EQ(laughs[0].title, "&lol9;");                      // never expanded
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // KiB: no blow-up
}
