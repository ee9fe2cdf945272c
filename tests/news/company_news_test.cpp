// Company news: one quoted news search, tagged with the symbol asked for.
#include <gtest/gtest.h>

#include "news/sweep.hpp"
#include "news_fixture.hpp"

namespace news = lode::news;
using news::MarketEvent;

namespace {

// Builds a feed in which each title doubles as the guid, so items with different titles also
// differ by id. An empty date leaves out pubDate altogether. Titles go in unescaped, so they must
// hold no XML markup.
std::string rss(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>s</title>";
  for (const auto& [title, date] : items) {
    out += "<item><title>" + title + "</title><guid>" + title + "</guid>";
    if (!date.empty()) out += "<pubDate>" + date + "</pubDate>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

}  // namespace

TEST(CompanyNews, SearchText) {
  struct Row {
    const char* query;
    const char* want;
  };
  // Quotes inside the query are dropped before the whole is quoted, so a stray one cannot end the
  // phrase early. The ampersand stays as it is, because this is the plain search text and not yet
  // a URL.
  const Row rows[] = {
      {"Apple", "\"Apple\" (stock OR shares OR earnings) when:7d"},
      {"\"Apple\" Inc\"", "\"Apple Inc\" (stock OR shares OR earnings) when:7d"},
      {"AT&T", "\"AT&T\" (stock OR shares OR earnings) when:7d"},
  };
  for (const auto& r : rows) EXPECT_EQ(news::company_search_text(r.query), r.want);
}

class CompanyNewsWire : public NewsFixture {
 protected:
  // Runs the search to its end on the calling thread, so a test can read the request count and the
  // log straight after it.
  lode::Result<std::vector<MarketEvent>> ask(std::string q, std::optional<std::string> tag) {
    return fakes::run(news::company_news(std::move(q), std::move(tag)));
  }
};

TEST_F(CompanyNewsWire, QueriesAndTags) {
  struct Row {
    std::string query;
    std::optional<std::string> tag;
    std::string search, mark;
  };
  // The mark is the tag trimmed and upper-cased, or the query treated the same way when no tag is
  // given: " x " gives "X", and "Apple" alone gives "APPLE". The 64-letter query sits exactly at
  // the length limit and must pass.
  const Row rows[] = {
      {"  Apple ", "aapl", "\"Apple\" (stock OR shares OR earnings) when:7d", "AAPL"},
      {"Apple", std::nullopt, "\"Apple\" (stock OR shares OR earnings) when:7d", "APPLE"},
      {std::string(64, 'a'), " x ", "\"" + std::string(64, 'a') + "\" (stock OR shares OR earnings) when:7d", "X"},
  };
  for (const auto& r : rows) {
    auto got = ask(r.query, r.tag);
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_EQ(got->size(), 2u);
    for (const auto& e : *got) {
      EXPECT_EQ(e.tags, (std::vector<std::string>{r.mark}));
      EXPECT_EQ(e.instrument, r.mark);
      EXPECT_EQ(e.source, "Company news");
      EXPECT_EQ(e.category, "markets");
      EXPECT_EQ(e.reason, std::nullopt);
    }
    EXPECT_EQ(fake.http().last().param("q"), r.search);
  }
  // The log shows the query after trimming but the tag as the caller gave it, hence "aapl" here
  // against "AAPL" on the events.
  EXPECT_EQ(logged("company_news: 2 headlines for \"Apple\" tagged Some(\"aapl\")"), 1u) << log_text();
  EXPECT_EQ(logged("company_news: 2 headlines for \"Apple\" tagged None"), 1u) << log_text();
}

TEST_F(CompanyNewsWire, LimitsAndEmptyQueries) {
  const std::size_t before = fake.http().request_count();
  auto too_long = ask(std::string(65, 'a'), std::nullopt);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.message(), "query too long");
  std::string e33, e32;  // "é" is two bytes: 33 of them pass 64 bytes, 32 do not
  for (int k = 0; k < 33; ++k) e33 += "\xC3\xA9";
  // Cutting two bytes removes one whole "é", leaving 64 bytes of valid UTF-8.
  e32 = e33.substr(2);
  auto accents = ask(e33, std::nullopt);
  ASSERT_FALSE(accents.ok());
  EXPECT_EQ(accents.message(), "query too long");
  // A blank query is an empty success rather than an error, even with a tag.
  auto blank = ask("   ", "x");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
  EXPECT_EQ(fake.http().request_count(), before);  // none of these asked the service
  EXPECT_TRUE(ask(e32, std::nullopt).ok());
  EXPECT_EQ(fake.http().request_count(), before + 1);
}

// The feed holds 103 items; folding the repeated headline leaves 102, and the cut keeps 40.
// Repeats must be folded before sorting: the upper-case copy is an hour newer, yet the copy that
// comes first in the feed stays.
TEST_F(CompanyNewsWire, DedupeSortAndCut) {
  std::vector<std::pair<std::string, std::string>> items = {{"Apple beats", "Mon, 01 Dec 2025 10:00:00 GMT"},
                                                            {"APPLE BEATS", "Mon, 01 Dec 2025 11:00:00 GMT"},
                                                            {"Undated story", ""}};
  for (int k = 0; k < 100; ++k) items.push_back({"Story " + std::to_string(k), "Mon, 01 Dec 2025 09:00:00 GMT"});
  const std::string body = rss(items);
  fake.http().on("GET", "/rss/search", [body](const fakes::Req&) { return fakes::Resp::text(body); });
  auto got = ask("Apple", "AAPL");
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_EQ(got->size(), 40u);
  EXPECT_EQ((*got)[0].title, "Undated story");  // the call's time: newest
  // Five seconds of slack cover the time between the call and this check.
  EXPECT_GE((*got)[0].time, news::now_secs() - 5);
  EXPECT_EQ((*got)[1].title, "Apple beats");  // the first copy in feed order
  // All the stories share one time, so Story 0 leading them shows that ties keep feed order.
  EXPECT_EQ((*got)[2].title, "Story 0");
  EXPECT_EQ(logged("company_news: 40 headlines for \"Apple\" tagged Some(\"AAPL\")"), 1u);

  // Answers the same route with an HTML error page from here on; the failure must say that the
  // body is not a feed.
  fake.http().on("GET", "/rss/search", [](const fakes::Req&) { return fakes::Resp::text("<html>no</html>", 500); });
  auto bad = ask("Apple", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("not a feed"), std::string::npos) << bad.message();
}
