// The book log: the record layout byte for byte, reads that stop at the last whole record,
// pruning, crash safety of appends and prunes, and the history the heatmap opens with.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "kraken/book_log.hpp"
#include "kraken/book_log_testing.hpp"
#include "news/log_lines.hpp"
#include "testutil.hpp"

namespace {

using namespace lode::kraken;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1714564800000;  // 2024-05-01T12:00:00Z

// The product is BTC/USD whatever file the record goes to: the tests choose the file by its path.
// The heat lists stay unset, so the book's own levels are written.
BookSnapshot snap(double mid, std::vector<BookLevel> bids, std::vector<BookLevel> asks) {
  BookSnapshot s;
  s.product = "BTC/USD";
  s.last = mid;
  s.bids = std::move(bids);
  s.asks = std::move(asks);
  return s;
}

std::string hex(const std::string& b) {
  // The bytes are read as unsigned char below: where plain char is signed, a byte such as 0xe8
  // would turn negative and index before this table.
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Points the data folder at a temporary directory and holds the wall clock at kNow, so record
// times and the pruning cutoff are exact. The environment, the clock and the rename hook belong to
// the whole process and are put back after each test.
class BookLog : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
  std::string saved_data;
  fs::path dir;

  void SetUp() override {
    // Left empty when the variable is unset, in which case TearDown removes it again.
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_data = v;
    ::setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
    dir = tmp.path / "com.lodestone.desktop";
    at(kNow);
  }
  void TearDown() override {
    if (saved_data.empty())
      ::unsetenv("XDG_DATA_HOME");
    else
      ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
    lode::clock::testing::reset();
    lode::kraken::testing::set_before_rename(nullptr);
  }
  static void at(std::int64_t ms) {
    lode::clock::testing::set_wall([ms] { return lode::UtcTime(std::chrono::milliseconds(ms)); });
  }
  // Dereferences without a check: book_log_path gives nothing when the data folder cannot be used,
  // which the last fixture test sets up on purpose.
  fs::path path(const std::string& pair) { return *book_log_path(pair); }
  // An append stamps its record with the wall clock, so moving the clock is how a test writes an
  // old record. The clock then returns to kNow for the prunes and reads that follow. Each record
  // has two levels and takes 14 + 2 * 8 = 30 bytes.
  void append_at(const fs::path& p, std::int64_t ms, double mid = 100) {
    at(ms);
    ASSERT_TRUE(append_book_log(p, snap(mid, {{mid - 1, 1}}, {{mid + 1, 2}})));
    at(kNow);
  }
};

TEST_F(BookLog, GoldenRecordAndFileNames) {
  at(1714564800000);
  auto p = path("BTC/USD");
  EXPECT_EQ(p.filename(), "book-BTCUSD.bin");
  EXPECT_EQ(book_log_name("PF_XBTUSD"), "book-PF_XBTUSD.bin");
  // Slashes, dots, hyphens and colons are dropped, so a pair name cannot lead out of the folder;
  // an underscore and the letters' case stay.
  EXPECT_EQ(book_log_name("../e-t/h:"), "book-eth.bin");
  ASSERT_TRUE(append_book_log(p, snap(65000.5, {{65000.0, 1.5}}, {{65001.0, 2.0}})));
  // The magic ZQH1, then little-endian fields: the time in 8 bytes (009e06348f010000 is
  // 1714564800000), the mid as a 4-byte float, the level count in 2 bytes (0200), then price and
  // size as floats for each level, bids before asks. Files already on disk have this layout, so a
  // change here makes them unreadable.
  EXPECT_EQ(hex(testutil::read_file(p)), "5a514831009e06348f01000080e87d47020000e87d470000c03f00e97d4700000040");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Only the owner may read the log or enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second append writes no magic.
  ASSERT_TRUE(append_book_log(p, snap(65000.5, {{65000.0, 1.5}}, {{65001.0, 2.0}})));
  EXPECT_EQ(testutil::read_file(p).size(), 4u + 2 * 30);
  auto cols = read_book_log(p);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].t, 1714564800000);
  EXPECT_EQ(cols[0].levels.size(), 2u);
}

TEST_F(BookLog, HeatListsReplaceTheBookLevelsSideBySide) {
  std::vector<BookLevel> many(400, BookLevel{1, 1});
  auto s = snap(1, std::vector<BookLevel>(200, BookLevel{1, 1}), std::vector<BookLevel>(200, BookLevel{2, 1}));
  EXPECT_EQ(encode_record(s, 0)->size(), 14u + 8 * 400);
  s.heat_bids = many;
  s.heat_asks = many;
  EXPECT_EQ(encode_record(s, 0)->size(), 14u + 8 * 800);
  s.heat_asks.reset();  // each side chosen by itself
  EXPECT_EQ(encode_record(s, 0)->size(), 14u + 8 * 600);
  // The count field has 2 bytes, so 65,535 is the most it can hold. A larger record is refused
  // whole, before a file is created for it.
  s.heat_bids = std::vector<BookLevel>(65536, BookLevel{1, 1});
  EXPECT_FALSE(encode_record(s, 0).has_value());  // over 65,535 levels: not written
  EXPECT_FALSE(append_book_log(path("BIG/USD"), s));
  EXPECT_FALSE(fs::exists(path("BIG/USD")));
}

TEST_F(BookLog, ReadsStopAtTheLastWholeRecord) {
  auto p = path("ETH/USD");
  append_at(p, kNow);
  // 34 bytes: the magic, then one record of 30. From offset 4 on it is a record that can be put
  // behind another, and the cases below cut that copy at different points.
  std::string whole = testutil::read_file(p);
  struct Case {
    std::string bytes;
    std::size_t records;
  } cases[] = {
      {"ZQH", 0},
      {"XXXX" + whole.substr(4), 0},
      {whole, 1},
      {whole + whole.substr(4, 13), 1},                        // header cut short
      {whole + whole.substr(4, 14) + std::string(8, 'x'), 1},  // says 2 levels, holds 1
      {whole + whole.substr(4), 2},
  };
  for (const auto& c : cases) {
    testutil::write_file(p, c.bytes);
    EXPECT_EQ(read_book_log(p).size(), c.records) << c.bytes.size();
  }
  // A missing file reads as empty, not as an error.
  EXPECT_TRUE(read_book_log(dir / "book-NONE.bin").empty());
}

TEST_F(BookLog, PruneDropsRecordsOlderThanThirtySixHours) {
  auto young = path("A/USD");
  append_at(young, kNow - 1000);
  // Older than the record before it in the file, so the file is not in time order here.
  append_at(young, kNow - kBookKeepMs);  // at the cutoff: kept
  std::string before = testutil::read_file(young);
  prune_book_log(young);
  // With nothing to drop, the contents stay byte for byte the same.
  EXPECT_EQ(testutil::read_file(young), before);

  auto old = path("B/USD");
  append_at(old, kNow - kBookKeepMs - 1);
  append_at(old, kNow - kBookKeepMs - 5000);
  prune_book_log(old);
  // A log whose records are all too old keeps its magic and is not deleted.
  EXPECT_EQ(testutil::read_file(old), "ZQH1");
  append_at(old, kNow);
  EXPECT_EQ(read_book_log(old).size(), 1u);  // after the lone magic, no second magic

  auto mixed = path("C/USD");
  append_at(mixed, kNow - kBookKeepMs - 1, 50);
  append_at(mixed, kNow - 10, 60);
  prune_book_log(mixed);
  auto cols = read_book_log(mixed);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].mid, 60.0f);
  struct stat st {};
  ASSERT_EQ(::stat(mixed.c_str(), &st), 0);
  // The pruned file must still be readable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BookLog, ACutShortTailIsRepairedBeforeTheFirstAppend) {
  auto p = path("TAIL/USD");
  append_at(p, kNow - 3000);
  append_at(p, kNow - 2000);
  std::string whole = testutil::read_file(p);
  // 20 of a record's 30 bytes: the whole header and 6 bytes of the first level. The file was
  // already appended to in this process and is now changed from outside, which the next append
  // still has to notice.
  testutil::write_file(p, whole + whole.substr(4, 20));  // an append cut short
  // Without the repair the next record would sit after the fragment, unreadable.
  append_at(p, kNow - 1000);
  append_at(p, kNow);
  auto cols = read_book_log(p);
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[3].t, kNow);
  // 124 bytes: the 20 of the fragment are gone and no whole record was lost.
  EXPECT_EQ(testutil::read_file(p).size(), 4u + 4 * 30);
}

// Seven records of 60 levels (494 bytes each), one bit flipped or bytes wiped in one of them:
// readers pass over that record alone, and the first append copies the file aside and
// rewrites it without the damage. Only the last record may be cut as unfinished.
TEST_F(BookLog, ADamagedRecordCostsItselfNotTheRecordsAfterIt) {
  constexpr std::size_t kRecord = 14 + 8 * 60;
  // Offset of record k, counted from 1, behind the 4 bytes of magic: rec(1) is 4, rec(2) is 498.
  auto rec = [](int k) { return 4 + (k - 1) * kRecord; };
  // Within a record bytes 0 to 7 are the time and 12 and 13 the level count, here 60 (0x003c).
  // Flipping 0x80 in byte 13 makes it 32,828, 0x01 in byte 12 makes it 61, and 0x04 makes it 56.
  // That last record can still be read with its 56 levels, so no time is missing, but the 32 bytes
  // left over still count as damage.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    int lost;  // the record that holds the damage; 0 when it keeps what it says it holds
  } cases[] = {
      {"level count, high bit", [&](std::string& b) { b[rec(2) + 13] ^= 0x80; }, 2},
      {"level count, one more", [&](std::string& b) { b[rec(2) + 12] ^= 0x01; }, 2},
      {"level count, four fewer", [&](std::string& b) { b[rec(2) + 12] ^= 0x04; }, 0},
      {"time", [&](std::string& b) { b[rec(3) + 7] ^= 0x40; }, 3},
      {"run of NULs", [&](std::string& b) { std::fill(b.begin() + rec(4), b.begin() + rec(5), '\0'); }, 4},
      {"first record's level count", [&](std::string& b) { b[rec(1) + 13] ^= 0x01; }, 1},
      {"last record's level count", [&](std::string& b) { b[rec(7) + 13] ^= 0x80; }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index gives each one its own file, so no repair or kept copy carries over to the
    // next.
    auto p = path(std::string("PF_") + std::to_string(&c - cases));
    // Recorded by an earlier run: this one meets the file first at its next append.
    std::vector<BookLevel> bids(30, BookLevel{99, 1}), asks(30, BookLevel{101, 2});
    std::string bytes = "ZQH1";
    // Times run from kNow - 7000 to kNow - 1000, one second apart: well inside the kept span, and
    // recent enough that the history gives each record its own column.
    for (int k = 1; k <= 7; ++k) bytes += *encode_record(snap(100 + k, bids, asks), kNow - 8000 + 1000 * k);
    ASSERT_EQ(bytes.size(), 4 + 7 * kRecord);
    c.damage(bytes);
    testutil::write_file(p, bytes);
    std::vector<std::int64_t> expected;
    for (int k = 1; k <= 7; ++k)
      if (k != c.lost) expected.push_back(kNow - 8000 + 1000 * k);
    auto times = [](const std::vector<RawCol>& cols) {
      std::vector<std::int64_t> out;
      for (const auto& col : cols) out.push_back(col.t);
      return out;
    };
    EXPECT_EQ(times(read_book_log(p)), expected);
    // The history passes over the damage in the same way, before anything has repaired the file.
    EXPECT_EQ(book_history(std::string("PF_") + std::to_string(&c - cases)).size(), expected.size());

    // Opened before the append, because that append does the repair and writes the line looked for
    // below.
    Logs log(tmp.path / "logs");
    append_at(p, kNow);
    expected.push_back(kNow);
    EXPECT_EQ(times(read_book_log(p)), expected);
    const fs::path aside = p.string() + ".corrupt";
    if (c.lost == 7) {
      // The true end: an unfinished record as far as anyone can tell, cut.
      EXPECT_FALSE(fs::exists(aside));
      EXPECT_EQ(log.with(p.filename().string() + ": cut 494 bytes of an unfinished record").size(), 1u);
      continue;
    }
    // The copy holds the file as it was, damage included, so nothing is lost by the rewrite.
    EXPECT_TRUE(testutil::read_file(aside) == bytes);
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto lines = log.with("book log " + p.filename().string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": 1 damaged records skipped"), std::string::npos) << lines[0];
    // The count leaves out the record just appended: 6 kept when one was lost, 7 when the damaged
    // one could still be read.
    EXPECT_NE(lines[0].find(fmt::format(", {} records kept; the original is kept as {}", expected.size() - 1,
                                        aside.filename().string())),
              std::string::npos)
        << lines[0];
  }
}

// Files as recorders have always written them read whole, whatever the clock said.
TEST_F(BookLog, RecordsOfAnyTimeARecorderCanWriteStayReadable) {
  auto p = path("CLOCK/USD");
  // From the epoch itself to the last millisecond of 2099, with a repeated time. A check for
  // damage that found such times implausible would throw away good records.
  const std::int64_t times[] = {0, 0, 1, 86'400'000, kNow, 4'102'444'799'999};
  std::string bytes = "ZQH1";
  for (std::int64_t t : times) bytes += *encode_record(snap(0, {{1, 1}}, {}), t);
  // A bare header of 14 bytes with a count of 0 is a valid record.
  bytes += *encode_record(snap(0, {}, {}), kNow);  // no levels and no mid
  testutil::write_file(p, bytes);
  auto cols = read_book_log(p);
  ASSERT_EQ(cols.size(), std::size(times) + 1);
  for (std::size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(cols[i].t, times[i]);
  append_at(p, kNow);
  EXPECT_EQ(read_book_log(p).size(), std::size(times) + 2);
  // The append found nothing to repair, so no copy was set aside.
  EXPECT_FALSE(fs::exists(p.string() + ".corrupt"));
}

TEST_F(BookLog, AFileThatIsNotABookLogIsSetAside) {
  auto p = path("SOL/USD");
  // Without the magic the file is no log at all: it is moved whole to .bad, unlike a log with
  // damaged records, whose copy is named .corrupt.
  testutil::write_file(p, "XXXXjunk");
  prune_book_log(p);
  EXPECT_EQ(testutil::read_file(fs::path(p.string() + ".bad")), "XXXXjunk");
  append_at(p, kNow);
  EXPECT_EQ(testutil::read_file(p).substr(0, 4), "ZQH1");
  EXPECT_EQ(read_book_log(p).size(), 1u);
  testutil::write_file(p, "YYYYmore");  // a second one replaces the kept copy
  append_at(p, kNow);
  EXPECT_EQ(testutil::read_file(fs::path(p.string() + ".bad")), "YYYYmore");
  EXPECT_EQ(read_book_log(p).size(), 1u);
}

TEST_F(BookLog, APruneKilledBeforeItsRenameLeavesTheOldFile) {
  auto p = path("KILL/USD");
  // One record past the cutoft gives the prune something to drop, so that it gets as far as the
  // rename.
  append_at(p, kNow - kBookKeepMs - 1);
  append_at(p, kNow);
  std::string before = testutil::read_file(p);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends the child at the moment the new file would replace the old one. _exit skips the exit
    // handlers and destructors, which belong to the parent's test run.
    lode::kraken::testing::set_before_rename([] { ::_exit(3); });
    prune_book_log(p);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3 shows that the hook was reached; 0 would mean the prune finished without it.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(testutil::read_file(p), before);
  EXPECT_EQ(read_book_log(p).size(), 2u);
}

TEST_F(BookLog, ARefusedWriteLeavesTheFileWhole) {
  auto p = path("FULL/USD");
  append_at(p, kNow);
  std::string before = testutil::read_file(p);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    // 34 + 100 = 134 bytes, while the next record needs 14 + 8 * 400 = 3214. With SIGXFSZ ignored,
    // the write past the limit fails with an error instead of killing the process. The limit is
    // set in a child so that the other tests do not run under it.
    lim.rlim_cur = lim.rlim_max = before.size() + 100;  // room for part of the next record only
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<BookLevel> lv(200, BookLevel{1, 1});
    bool ok = append_book_log(p, snap(1, lv, lv));
    ::_exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the append said it failed
  // Whatever part of the record reached the file has been taken off again.
  EXPECT_EQ(testutil::read_file(p), before);
}

TEST_F(BookLog, AnAppenderAndAReaderSeeWholeRecordsOnly) {
  auto p = path("RACE/USD");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<BookLevel> lv(400, BookLevel{65000, 1.5});
    // The results are ignored here; the count of 300 after the join shows that each append worked.
    for (int i = 0; i < 300; ++i) (void)append_book_log(p, snap(65000, lv, lv));
    done = true;
  });
  std::size_t seen = 0;
  while (!done) {
    auto cols = read_book_log(p);
    // A reader may miss the newest record but must never see fewer than before.
    EXPECT_GE(cols.size(), seen);
    seen = cols.size();
    for (const auto& c : cols) {
      ASSERT_EQ(c.levels.size(), 800u);
      ASSERT_EQ(c.levels.back().first, 65000.0f);
    }
  }
  writer.join();
  EXPECT_EQ(read_book_log(p).size(), 300u);
}

TEST_F(BookLog, HistoryJoinsThePerpetualAndThinsOlderColumns) {
  auto own = path("BTC/USD");
  auto perp = path("PF_XBTUSD");
  // Rounded down to a whole minute, so that the offsets of 10, 20 and 30 seconds fall into one
  // minute and 60 seconds starts the next.
  std::int64_t minute90 = (kNow - 90 * 60'000) / 60'000 * 60'000;
  append_at(own, minute90 + 20'000, 1);   // same minute, 90 minutes ago: one column
  append_at(perp, minute90 + 10'000, 2);  // the earliest of the three, from the perpetual
  append_at(own, minute90 + 30'000, 3);
  append_at(own, minute90 + 60'000, 4);       // next minute: its own column
  append_at(own, kNow - kBookKeepMs - 1, 5);  // past 36 hours: left out
  append_at(own, kNow - 20'000, 6);           // recent, 10 s apart: both kept
  append_at(perp, kNow - 10'000, 65000.1);
  Json h = book_history("BTC/USD");
  // One column for the shared minute, one for the minute after it, and the two recent ones; the
  // record past the cutoff is missing.
  ASSERT_EQ(h.size(), 4u) << h.dump();
  EXPECT_EQ(h[0]["t"], minute90 + 10'000);
  // The width in milliseconds: a minute for the older, thinned columns, 5 seconds for the recent
  // ones.
  EXPECT_EQ(h[0]["w"], 60000);
  EXPECT_EQ(h[0]["mid"], 2.0);
  EXPECT_EQ(h[1]["t"], minute90 + 60'000);
  EXPECT_EQ(h[2]["w"], 5000);
  EXPECT_EQ(h[3]["w"], 5000);
  // The mid is the stored float widened to a double, while the levels print the shortest text of
  // their floats, hence 64999.1 below.
  EXPECT_EQ(h[3]["mid"].get<double>(), 65000.1015625);
  EXPECT_EQ(h[3]["levels"].dump(), "[[64999.1,1.0],[65001.1,2.0]]");
  EXPECT_EQ(h[3].begin().key(), "t");

  // One record 90 minutes old and one recent; the BTC/USD file is not joined in this direction.
  EXPECT_EQ(book_history("PF_XBTUSD").size(), 2u);  // its own file alone
  // Only a pair quoted in exactly USD joins a perpetual.
  struct Case {
    const char* product;
    std::optional<std::string> perp;
  } cases[] = {{"BTC/USD", "PF_XBTUSD"},
               {"ETH/USD", "PF_ETHUSD"},
               {"ETH/EUR", std::nullopt},
               {"ETH/USDT", std::nullopt},
               {"PF_XBTUSD", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(history_perpetual(c.product), c.perp) << c.product;
  EXPECT_TRUE(book_history("ETH/EUR").empty());
}

TEST_F(BookLog, HistoryWithoutADataFolderIsEmpty) {
  // A regular file where the data folder should be: no folder can be made beneath it, so there is
  // no path for a log.
  auto blocker = tmp.path / "file";
  testutil::write_file(blocker, "x");
  ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
  EXPECT_FALSE(book_log_path("BTC/USD").has_value());
  // An empty array and not null, so a caller can go through it without a check.
  EXPECT_EQ(book_history("BTC/USD"), Json::array());
}

TEST(BookLogFloats, ShortestTextOfTheStoredFloat) {
  // The nearest float to 65000.1 is 65000.1015625. Widening it directly shows those extra digits;
  // float_shortest gives the double that prints as the short text.
  EXPECT_EQ(Json(float_shortest(65000.1f)).dump(), "65000.1");
  EXPECT_EQ(Json(static_cast<double>(65000.1f)).dump(), "65000.1015625");
  EXPECT_EQ(Json(float_shortest(0.5f)).dump(), "0.5");
}

}  // namespace
