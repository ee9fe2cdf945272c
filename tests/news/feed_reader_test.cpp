/*
 * Checks that read_feed turns RSS, RDF, Atom and JSON bodies into the same Feed of entries,
 * whatever their encoding. Most cases load a named corpus body through read_corpus and compare
 * fields; the smaller ones build their bytes in place. Damage has two outcomes: if some entry is
 * whole, the call succeeds and Feed::damage says what was lost, otherwise the call fails with a
 * message. Times are seconds since the epoch in UTC.
 */
#include "news/feed_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"
#include "fakes/news_fake.hpp"

using lode::news::Feed;
using lode::news::FeedEntry;
using lode::news::read_feed;

namespace {

// Failures here do not stop the caller: a body that cannot be read comes back as an empty Feed.
// Callers that index entries should therefore assert the count first.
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

// The six entries differ in which elements they carry, so each field's source is pinned. Text is
// neither trimmed nor stripped of markup at this stage: blank summaries and titles come through as
// they are.
TEST(FeedReader, Rss2WithNamespacesCdataAndEscapedHtml) {
  Feed f = read_corpus("rss2_wild.xml");
  ASSERT_EQ(f.entries.size(), 6u);
  const FeedEntry& a = f.entries[0];
  EXPECT_EQ(a.id, "wire-1");
  EXPECT_EQ(a.title, "Oil <b>jumps</b> as OPEC+ cuts");  // CDATA kept as text; media:title ignored
  // 14:30 UTC on 10 June 2025, the instant that the other date checks in these tests also use.
  EXPECT_EQ(a.published, 1749565800);
  EXPECT_EQ(a.links, std::vector<std::string>{"https://wire.example/a/1"});
  EXPECT_EQ(a.summary, "<p>Brent rose 3%.</p>");  // description, not content:encoded
  const FeedEntry& b = f.entries[1];
  // The undeclared &nbsp; stays as written; escaped markup decodes to markup.
  EXPECT_EQ(b.title, "Gold&nbsp;hits <b>record</b> & silver follows");
  EXPECT_EQ(b.published, 1749560400);  // dc:date
  EXPECT_EQ(b.summary, "   ");
  const FeedEntry& c = f.entries[2];
  // The two dates stay apart: an entry with just an update time leaves published unset instead of
  // borrowing it.
  EXPECT_EQ(c.published, std::nullopt);
  EXPECT_EQ(c.updated, 1749549600);  // atom:updated with its offset
  // Links keep their order, and a mailto link is not filtered out, so whoever wants a web address
  // has to choose it from the list.
  EXPECT_EQ(c.links, (std::vector<std::string>{"mailto:desk@wire.example", "https://wire.example/a/3"}));
  const FeedEntry& d = f.entries[3];
  EXPECT_EQ(d.id, "");  // no identifier of its own
  EXPECT_EQ(d.summary, "  Keeps its blanks  ");
  EXPECT_EQ(f.entries[4].title, "");
  EXPECT_EQ(f.entries[5].title, " ");
}

// A missing id is an empty string in all three formats, whereas a missing title, as in the last
// JSON entry, is nullopt.
TEST(FeedReader, RdfAtomAndJsonFeed) {
  Feed rdf = read_corpus("rdf.xml");
  ASSERT_EQ(rdf.entries.size(), 2u);
  EXPECT_EQ(rdf.entries[0].title, "Federal Reserve issues statement");
  EXPECT_EQ(rdf.entries[0].id, "");
  EXPECT_EQ(rdf.entries[0].published, 1749679200);
  EXPECT_EQ(rdf.entries[0].summary, "Statement text");
  // A date without a time means midnight UTC at the start of that day.
  EXPECT_EQ(rdf.entries[1].published, 1749513600);  // a plain dc:date day

  Feed atom = read_corpus("atom.xml");
  ASSERT_EQ(atom.entries.size(), 3u);
  EXPECT_EQ(atom.entries[0].id, "urn:desk:1");
  EXPECT_EQ(atom.entries[0].title, "Copper <em>rallies</em>");
  // This is 09:15:30 UTC on 12 June 2025, and updated is 10:00:00 the same day.
  EXPECT_EQ(atom.entries[0].published, 1749719730);  // fraction dropped
  EXPECT_EQ(atom.entries[0].updated, 1749722400);
  EXPECT_EQ(atom.entries[0].links, (std::vector<std::string>{"mailto:news@desk.example", "https://desk.example/1"}));
  EXPECT_EQ(atom.entries[1].title, "Chip ban widens");  // xhtml title: its text
  // A relative link is passed on unresolved.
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

// Whatever the source bytes, titles must come out as valid UTF-8. Undecodable bytes turn into
// U+FFFD and the entry is kept.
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
  // EST is five hours behind UTC, so 08:00 becomes 13:00 UTC on 11 June 2025.
  EXPECT_EQ(read_corpus("cp1252.xml").entries[0].published, 1749646800);  // 08:00 EST
}

// All four files must give the same title with no damage noted, so converting the encoding does
// not itself count as a loss. The rocket lies outside the 16-bit range and takes a surrogate pair
// in UTF-16, which must be joined into one character.
TEST(FeedReader, WideAndMarkedBodiesAreDecodedByTheirBytes) {
  const std::string want = "Caf\u00e9 \u20ac rally \U0001F680 in UTF-16";
  for (const char* file : {"utf16le_bom.xml", "utf16be.xml", "utf16_bom.json", "utf8_bom_mislabelled.xml"}) {
    Feed f = read_corpus(file);
    ASSERT_EQ(f.entries.size(), 1u) << file;
    EXPECT_EQ(f.entries[0].title, want) << file;
    EXPECT_TRUE(f.damage.empty()) << file << ": " << f.damage;
  }
  EXPECT_EQ(read_corpus("utf16le_bom.xml").entries[0].published, 1749565800);
  // UTF-32 with its mark; an unpaired surrogate and a cut final unit become U+FFFD.
  std::u32string wide = U"<rss><channel><item><title>Wide \u00e9</title></item></channel></rss>";
  // The length is given because the mark contains zero bytes, at which a plain C string would end.
  // The loop below appends characters as they lie in memory, which matches this little-endian mark
  // on a little-endian machine.
  std::string utf32("\xFF\xFE\0\0", 4);
  for (char32_t c : wide) utf32.append(reinterpret_cast<const char*>(&c), 4);
  Feed f32 = *read_feed(utf32);
  ASSERT_EQ(titles(f32), std::vector<std::string>{"Wide \u00e9"});
  // The literal is split after \xD800 because a hex escape takes in as many hex digits as follow,
  // and b is one.
  std::u16string bad =
      u"<rss><item><title>a\xD800"
      u"b</title></item></rss>";
  std::string utf16("\xFF\xFE", 2);
  for (char16_t c : bad) utf16.append(reinterpret_cast<const char*>(&c), 2);
  // The extra byte makes the length odd, leaving half a unit at the end. It falls after </rss>, so
  // the title is unaffected.
  auto odd = read_feed(utf16 + "x");
  ASSERT_TRUE(odd.ok()) << odd.message();
  EXPECT_EQ(titles(*odd), std::vector<std::string>{"a\uFFFDb"});
  // Bytes that only claim to be UTF-16 are read as what they are.
  auto claimed = read_feed("<?xml version=\"1.0\" encoding=\"UTF-16\"?><rss><item><title>Plain</title></item></rss>");
  ASSERT_TRUE(claimed.ok()) << claimed.message();
  EXPECT_EQ(titles(*claimed), std::vector<std::string>{"Plain"});
}

// Recovery works item by item: a broken one is dropped whole, never returned in part, and its
// neighbours survive with their order unchanged.
TEST(FeedReader, ABrokenItemIsDroppedAndTheWholeOnesKept) {
  Feed f = read_corpus("malformed.xml");
  EXPECT_EQ(titles(f), (std::vector<std::string>{"Whole before", "Whole after", "Last whole & fine"}));
  EXPECT_EQ(f.entries[0].published, 1749565800);  // the root's namespaces still apply
  // Item tags that are merely text in a summary must not be taken for the start of a new item.
  EXPECT_EQ(f.entries[1].summary, "<item>not an item</item>");
  EXPECT_TRUE(f.damage.starts_with("the document is malformed (line 4: ")) << f.damage;
  EXPECT_TRUE(f.damage.ends_with("; 2 broken items dropped, 3 kept")) << f.damage;
  // No kept title may contain text from a broken item.
  for (const auto& e : f.entries) EXPECT_EQ(e.title->find("A3-mal"), std::string::npos);

  struct Row {
    const char* doc;
    std::vector<std::string> want;
    const char* damage_end;  // "" when whole
  };
  // The damage note uses the format's own word, entry for Atom and item for the others, in the
  // singular just for a count of one: "1 broken entry", "0 broken items". In the first row B fails
  // on its unclosed <i>, while A and C are kept.
  const Row rows[] = {
      {R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><title>A</title><id>1</id></entry>)"
       R"(<entry><title>B <i>x</title><id>2</id></entry><entry><title>C</title></entry></feed>)",
       {"A", "C"},
       "; 1 broken entry dropped, 2 kept"},
      // Junk after the document: every item is whole.
      {"<rss><channel><item><title>A</title></item><item><title>B</title></item></channel></rss><rss>",
       {"A", "B"},
       "; 0 broken items dropped, 2 kept"},
      {"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
       "<item><title>A</title></item><item><title>B</titl></item></rdf:RDF>",
       {"A"},
       "; 1 broken item dropped, 1 kept"},
      {"<rss><channel><item><title>A</title></item></channel></rss>", {"A"}, ""},
  };
  for (const auto& r : rows) {
    auto got = read_feed(r.doc);
    ASSERT_TRUE(got.ok()) << r.doc << ": " << got.message();
    EXPECT_EQ(titles(*got), r.want) << r.doc;
    // An empty string would match any ending, so the undamaged row needs an exact comparison.
    if (*r.damage_end)
      EXPECT_TRUE(got->damage.ends_with(r.damage_end)) << got->damage;
    else
      EXPECT_EQ(got->damage, "");
  }
  // Nothing whole at all fails the document.
  auto none = read_feed("<rss><channel><item><title>A <b></title></item></channel></rss>");
  // With 0 kept, the same wording arrives as the error message instead of in damage.
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.message().starts_with("the document is malformed (line 1: ")) << none.message();
  EXPECT_TRUE(none.message().ends_with("; 1 broken item dropped, 0 kept")) << none.message();
}

TEST(FeedReader, EdgeDocuments) {
  // A channel without items is a valid feed with no entries, not an error.
  EXPECT_TRUE(read_corpus("empty_channel.xml").entries.empty());
  // A truncated feed keeps the items that were whole, and says what it lost.
  Feed truncated = read_corpus("truncated.xml");
  EXPECT_EQ(titles(truncated), (std::vector<std::string>{"First whole item", "Second whole item"}));
  EXPECT_TRUE(truncated.damage.ends_with("; 1 broken item dropped, 2 kept")) << truncated.damage;
  // A gzip body is inflated.
  EXPECT_EQ(read_corpus("rss2_wild.xml.gz").entries.size(), 6u);
  // A gzip body cut short keeps the items that inflated whole, like any truncated feed.
  const std::string gz = fakes::NewsFake::corpus("rss2_wild.xml.gz");
  // Three quarters of the compressed bytes inflate to one whole item and part of a second. The
  // other four of the six never appear in the output, so the note counts just 1 dropped and 1
  // kept.
  auto cut_gz = read_feed(std::string_view(gz).substr(0, gz.size() * 3 / 4));
  ASSERT_TRUE(cut_gz.ok()) << cut_gz.message();
  EXPECT_EQ(titles(*cut_gz), std::vector<std::string>{"Oil <b>jumps</b> as OPEC+ cuts"});
  EXPECT_TRUE(cut_gz->damage.ends_with("; 1 broken item dropped, 1 kept")) << cut_gz->damage;
  // Cut inside its first item, nothing whole is left: the feed fails rather than guess.
  auto cut_early = read_feed(std::string_view(gz).substr(0, gz.size() * 2 / 3));
  ASSERT_FALSE(cut_early.ok());
  EXPECT_TRUE(cut_early.message().ends_with("; 1 broken item dropped, 0 kept")) << cut_early.message();
}

// Each body must fail with a reason that tells the cases apart. Blanks alone count as empty, a
// JSON array is not accepted as JSON feed material, and an HTML page is named as such even when
// its tags do not match.
TEST(FeedReader, NotAFeedFailsWithItsReason) {
  struct Row {
    // A std::string rather than a C string, since the gzip row contains zero bytes and needs its
    // explicit length of 17: ten bytes of header and seven of "garbage".
    std::string body;
    const char* error_start;
  };
  // The last row is one byte over 8 MiB: 8 shifted left by 20 is 8388608, plus 1. It consists of
  // blanks, so the size must be checked before the body is judged empty.
  const Row rows[] = {
      {fakes::NewsFake::corpus("not_found.404.html"), "not a feed: the document is <html>"},
      {"", "not a feed: the body is empty"},
      {"   \n", "not a feed: the body is empty"},
      {"Service unavailable", "not a feed: the body is neither XML nor JSON"},
      {"{\"version\":1}", "not a feed: the JSON has no items list"},
      {"[1,2]", "not a feed: the body is neither XML nor JSON"},
      {"<html><body><p>Down</body></html>", "not a feed: the document is <html>"},
      {std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03garbage", 17), "gzip body is corrupt"},
      {std::string((8u << 20) + 1, ' '), "feed body of 8388609 bytes exceeds the limit"},
  };
  for (const auto& r : rows) {
    auto f = read_feed(r.body);
    ASSERT_FALSE(f.ok()) << r.body.substr(0, 40);
    EXPECT_TRUE(f.message().starts_with(r.error_start)) << f.message();
  }
}

// The first four forms name one instant: surrounding blanks and missing seconds are accepted, and
// 16:30 at +02:00 is 14:30 UTC. The bare day is 52200 seconds earlier, which is 14.5 hours.
// Unreadable text gives nullopt, not zero.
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
