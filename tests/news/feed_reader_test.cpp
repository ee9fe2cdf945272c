#include "news/feed_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "fakes/news_fake.hpp"

using lode::news::Feed;
using lode::news::FeedEntry;
using lode::news::read_feed;

namespace {

Feed read_corpus(const std::string& name) {
  const std::string body = fakes::NewsFake::corpus(name);
  EXPECT_FALSE(body.empty()) << name;
  auto f = read_feed(body);
  EXPECT_TRUE(f.ok()) << name << ": " << (f ? "" : f.message());
  return f ? *f : Feed{};
}

std::vector<std::string> titles(const Feed& f) {
  std::vector<std::string> out;
  for (const auto& e : f.entries) out.push_back(e.title.value_or("<none>"));
  return out;
}

}  // namespace

TEST(FeedReader, Rss2WithNamespacesCdataAndEscapedHtml) {
  Feed f = read_corpus("rss2_wild.xml");
  ASSERT_EQ(f.entries.size(), 6u);
  const FeedEntry& a = f.entries[0];
  EXPECT_EQ(a.id, "wire-1");
  EXPECT_EQ(a.title, "Oil <b>jumps</b> as OPEC+ cuts");  // CDATA kept as text; media:title ignored
  EXPECT_EQ(a.published, 1749565800);
  EXPECT_EQ(a.links, std::vector<std::string>{"https://wire.example/a/1"});
  EXPECT_EQ(a.summary, "<p>Brent rose 3%.</p>");  // description, not content:encoded
  const FeedEntry& b = f.entries[1];
  // The undeclared &nbsp; stays as written; escaped markup decodes to markup.
  EXPECT_EQ(b.title, "Gold&nbsp;hits <b>record</b> & silver follows");
  EXPECT_EQ(b.published, 1749560400);  // dc:date
  EXPECT_EQ(b.summary, "   ");
  const FeedEntry& c = f.entries[2];
  EXPECT_EQ(c.published, std::nullopt);
  EXPECT_EQ(c.updated, 1749549600);  // atom:updated with its offset
  EXPECT_EQ(c.links, (std::vector<std::string>{"mailto:desk@wire.example", "https://wire.example/a/3"}));
  const FeedEntry& d = f.entries[3];
  EXPECT_EQ(d.id, "");  // no identifier of its own
  EXPECT_EQ(d.summary, "  Keeps its blanks  ");
  EXPECT_EQ(f.entries[4].title, "");
  EXPECT_EQ(f.entries[5].title, " ");
}

TEST(FeedReader, RdfAtomAndJsonFeed) {
  Feed rdf = read_corpus("rdf.xml");
  ASSERT_EQ(rdf.entries.size(), 2u);
  EXPECT_EQ(rdf.entries[0].title, "Federal Reserve issues statement");
  EXPECT_EQ(rdf.entries[0].id, "");
  EXPECT_EQ(rdf.entries[0].published, 1749679200);
  EXPECT_EQ(rdf.entries[0].summary, "Statement text");
  EXPECT_EQ(rdf.entries[1].published, 1749513600);  // a plain dc:date day

  Feed atom = read_corpus("atom.xml");
  ASSERT_EQ(atom.entries.size(), 3u);
  EXPECT_EQ(atom.entries[0].id, "urn:desk:1");
  EXPECT_EQ(atom.entries[0].title, "Copper <em>rallies</em>");
  EXPECT_EQ(atom.entries[0].published, 1749719730);  // fraction dropped
  EXPECT_EQ(atom.entries[0].updated, 1749722400);
  EXPECT_EQ(atom.entries[0].links, (std::vector<std::string>{"mailto:news@desk.example", "https://desk.example/1"}));
  EXPECT_EQ(atom.entries[1].title, "Chip ban widens");  // xhtml title: its text
  EXPECT_EQ(atom.entries[1].links, std::vector<std::string>{"/relative/2"});
  EXPECT_EQ(atom.entries[2].id, "");

  Feed json = read_corpus("jsonfeed.json");
  ASSERT_EQ(json.entries.size(), 4u);
  EXPECT_EQ(json.entries[0].id, "j-1");
  EXPECT_EQ(json.entries[0].summary, "Crypto rally");
  EXPECT_EQ(json.entries[0].published, 1749798000);
  EXPECT_EQ(json.entries[1].id, "42");
  EXPECT_EQ(json.entries[1].links, std::vector<std::string>{"https://json.example/2"});
  EXPECT_EQ(json.entries[1].updated, 1749794400);
  EXPECT_EQ(json.entries[2].id, "");
  EXPECT_EQ(json.entries[3].title, std::nullopt);
}

TEST(FeedReader, EncodingsAndBytesBecomeValidUtf8) {
  struct Row {
    const char* file;
    const char* title;
  };
  const Row rows[] = {
      {"latin1.xml", "Caf\u00e9 prices in S\u00e3o Paulo"},
      {"cp1252.xml", "\u201cQuoted\u201d \u2013 Euro \u20ac slides"},
      {"bom.xml", "After a BOM"},
      {"bad_utf8.xml", "Bad \uFFFD byte \uFFFD here"},
      {"declared_entity.xml", "&brand; stays & AT&T too"},  // declared entity not expanded
  };
  for (const auto& r : rows) {
    Feed f = read_corpus(r.file);
    ASSERT_EQ(f.entries.size(), 1u) << r.file;
    EXPECT_EQ(f.entries[0].title, r.title) << r.file;
    EXPECT_TRUE(lode::text::valid_utf8(*f.entries[0].title)) << r.file;
  }
  EXPECT_EQ(read_corpus("cp1252.xml").entries[0].published, 1749646800);  // 08:00 EST
}

TEST(FeedReader, EdgeDocuments) {
  EXPECT_TRUE(read_corpus("empty_channel.xml").entries.empty());
  // A truncated feed keeps the items that were whole.
  auto cut = titles(read_corpus("truncated.xml"));
  ASSERT_GE(cut.size(), 2u);
  EXPECT_EQ(cut[0], "First whole item");
  EXPECT_EQ(cut[1], "Second whole item");
  // A gzip body is inflated.
  EXPECT_EQ(read_corpus("rss2_wild.xml.gz").entries.size(), 6u);
  // A gzip body cut short keeps what inflated, like any truncated feed.
  const std::string gz = fakes::NewsFake::corpus("rss2_wild.xml.gz");
  auto cut_gz = read_feed(std::string_view(gz).substr(0, gz.size() * 2 / 3));
  ASSERT_TRUE(cut_gz.ok()) << cut_gz.message();
  EXPECT_GE(cut_gz->entries.size(), 1u);
  EXPECT_LT(cut_gz->entries.size(), 6u);
}

TEST(FeedReader, NotAFeedFailsWithItsReason) {
  struct Row {
    std::string body;
    const char* error_start;
  };
  const Row rows[] = {
      {fakes::NewsFake::corpus("not_found.404.html"), "not a feed: the document is <html>"},
      {"", "not a feed: the body is empty"},
      {"   \n", "not a feed: the body is empty"},
      {"Service unavailable", "not a feed: the body is neither XML nor JSON"},
      {"{\"version\":1}", "not a feed: the JSON has no items list"},
      {"[1,2]", "not a feed: the body is neither XML nor JSON"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss/>", "not a feed: documents in utf-16"},
      {std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03garbage", 17), "gzip body is corrupt"},
      {std::string((8u << 20) + 1, ' '), "feed body of 8388609 bytes exceeds the limit"},
  };
  for (const auto& r : rows) {
    auto f = read_feed(r.body);
    ASSERT_FALSE(f.ok()) << r.body.substr(0, 40);
    EXPECT_TRUE(f.message().starts_with(r.error_start)) << f.message();
  }
}

TEST(FeedReader, DateForms) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  const Row rows[] = {
      {"Tue, 10 Jun 2025 14:30:00 GMT", 1749565800},
      {" 2025-06-10T14:30:00Z ", 1749565800},
      {"2025-06-10T14:30Z", 1749565800},
      {"2025-06-10T16:30+02:00", 1749565800},
      {"2025-06-10", 1749513600},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(lode::news::feed_date(r.text), r.want) << r.text;
}
