// The event sweep against the fake feeds, alerts and chat completions.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "news/event_store.hpp"
#include "news/sweep.hpp"
#include "news_fixture.hpp"

namespace news = lode::news;
using news::MarketEvent;

namespace {

// The fake's path of a direct feed of the list.
std::string fake_path(const news::FeedDef& f) {
  const std::string url = f.url;
  const auto after = url.find("/feeds/");
  return url.substr(after);
}

std::string one_item_feed(const std::string& title, const std::string& guid) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>x</title><item><title>" + title +
         "</title><guid>" + guid + "</guid></item></channel></rss>";
}

std::vector<std::string> ids(const std::vector<MarketEvent>& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(e.id);
  return out;
}

bool has_id(const std::vector<MarketEvent>& l, const std::string& id) {
  return std::any_of(l.begin(), l.end(), [&](const MarketEvent& e) { return e.id == id; });
}

}  // namespace

class Sweep : public NewsFixture {
 protected:
  void SetUp() override {
    NewsFixture::SetUp();
    lode::config::set_ai_enabled(false);
  }
  std::filesystem::path archive() const { return dir.path / "data" / "events.json"; }
  std::vector<MarketEvent> sweep(std::vector<news::SymRef> universe = {}) {
    auto r = fakes::run(news::load_events(archive(), std::move(universe)));
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? *r : std::vector<MarketEvent>{};
  }
};

TEST_F(Sweep, TwoOverlappingCallsMakeOneSweepAndTwelveFeedsRunAtOnce) {
  // Long enough that all twelve are open before the first answers, even on a busy machine.
  fake.feed_delay(std::chrono::milliseconds(600));
  const auto before = news::testing::sweeps_started();
  auto both = [this]() -> lode::rt::awaitable<
                           std::pair<lode::Result<std::vector<MarketEvent>>, lode::Result<std::vector<MarketEvent>>>> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [a, b] = co_await (news::load_events(archive(), {}) && news::load_events(archive(), {}));
    co_return std::make_pair(std::move(a), std::move(b));
  };
  auto [a, b] = fakes::run(both());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(news::json_text(*a), news::json_text(*b));
  EXPECT_EQ(news::testing::sweeps_started() - before, 1u);
  const auto c = fake.counts();
  EXPECT_EQ(c.feeds, 24u);
  EXPECT_EQ(c.search, 20u);
  EXPECT_EQ(c.nws, 1u);
  EXPECT_EQ(c.chat, 0u);  // AI off
  EXPECT_EQ(fake.peak_open(), 12u);
  // Newest first, unique ids, at most 500.
  ASSERT_FALSE(a->empty());
  EXPECT_LE(a->size(), 500u);
  std::set<std::string> unique;
  for (std::size_t k = 0; k < a->size(); ++k) {
    EXPECT_TRUE(unique.insert((*a)[k].id).second);
    if (k) EXPECT_GE((*a)[k - 1].time, (*a)[k].time);
  }
  EXPECT_EQ(logged("relevance: LLM unavailable (local AI is off); keyword fallback until AI is back on"), 1u);
  EXPECT_EQ(logged("weather: added 3 new NWS alerts"), 1u) << log_text();
  EXPECT_EQ(logged("relevance: " + std::to_string(a->size()) + " new headlines archived"), 1u) << log_text();

  // The next sweep finds nothing new: the same headlines and alerts are archived already.
  auto again = sweep();
  EXPECT_EQ(ids(again), ids(*a));
  EXPECT_EQ(logged("relevance: 0 new headlines archived"), 1u) << log_text();
  EXPECT_EQ(logged("weather: added"), 1u);
}

// A full archive's working copies are the sweep's largest transient. Read and written on
// whichever runtime worker a sweep resumed on, each worker's allocator arena grew to that
// size in turn and kept it: the process grew sweep after sweep. They stay on one thread.
TEST_F(Sweep, TheArchiveIsReadAndWrittenOnOneThreadSweepAfterSweep) {
  std::vector<MarketEvent> full;
  const std::int64_t now = news::now_secs();
  for (int k = 0; k < 2000; ++k) {
    MarketEvent e;
    e.id = "arch-" + std::to_string(k);
    e.time = now - 60 - k;
    e.quality = "minute";
    e.title = "Archived headline " + std::to_string(k);
    e.category = "markets";
    e.source = "Wire";
    full.push_back(std::move(e));
  }
  ASSERT_TRUE(news::event_store::save(archive(), full).ok());
  const auto before = news::testing::archive_threads();
  EXPECT_LE(before, 1u);
  for (int k = 0; k < 6; ++k) {
    auto got = sweep();
    EXPECT_EQ(got.size(), 500u);
  }
  EXPECT_EQ(news::testing::archive_threads(), 1u);
  EXPECT_GT(news::event_store::load(archive()).size(), 2000u);  // kept, with the feeds' headlines
}

TEST_F(Sweep, RepeatedTitlesKeepTheCopyWhoseFeedFinishedFirst) {
  auto feeds = news::all_feeds();
  std::vector<news::FeedDef> direct;
  for (auto& f : feeds)
    if (news::is_direct(f)) direct.push_back(f);
  ASSERT_GE(direct.size(), 2u);
  struct Row {
    int delay_a, delay_b;
    const char* kept;
    const char* dropped;
  };
  const Row rows[] = {{400, 0, "b-1", "a-1"}, {0, 400, "a-1", "b-1"}};
  for (const auto& r : rows) {
    std::filesystem::remove(archive());
    const int da = r.delay_a, db = r.delay_b;
    fake.http().on("GET", fake_path(direct[0]), [da](const fakes::Req&) {
      return fakes::Resp::text(one_item_feed("Oil Spill Shuts Gulf Refinery", "a-1"))
          .after(std::chrono::milliseconds(da));
    });
    fake.http().on("GET", fake_path(direct[1]), [db](const fakes::Req&) {
      return fakes::Resp::text(one_item_feed("OIL SPILL SHUTS GULF REFINERY", "b-1"))
          .after(std::chrono::milliseconds(db));
    });
    auto got = sweep();
    EXPECT_TRUE(has_id(got, r.kept)) << r.kept;
    EXPECT_FALSE(has_id(got, r.dropped)) << r.dropped;
  }
}

TEST_F(Sweep, SevenHundredArchivedEventsAnswerFiveHundred) {
  const std::int64_t now = news::now_secs();
  std::vector<MarketEvent> old;
  for (int k = 0; k < 700; ++k) {
    MarketEvent e;
    e.id = "arch-" + std::to_string(k);
    e.time = now - 60 - k * 60;  // all inside the 24 hours
    e.quality = "minute";
    e.title = "Archived " + std::to_string(k);
    e.category = "markets";
    e.source = "Wire";
    old.push_back(std::move(e));
  }
  ASSERT_TRUE(news::event_store::save(archive(), old).ok());
  auto got = sweep();
  EXPECT_EQ(got.size(), 500u);
  auto kept = news::event_store::load(archive());
  EXPECT_GT(kept.size(), 700u);
  std::size_t archived = 0;
  for (const auto& e : kept) archived += e.id.starts_with("arch-");
  EXPECT_EQ(archived, 700u);
}

TEST_F(Sweep, OneUnreadableArchivedEventCostsOnlyItself) {
  const std::int64_t now = news::now_secs();
  std::vector<MarketEvent> old;
  for (int k = 0; k < 200; ++k)
    old.push_back({"arch-" + std::to_string(k),
                   now - 60 - k * 60,
                   "minute",
                   "Archived " + std::to_string(k),
                   "markets",
                   "Wire",
                   {},
                   {},
                   {},
                   {},
                   {}});
  // The 58th lost its title.
  std::string text = news::json_text(old);
  const std::string title = R"("title":"Archived 57",)";
  text.erase(text.find(title), title.size());
  std::filesystem::create_directories(archive().parent_path());
  testutil::write_file(archive(), text);

  auto got = sweep();
  EXPECT_FALSE(got.empty());
  std::set<std::string> kept;
  for (const auto& e : news::event_store::load(archive()))
    if (e.id.starts_with("arch-")) kept.insert(e.id);
  EXPECT_EQ(kept.size(), 199u);
  EXPECT_FALSE(kept.contains("arch-57"));
  EXPECT_TRUE(testutil::read_file(archive().string() + ".corrupt") == text);
  EXPECT_EQ(logged("event archive: 199 events kept, 1 unreadable skipped; the original is kept as events.json.corrupt"),
            1u)
      << log_text();
  // The archive written back reads whole: the next sweep skips nothing.
  sweep();
  EXPECT_EQ(logged("unreadable skipped"), 1u) << log_text();
}

// Damage met after an earlier one was copied aside: the later damaged text is kept too
// before the sweep saves what it could read.
TEST_F(Sweep, ALaterDamagedArchiveIsKeptBesideAnEarlierOne) {
  std::filesystem::create_directories(archive().parent_path());
  testutil::write_file(archive().string() + news::event_store::kAsideSuffix, "earlier damage");
  const std::string text = R"([{"id":"cut)";
  testutil::write_file(archive(), text);
  sweep();
  std::size_t copies = 0;
  for (const auto& f : std::filesystem::directory_iterator(archive().parent_path()))
    copies += f.path() != archive() && testutil::read_file(f.path()) == text;
  EXPECT_EQ(copies, 1u);
  EXPECT_EQ(testutil::read_file(archive().string() + news::event_store::kAsideSuffix), "earlier damage");
}

// A damaged archive whose copy could not be made is the only copy of its text: the sweep
// answers all the same and does not save over it.
TEST_F(Sweep, ADamagedArchiveThatCouldNotBeKeptAsideIsNotSavedOver) {
  std::filesystem::create_directories(archive().parent_path());
  for (int n = 1; n <= news::event_store::kAsideNames; ++n)
    testutil::write_file(archive().string() + news::event_store::kAsideSuffix + (n == 1 ? "" : "-" + std::to_string(n)),
                         "earlier damage " + std::to_string(n));
  const std::string text = R"([{"id":"cut)";
  testutil::write_file(archive(), text);
  sweep();
  EXPECT_EQ(testutil::read_file(archive()), text);
  EXPECT_EQ(logged("event archive: not saved, so as not to replace the damaged original"), 1u) << log_text();
}

TEST_F(Sweep, AFailedSaveWarnsAndStillAnswers) {
  // The archive's folder is a plain file: nothing can be written there.
  testutil::write_file(dir.path / "blocked", "x");
  auto r = fakes::run(news::load_events(dir.path / "blocked" / "events.json", {}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r->empty());
  EXPECT_EQ(logged("event archive: save failed: "), 1u) << log_text();
}

TEST_F(Sweep, NoFeedAndNoAlertsAnswerTheArchive) {
  fake.http().fallback([](const fakes::Req&) { return fakes::Resp::text("down", 503); });
  const std::int64_t now = news::now_secs();
  MarketEvent recent{"keep", now - 100, "minute", "Recent", "markets", "Wire", {}, {}, {}, {}, {}};
  MarketEvent stale{"stale", now - 90'000, "minute", "Stale", "markets", "Wire", {}, {}, {}, {}, {}};
  ASSERT_TRUE(news::event_store::save(archive(), {recent, stale}).ok());
  auto got = sweep();
  EXPECT_EQ(ids(got), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(ids(news::event_store::load(archive())), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(logged("weather: NWS fetch failed: HTTP status server error (503"), 1u) << log_text();
}

TEST_F(Sweep, TheModelJudgesFreshHeadlinesInChunks) {
  lode::config::set_ai_enabled(true);
  auto got = sweep({{"CL", "Crude Oil"}});
  const auto c = fake.counts();
  // Every fresh headline is kept (the fake finds all relevant), plus three alerts; one
  // request per twelve of them.
  ASSERT_GT(got.size(), 100u);
  EXPECT_EQ(c.chat, (got.size() - 3 + 11) / 12);
  for (const auto& e : got)
    if (e.source != "NWS") EXPECT_NE(std::find(e.tags.begin(), e.tags.end(), "macro"), e.tags.end()) << e.title;
}

TEST_F(Sweep, TroubledFeedsGiveNoFutureTimeNoGarbleAndOneCopyOfEachHeadline) {
  fake.troubled(true);
  const std::int64_t started = news::now_secs();
  auto first = sweep();
  auto second = sweep();
  const std::int64_t ended = news::now_secs();
  for (const auto* list : {&first, &second}) {
    std::map<std::string, int> copies;
    for (const auto& e : *list) {
      EXPECT_LE(e.time, ended) << e.title;
      EXPECT_EQ(e.title.find("Malformed"), std::string::npos) << e.title;
      EXPECT_EQ(e.title.find("A3-mal"), std::string::npos) << e.title;
      ++copies[e.title];
    }
    for (const auto& [k, n] : copies) EXPECT_EQ(n, 1) << k;
  }
  // The same headlines after both sweeps, though every id changed in between.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ(ids(news::event_store::load(archive())), ids(second));
  // A date in 2099 and one ten minutes ahead are taken as first seen, and stay so.
  std::size_t ahead = 0;
  for (const auto& e : second)
    if (e.title.starts_with("Dated in 2099") || e.title.starts_with("Publisher clock ten minutes fast")) {
      ++ahead;
      EXPECT_GE(e.time, started) << e.title;
    }
  // Two per publisher (feeds of one host carry the same headlines: one copy each).
  std::set<std::string> hosts;
  for (const auto& f : news::all_feeds())
    if (news::is_direct(f)) hosts.insert(fake_path(f).substr(7, fake_path(f).find('/', 7) - 7));
  EXPECT_EQ(ahead, 2u * hosts.size());
  auto by_id = [](const std::vector<MarketEvent>& l, const std::string& id) {
    for (const auto& e : l)
      if (e.id == id) return e.time;
    return std::int64_t{-1};
  };
  for (const auto& e : first) EXPECT_EQ(by_id(second, e.id), e.time) << e.title;
  // Each broken item is one warning naming its feed, not a headline.
  EXPECT_EQ(logged("failed: the document is malformed (line "), 2u * 24u) << log_text();
  EXPECT_EQ(logged("; 1 broken item dropped, 4 kept"), 2u * 24u);
}

TEST_F(Sweep, AnArchiveFromBeforeTheBoundIsCutDatedAndFolded) {
  fake.http().fallback([](const fakes::Req&) { return fakes::Resp::text("down", 503); });
  const std::int64_t now = news::now_secs();
  std::vector<MarketEvent> old;
  auto ev = [](std::string id, std::int64_t t, std::string title) {
    return MarketEvent{std::move(id), t, "minute", std::move(title), "markets", "Wire", {}, {}, {}, {}, {}};
  };
  old.push_back(ev("future", 4'070'908'800, "From 2099"));
  // The same headline under ids that changed at every sweep, as older versions kept them.
  for (int k = 0; k < 3; ++k) old.push_back(ev("copy-" + std::to_string(k), now - 100 - k, "Same headline"));
  for (std::size_t k = 0; k < news::event_store::kMaxEvents + 50; ++k)
    old.push_back(
        ev("bulk-" + std::to_string(k), now - 200 - static_cast<std::int64_t>(k), "Bulk " + std::to_string(k)));
  ASSERT_TRUE(news::event_store::save(archive(), old).ok());
  auto got = sweep();
  const std::int64_t after = news::now_secs();
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got[0].id, "future");
  EXPECT_GE(got[0].time, now);
  EXPECT_LE(got[0].time, after);
  EXPECT_EQ(got[1].id, "copy-0");
  EXPECT_EQ(got[2].id, "bulk-0");
  auto kept = news::event_store::load(archive());
  ASSERT_EQ(kept.size(), news::event_store::kMaxEvents);
  EXPECT_EQ(kept.back().id, "bulk-" + std::to_string(news::event_store::kMaxEvents - 3));
}

namespace {

std::string rfc822(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

// At real volumes (44 feeds of about 20 headlines, 900 in all) the cut to 300 keeps only
// the newest: a headline dated ahead of the clock must rank by when it was first seen, not
// as undated behind all 900.
TEST_F(Sweep, HeadlinesDatedAheadAreShownAsFirstSeenAmongNineHundred) {
  std::string hour_ahead_path;
  for (const auto& f : news::all_feeds())
    if (news::is_direct(f)) {
      hour_ahead_path = fake_path(f);
      break;
    }
  ASSERT_FALSE(hour_ahead_path.empty());
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  fake.http().fallback([hour_ahead_path, served](const fakes::Req& r) {
    if (r.path == "/alerts/active") return fakes::Resp::text("down", 503);
    const bool search = r.path == "/rss/search";
    if (!search && !r.path.starts_with("/feeds/")) return fakes::Resp::text("not found", 404);
    const std::string feed = search ? "search " + r.param("q").value_or("") : r.path;
    const std::int64_t now = news::now_secs();
    std::string body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>x</title>";
    std::size_t n = 0;
    auto item = [&](const std::string& title, const std::string& guid, std::int64_t t) {
      body += "<item><title>" + title + "</title><guid>" + guid + "</guid><pubDate>" + rfc822(t) + "</pubDate></item>";
      ++n;
    };
    // Local time labelled GMT: every date an hour ahead.
    const std::int64_t skew = r.path == hour_ahead_path ? 3600 : 0;
    // Twenty a feed, one more in each search answer: 904 with the four below.
    for (int k = 0; k < (search ? 21 : 20); ++k)
      item("Crude oil report " + std::to_string(k) + " of " + feed, feed + "#" + std::to_string(k),
           now - 120 - 60 * k + skew);
    if (r.path == hour_ahead_path) {
      item("Crude oil ten minutes ahead", "ahead-600", now + 600);
      item("Crude oil dated 2099", "ahead-2099", 4'070'908'800);
      item("Crude oil 400 seconds ahead", "ahead-400", now + 400);
      item("Crude oil 100 seconds ahead", "ahead-100", now + 100);
    }
    *served += n;
    return fakes::Resp::text(body + "</channel></rss>").header("Content-Type", "application/rss+xml");
  });
  const std::int64_t started = news::now_secs();
  auto first = sweep();
  const std::int64_t ended = news::now_secs();
  ASSERT_GE(served->load(), 900u);

  auto time_of = [](const std::vector<MarketEvent>& l, const std::string& id) -> std::optional<std::int64_t> {
    for (const auto& e : l)
      if (e.id == id) return e.time;
    return std::nullopt;
  };
  std::vector<std::string> ahead = {"ahead-600", "ahead-2099", "ahead-400", "ahead-100"};
  for (int k = 0; k < 20; ++k) ahead.push_back(hour_ahead_path + "#" + std::to_string(k));
  for (const auto& id : ahead) {
    auto t = time_of(first, id);
    ASSERT_TRUE(t.has_value()) << id << " missing";
    EXPECT_GE(*t, started) << id;
    EXPECT_LE(*t, ended) << id;
  }
  // Newest first: those seen just now lead the reply.
  for (std::size_t k = 0; k < ahead.size(); ++k) EXPECT_GE(first[k].time, started) << first[k].id;

  // Later sweeps keep the time each was first seen.
  auto second = sweep();
  for (const auto& id : ahead) EXPECT_EQ(time_of(second, id), time_of(first, id)) << id;
}
