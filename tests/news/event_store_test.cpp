#include "news/event_store.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "core/strict_json.hpp"
#include "news/events.hpp"
#include "log_lines.hpp"
#include "testutil.hpp"

namespace fs = std::filesystem;
namespace news = lode::news;
namespace store = lode::news::event_store;
using news::MarketEvent;

namespace {

// A headline of its own unless a title is given (the same title from the same source is
// one headline whatever its id).
MarketEvent ev(std::string id, std::int64_t time, std::string title = "") {
  MarketEvent e;
  e.id = std::move(id);
  e.time = time;
  e.quality = "minute";
  e.title = title.empty() ? "headline " + e.id : std::move(title);
  e.category = "energy";
  e.source = "CNBC";
  return e;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> ids(const std::vector<MarketEvent>& l) {
  std::vector<std::string> out;
  for (const auto& e : l) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(EventStore, JsonFormIsExactAndRoundTrips) {
  MarketEvent a = ev("CNBC-1", 1749565800, "Oil &amp; gas \u00e9");
  a.tags = {"CL", "oil-supply", "geo:br"};
  a.url = "https://x.example/1";
  MarketEvent b = ev("b", 0, "t");
  EXPECT_EQ(news::json_text({b}),
            R"([{"id":"b","time":0,"quality":"minute","title":"t","category":"energy","source":"CNBC","tags":[],)"
            R"("instrument":null,"reason":null,"url":null,"summary":null}])");
  auto back = store::parse(news::json_text({a, b}));
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, (std::vector<MarketEvent>{a, b}));
}

TEST(EventStore, MalformedArchivesKeepWhatCanBeRead) {
  struct Row {
    const char* text;
    std::size_t count;
    const char* error;  // of parse; "" when it reads
  };
  const std::string ok_event = R"({"id":"a","time":1,"quality":"minute","title":"t","category":"c","source":"s"})";
  const Row rows[] = {
      {"[]", 0, ""},
      {"", 0, "expected value"},
      {"[1,]", 0, "expected value"},
      {"{}", 0, "invalid type: map, expected a sequence"},
      {R"([{"id":"a","time":1,"title":"t","category":"c","source":"s"}])", 0, "missing field `quality`"},
      {R"([{"id":"a","id":"b","time":1,"quality":"m","title":"t","category":"c","source":"s"}])", 0,
       "duplicate field `id`"},
      {R"([{"id":"a","time":1.5,"quality":"m","title":"t","category":"c","source":"s"}])", 0,
       "invalid type: floating point `1.5`, expected i64"},
      {R"([{"id":"a","time":1,"quality":"m","title":"t","category":"c","source":"s","extra":1,"extra":2,"summary":null}])",
       1, ""},
      {R"( [{"source":"s","category":"c","title":"t","quality":"m","time":1,"id":"a","tags":["X"],"url":"u"}] )", 1,
       ""},
      {R"([{"id":"a","time":1,"quality":"m","title":"t","category":"c","source":"s"}] x)", 1, "expected value"},
  };
  testutil::TempDir d;
  for (const auto& r : rows) {
    auto p = store::parse(r.text);
    if (*r.error) {
      ASSERT_FALSE(p.ok()) << r.text;
      EXPECT_EQ(p.message(), r.error) << r.text;
    } else {
      ASSERT_TRUE(p.ok()) << r.text << ": " << p.message();
    }
    testutil::write_file(d.path / "events.json", r.text);
    EXPECT_EQ(store::load(d.path / "events.json").size(), r.count) << r.text;
  }
  // One good event and one without a title: the good one is kept.
  testutil::write_file(d.path / "events.json",
                       "[" + ok_event + R"(,{"id":"b","time":1,"quality":"m","category":"c","source":"s"}])");
  EXPECT_EQ(ids(store::load(d.path / "events.json")), std::vector<std::string>{"a"});
  EXPECT_TRUE(store::load(d.path / "missing.json").empty());
  // Missing tags read as empty; a null summary as absent.
  auto one = store::parse("[" + ok_event + "]");
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE((*one)[0].tags.empty());
  EXPECT_EQ((*one)[0].summary, std::nullopt);
}

namespace {

// An archive of `n` events in the written form, the one at `bad_at` changed by `damage`.
std::string archive_text(int n, int bad_at, const std::function<std::string(std::string)>& damage) {
  std::string text = "[";
  for (int k = 0; k < n; ++k) {
    std::string one = news::json_text({ev("ev-" + std::to_string(k), 1'000'000 - k)});
    one = one.substr(1, one.size() - 2);
    text += (k ? "," : "") + (k == bad_at ? damage(one) : one);
  }
  return text + "]";
}

std::function<std::string(std::string)> edit(const std::function<void(lode::sjson::Json&)>& f) {
  return [f](std::string one) {
    auto j = lode::sjson::Json::parse(one);
    f(j);
    return j.dump();
  };
}

}  // namespace

TEST(EventStore, AnUnreadableEventAmongTwoHundredCostsOnlyItself) {
  using lode::sjson::Json;
  struct Row {
    const char* name;
    std::function<std::string(std::string)> damage;
    bool readable;
  };
  const Row rows[] = {
      {"missing title", edit([](Json& j) { j.erase("title"); }), false},
      {"fractional time", edit([](Json& j) { j["time"] = 999'900.5; }), false},
      {"null tags", edit([](Json& j) { j["tags"] = nullptr; }), false},
      {"number as summary", edit([](Json& j) { j["summary"] = 7; }), false},
      {"repeated field", [](std::string one) { return "{\"title\":\"x\"," + one.substr(1); }, false},
      // Broken text: the read resyncs on the next whole event.
      {"stray byte", [](std::string one) { return one.insert(one.find("\"time\":") + 7, "#"); }, false},
      {"lost quote", [](std::string one) { return one.erase(one.find("\",\"time\""), 1); }, false},
      {"lost opening brace", [](std::string one) { return one.substr(1); }, false},
      {"lost closing brace", [](std::string one) { return one.substr(0, one.size() - 1); }, false},
      {"run of NULs", [](std::string one) { return std::string(one.size(), '\0'); }, false},
      {"NULs inside", [](std::string one) { return one.replace(20, 30, std::string(30, '\0')); }, false},
      {"unknown extra field", edit([](Json& j) {
         j["mood"] = {{"calm", true}};
       }),
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testutil::TempDir d;
    Logs log(d.path / "log");
    const fs::path file = d.path / "events.json";
    const fs::path aside = d.path / "events.json.corrupt";
    const std::string original = archive_text(200, 100, r.damage);
    testutil::write_file(file, original);
    auto got = store::load(file);
    if (r.readable) {
      EXPECT_EQ(got.size(), 200u);
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_TRUE(log.with("event archive").empty());
      continue;
    }
    ASSERT_EQ(got.size(), 199u);
    EXPECT_EQ(got[99].id, "ev-99");
    EXPECT_EQ(got[100].id, "ev-101");
    EXPECT_TRUE(testutil::read_file(aside) == original);
    EXPECT_EQ(mode_of(aside), 0600u);
    EXPECT_EQ(log.with("event archive: 199 events kept, 1 unreadable skipped; the original is kept as "
                       "events.json.corrupt")
                  .size(),
              1u);
    // A later damaged text is kept under a name of its own, none replaced; the same text met
    // again (its save failed) is not copied twice.
    const std::string later = archive_text(5, 0, edit([](Json& j) { j.erase("title"); }));
    testutil::write_file(file, later);
    bool unkept = true;
    EXPECT_EQ(store::load(file, &unkept).size(), 4u);
    EXPECT_FALSE(unkept);
    EXPECT_TRUE(testutil::read_file(aside) == original);
    EXPECT_TRUE(testutil::read_file(d.path / "events.json.corrupt-2") == later);
    EXPECT_EQ(mode_of(d.path / "events.json.corrupt-2"), 0600u);
    EXPECT_EQ(store::load(file).size(), 4u);
    EXPECT_FALSE(fs::exists(d.path / "events.json.corrupt-3"));
    EXPECT_EQ(log.with("4 events kept, 1 unreadable skipped; the original is kept as events.json.corrupt-2").size(),
              1u);
    EXPECT_EQ(
        log.with("4 events kept, 1 unreadable skipped; an earlier copy of it is kept as events.json.corrupt-2").size(),
        1u);
  }
}

// Every name for a copy taken by other damage: the damaged original is the only copy of its
// text, and the load says so.
TEST(EventStore, ADamagedArchiveWithNoNameLeftForItsCopyIsReportedUnkept) {
  testutil::TempDir d;
  Logs log(d.path / "log");
  const fs::path file = d.path / "events.json";
  for (int n = 1; n <= store::kAsideNames; ++n)
    testutil::write_file(
        d.path / (n == 1 ? std::string("events.json.corrupt") : "events.json.corrupt-" + std::to_string(n)),
        "earlier damage " + std::to_string(n));
  std::string text = archive_text(10, -1, nullptr);
  text.resize(text.find("\"ev-5\""));
  testutil::write_file(file, text);
  bool unkept = false;
  EXPECT_EQ(store::load(file, &unkept).size(), 5u);
  EXPECT_TRUE(unkept);
  EXPECT_EQ(testutil::read_file(file), text);
  EXPECT_EQ(log.with("the original could not be kept aside (File exists), so it is not replaced").size(), 1u);
  EXPECT_FALSE(fs::exists(d.path / ("events.json.corrupt-" + std::to_string(store::kAsideNames + 1))));
}

TEST(EventStore, AFileCutShortKeepsEveryWholeEvent) {
  testutil::TempDir d;
  Logs log(d.path / "log");
  const fs::path file = d.path / "events.json";
  std::string text = archive_text(200, -1, nullptr);
  text.resize(text.find("\"ev-150\""));  // cut off inside event 150
  testutil::write_file(file, text);
  EXPECT_EQ(ids(store::load(file)).size(), 150u);
  EXPECT_EQ(testutil::read_file(d.path / "events.json.corrupt"), text);
  EXPECT_EQ(
      log.with("event archive: 150 events kept, 1 unreadable skipped, and the file ends before its closing bracket; "
               "the original is kept as events.json.corrupt")
          .size(),
      1u);
  // An empty file is no damage.
  testutil::write_file(file, " \n");
  fs::remove(d.path / "events.json.corrupt");
  EXPECT_TRUE(store::load(file).empty());
  EXPECT_FALSE(fs::exists(d.path / "events.json.corrupt"));
}

// Damage between two events or after the array costs no event, but is still kept and told.
TEST(EventStore, AStrayByteBetweenEventsCostsNone) {
  for (const std::string& stray : {std::string("x"), std::string("]"), std::string(1, '\0')}) {
    testutil::TempDir d;
    Logs log(d.path / "log");
    const fs::path file = d.path / "events.json";
    std::string text = archive_text(200, -1, nullptr);
    text.insert(text.find(",{\"id\":\"ev-100\"") + 1, stray);
    testutil::write_file(file, text + stray);
    auto got = store::load(file);
    ASSERT_EQ(got.size(), 200u);
    EXPECT_EQ(got[100].id, "ev-100");
    EXPECT_TRUE(testutil::read_file(d.path / "events.json.corrupt") == text + stray);
    EXPECT_EQ(log.with("event archive: 200 events kept, 0 unreadable skipped; the original is kept as "
                       "events.json.corrupt")
                  .size(),
              1u);
  }
}

TEST(EventStore, SaveMakesPrivateFilesAndReplacesWhole) {
  testutil::TempDir d;
  const fs::path file = d.path / "new" / "deeper" / "events.json";
  auto s = store::save(file, {ev("a", 5)});
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(ids(store::load(file)), std::vector<std::string>{"a"});
  ASSERT_TRUE(store::save(file, {ev("b", 6), ev("c", 7)}).ok());
  EXPECT_EQ(ids(store::load(file)), (std::vector<std::string>{"b", "c"}));
  // No temporary is left beside it.
  int entries = 0;
  for (auto& _ : fs::directory_iterator(file.parent_path())) (void)_, ++entries;
  EXPECT_EQ(entries, 1);
  // A folder named like the old fixed temporary no longer stops a save.
  fs::create_directory(file.string() + ".tmp");
  EXPECT_TRUE(store::save(file, {ev("d", 8)}).ok());
  EXPECT_EQ(ids(store::load(file)), std::vector<std::string>{"d"});
}

TEST(EventStore, FailedSaveKeepsTheOldArchive) {
  testutil::TempDir d;
  const fs::path dir = d.path / "data";
  const fs::path file = dir / "events.json";
  ASSERT_TRUE(store::save(file, {ev("old", 1)}).ok());
  const std::string before = testutil::read_file(file);
  auto count_entries = [&] {
    int n = 0;
    for (auto& _ : fs::directory_iterator(dir)) (void)_, ++n;
    return n;
  };
  std::vector<MarketEvent> bigger(50, ev("new", 2, std::string(200, 'x')));

  // A folder nobody may write into (root writes through folder modes, so there the
  // write itself is made to fail: a file-size limit the new text exceeds).
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0500);
    auto s = store::save(file, bigger);
    ::chmod(dir.c_str(), 0700);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "Permission denied");
  }
  {
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto prev = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto s = store::save(file, bigger);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, prev);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "File too large");
  }
  EXPECT_EQ(testutil::read_file(file), before);
  EXPECT_EQ(count_entries(), 1);  // no temporary left behind

  // Saving over a path that is a folder fails and leaves the folder's content alone.
  fs::create_directory(d.path / "taken");
  testutil::write_file(d.path / "taken" / "keep", "k");
  EXPECT_FALSE(store::save(d.path / "taken", {ev("x", 1)}).ok());
  EXPECT_EQ(testutil::read_file(d.path / "taken" / "keep"), "k");
  int entries = 0;
  for (auto& _ : fs::directory_iterator(d.path)) (void)_, ++entries;
  EXPECT_EQ(entries, 2);  // data and taken
  // A parent that is a file cannot become a folder.
  testutil::write_file(d.path / "blocker", "x");
  EXPECT_FALSE(store::save(d.path / "blocker" / "events.json", {ev("a", 1)}).ok());
}

TEST(EventStore, MergePruneBoundariesOrderAndIds) {
  struct Row {
    const char* name;
    std::vector<MarketEvent> archive;
    std::vector<MarketEvent> fresh;
    std::vector<std::string> want;
  };
  const std::int64_t now = 1'000'000;
  MarketEvent arch_a = ev("A", 100);
  arch_a.title = "archived";
  const std::vector<Row> rows = {
      {"window edge", {ev("in", 913'600), ev("out", 913'599)}, {}, {"in"}},
      {"zero time dropped", {ev("zero", 0)}, {ev("n", 999'999)}, {"n"}},
      {"newest first", {ev("a", 950'000)}, {ev("b", 990'000), ev("c", 960'000)}, {"b", "c", "a"}},
      {"equal times keep archive first", {ev("a", 950'000)}, {ev("b", 950'000)}, {"a", "b"}},
  };
  for (const auto& r : rows) EXPECT_EQ(ids(store::merge_prune(r.archive, r.fresh, now)), r.want) << r.name;
  // Repeated id: the newer one wins; with equal times the archived one.
  auto newer = store::merge_prune({ev("A", 950'000, "archived")}, {ev("A", 960'000, "fresh")}, now);
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0].title, "fresh");
  auto same = store::merge_prune({ev("A", 950'000, "archived")}, {ev("A", 950'000, "fresh")}, now);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].title, "archived");
  // Ids compare exactly, case included.
  EXPECT_EQ(store::merge_prune({ev("a", 950'000, "x")}, {ev("A", 950'000, "y")}, now).size(), 2u);
}

TEST(EventStore, MergePruneFoldsOneHeadlineDatesTheFutureAndIsBounded) {
  const std::int64_t now = 1'000'000;
  // One headline under a new id, in any case: one event, the newest copy.
  auto folded = store::merge_prune({ev("r-1", 950'000, "Oil Jumps")}, {ev("r-2", 960'000, "OIL JUMPS")}, now);
  ASSERT_EQ(ids(folded), std::vector<std::string>{"r-2"});
  // Another source's copy is the same headline, as the sweep counts repeats; with equal
  // times the archived one stays.
  MarketEvent other = ev("s-1", 950'000, "Oil Jumps");
  other.source = "Reuters World";
  EXPECT_EQ(ids(store::merge_prune({ev("r-1", 950'000, "Oil Jumps")}, {other}, now)), std::vector<std::string>{"r-1"});
  EXPECT_EQ(store::merge_prune({ev("r-1", 950'000, "Oil Jumps")}, {ev("r-3", 950'000, "Oil Slips")}, now).size(), 2u);
  // Any time ahead of the clock becomes now, however near.
  auto dated = store::merge_prune({ev("far", 4'070'908'800), ev("near", now + 120)}, {}, now);
  ASSERT_EQ(ids(dated), (std::vector<std::string>{"far", "near"}));
  EXPECT_EQ(dated[0].time, now);
  EXPECT_EQ(dated[1].time, now);
  // At most kMaxEvents, the newest.
  std::vector<MarketEvent> many;
  for (std::size_t k = 0; k < store::kMaxEvents + 5; ++k)
    many.push_back(ev("m-" + std::to_string(k), now - static_cast<std::int64_t>(k)));
  auto bounded = store::merge_prune(std::move(many), {ev("new", now)}, now);
  ASSERT_EQ(bounded.size(), store::kMaxEvents);
  EXPECT_EQ(bounded.front().id, "m-0");  // the archive's copy stays ahead at equal times
  EXPECT_EQ(bounded[1].id, "new");
  EXPECT_EQ(bounded.back().id, "m-" + std::to_string(store::kMaxEvents - 2));
}

TEST(EventStore, NowSecsIsWholeUnixSeconds) {
  const auto t = news::now_secs();
  EXPECT_GT(t, 1'700'000'000);
  EXPECT_LE(
      t, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
