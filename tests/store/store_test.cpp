/*
 * Drives the store through its free functions and checks the results in three ways: by the
 * returned value or message, by reading the rows back, and by opening a second connection on the
 * same file. The store is one per process, so tests close it before they start and share it with
 * no object to pass around. Those on the StoreTest fixture get a fresh open store in a private
 * folder, while the StoreInit tests set XDG_DATA_HOME and open it themselves. Rows the store would
 * not write itself are planted through the second connection.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "store/store.hpp"
#include "store_fixture.hpp"

namespace lode {
namespace {

using testing_store::LogCapture;
using testing_store::make_temp_dir;
using testing_store::StoreTest;
namespace fs = std::filesystem;

// The single result row must be stepped to before its column is read. SQLite answers 0 for a file
// nobody has stamped.
std::int64_t version_of(store::sql::Conn& c) {
  auto st = c.prepare("PRAGMA user_version");
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(st->step().value());
  return st->column_i64(0).value();
}

// The mask drops the file type bits, so a regular file's 0100600 comes back as 0600 and compares
// directly with an octal literal.
int mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Points into the caller's vector, so the result is good only while that vector lives unchanged.
// An absent key gives null: a test that dereferences the result at once relies on the row being
// there.
const store::JournalRow* find_row(const std::vector<store::JournalRow>& rows, const std::string& key) {
  for (const auto& r : rows)
    if (r.trade_key == key) return &r;
  return nullptr;
}

// ---- opening -----------------------------------------------------------------------

TEST(StoreInit, FirstStartMigratesAndSecondStartOnlyOpens) {
  store::close();
  fs::path root = make_temp_dir();
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // init takes no path, so the variable has to be set before it runs; this is where it is expected
  // to put the file.
  fs::path db = root / "data" / "com.lodestone.desktop" / "lodestone.db";
  {
    LogCapture logs(root / "logs");
    auto s = store::init();
    ASSERT_TRUE(s.ok()) << s.message();
    auto lines = logs.lines();
    // An exact count, so an extra log line on a first start fails here. The order matters too: the
    // migration is logged before the opening.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("[store][INFO] schema migrated to v1"));
    EXPECT_TRUE(lines[1].ends_with("[store][INFO] opened " + db.string()));
  }
  EXPECT_EQ(mode_of(db.parent_path()), 0700);
  EXPECT_EQ(mode_of(db), 0600);
  {
    // Opened while the store still holds the file. WAL mode is recorded in the database itself,
    // which is why a separate connection can see it.
    auto c = store::sql::Conn::open(db);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(version_of(*c), 1);
    auto mode = c->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode->step().value());
    EXPECT_EQ(mode->column_text(0).value(), "wal");
  }
  store::close();
  {
    // A new capture starts with no lines, so the single line expected below belongs to this second
    // start alone: the file is already at version 1 and no migration is logged.
    LogCapture logs(root / "logs");
    ASSERT_TRUE(store::init().ok());
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[store][INFO] opened " + db.string()));
  }
  store::close();
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

TEST(StoreInit, FailureLeavesTheStoreClosed) {
  store::close();
  fs::path root = make_temp_dir();
  // A file where the data folder should be: the folder cannot be made.
  { std::ofstream(root / "blocker") << "x"; }
  ::setenv("XDG_DATA_HOME", (root / "blocker").c_str(), 1);
  EXPECT_FALSE(store::init().ok());
  // open_at does not make the parent folder, so a path under a folder that does not exist fails.
  EXPECT_FALSE(store::open_at(root / "missing" / "lodestone.db").ok());
  EXPECT_EQ(store::journal_all().message(), "store is not open");
  ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(root);
}

class StoreVersionReset : public StoreTest, public ::testing::WithParamInterface<int> {};

// Winds the stamped version back behind the store's back, then reopens. The schema batch has to
// cope with tables that already exist: the version returns to 1 and the one note survives.
TEST_P(StoreVersionReset, SchemaBatchRunsAgainHarmlessly) {
  ASSERT_TRUE(store::journal_set("k", "kept", {}, 5).ok());
  store::close();
  {
    auto c = outside();
    ASSERT_TRUE(c.exec(("PRAGMA user_version = " + std::to_string(GetParam())).c_str()).ok());
  }
  ASSERT_TRUE(store::open_at(db_).ok());
  auto c = outside();
  EXPECT_EQ(version_of(c), 1);
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].note, "kept");
}

// Both values are below 1, the version the store stamps, so each makes the migration run again; -1
// covers a stamp that is not simply unset.
INSTANTIATE_TEST_SUITE_P(Versions, StoreVersionReset, ::testing::Values(0, -1));

// ---- prologue ------------------------------------------------------------------------

TEST(StorePrologue, EveryCommandFailsWhenNotOpen) {
  store::close();
  const std::string closed = "store is not open";
  EXPECT_EQ(store::journal_set("k", "n", {}, 1).message(), closed);
  EXPECT_EQ(store::journal_all().message(), closed);
  // Even an empty import fails, so a closed store is reported although there are no rows to write.
  EXPECT_EQ(store::journal_import({}).message(), closed);
  EXPECT_EQ(store::series_append("s", "x", 1, "{}").message(), closed);
  EXPECT_EQ(store::series_range("s", "x", 0, 1, std::nullopt).message(), closed);
  EXPECT_EQ(store::series_prune("s", 1).message(), closed);
}

// The exception does not escape with_db but comes back as an error. Later calls fail with the same
// message, even through functions that had no part in the throw.
TEST_F(StoreTest, AHolderThatThrowsPoisonsTheLock) {
  auto r = store::with_db<int>([](store::sql::Conn&) -> Result<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.message(), "store lock poisoned");
  EXPECT_EQ(store::journal_all().message(), "store lock poisoned");
  EXPECT_EQ(store::series_prune("s", 1).message(), "store lock poisoned");
}

// The message is compared whole, so SQLite's text must arrive without a prefix. The series table
// is untouched, and an append to it shows that the two failures did not spoil the connection.
TEST_F(StoreTest, SqliteErrorsPassThroughAndTheConnectionStaysUsable) {
  {
    auto c = outside();
    ASSERT_TRUE(c.exec("DROP TABLE journal").ok());
  }
  EXPECT_EQ(store::journal_all().message(), "no such table: journal");
  EXPECT_EQ(store::journal_set("k", "n", {}, 1).message(), "no such table: journal");
  EXPECT_TRUE(store::series_append("s", "x", 1, "{}").ok());
}

// ---- journal ---------------------------------------------------------------------------

struct SetCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  std::string note;
  std::vector<std::string> tags;
  bool stored;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class JournalSetRule : public StoreTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(JournalSetRule, BlankNoteAndNoTagsDeletesOtherwiseStoresUnchanged) {
  const auto& c = GetParam();
  // An existing row gives the delete something to remove, and shows an overwrite that did not
  // happen.
  ASSERT_TRUE(store::journal_set("t:ES", "before", {"x"}, 1).ok());
  ASSERT_TRUE(store::journal_set("t:ES", c.note, c.tags, 2).ok());
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok());
  const auto* r = find_row(*rows, "t:ES");
  if (!c.stored) {
    EXPECT_EQ(r, nullptr);
    return;
  }
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->note, c.note);
  EXPECT_EQ(r->tags, c.tags);
  EXPECT_EQ(r->edited, 2);
}

// Blank covers Unicode spaces as well as ASCII ones. A list holding one empty tag still counts as
// having tags, so that row is stored, and "  x " keeps its padding.
INSTANTIATE_TEST_SUITE_P(Cases, JournalSetRule,
                         ::testing::Values(SetCase{"ThreeBlanks", "   ", {}, false}, SetCase{"Empty", "", {}, false},
                                           SetCase{"TabsAndNewlines", "\t\n ", {}, false},
                                           SetCase{"UnicodeSpaces", "\u00a0\u3000", {}, false},
                                           SetCase{"PaddedText", "  x ", {}, true},
                                           SetCase{"EmptyNoteOneTag", "", {"win"}, true},
                                           SetCase{"BlankNoteEmptyTag", "  ", {""}, true},
                                           SetCase{"TagsKeepOrder", "n", {"b", "a"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, JournalDeleteOfAnAbsentKeyIsNoError) { EXPECT_TRUE(store::journal_set("nobody", " ", {}, 1).ok()); }

// Edit times are stored, not compared: 100 replaces 200. Tags are replaced as well, not merged.
TEST_F(StoreTest, JournalNewestCallWinsEvenWithAnOlderEditTime) {
  ASSERT_TRUE(store::journal_set("k", "first", {"a"}, 200).ok());
  ASSERT_TRUE(store::journal_set("k", "second", {"b", "c"}, 100).ok());
  auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].note, "second");
  EXPECT_EQ(rows[0].tags, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(rows[0].edited, 100);
}

TEST_F(StoreTest, JournalTagsAreStoredAsCompactJson) {
  ASSERT_TRUE(store::journal_set("k", "n", {"a b", "c\"d"}, 1).ok());
  auto c = outside();
  auto st = c.prepare("SELECT tags FROM journal WHERE trade_key = 'k'");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_text(0).value(), R"(["a b","c\"d"])");
}

TEST_F(StoreTest, JournalAllEmptyAndUnreadableTags) {
  EXPECT_TRUE(store::journal_all().value().empty());
  {
    auto c = outside();
    // Three ways to be unreadable: not JSON, an object instead of an array, and an array with a
    // number in it. In the last, the valid "x" is dropped too, since the list is taken whole or
    // not at all.
    ASSERT_TRUE(c.exec("INSERT INTO journal VALUES ('a', 'n', 'oops', 1);"
                       "INSERT INTO journal VALUES ('b', 'n', '{\"x\":1}', 2);"
                       "INSERT INTO journal VALUES ('c', 'n', '[1, \"x\"]', 3);"
                       "INSERT INTO journal VALUES ('d', 'n', '[\"ok\"]', 4);")
                    .ok());
  }
  auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 4u);
  // Shown as none, and marked: what is stored is not what is shown.
  for (const char* k : {"a", "b", "c"}) {
    EXPECT_TRUE(find_row(rows, k)->tags.empty()) << k;
    EXPECT_EQ(find_row(rows, k)->damaged, std::vector<std::string>{"tags"}) << k;
  }
  EXPECT_EQ(find_row(rows, "d")->tags, std::vector<std::string>{"ok"});
  EXPECT_TRUE(find_row(rows, "d")->damaged.empty());
}

TEST_F(StoreTest, JournalAllMarksARowWithAnUnreadableColumnAndReadsTheRest) {
  {
    auto c = outside();
    // SQLite keeps text it cannot convert to a number, so 'late' goes in as it is. It reads back
    // as 0 with the column named in damaged, and row a is unaffected.
    ASSERT_TRUE(c.exec("INSERT INTO journal VALUES ('a', 'n', '[]', 1);"
                       "INSERT INTO journal VALUES ('b', 'n', '[]', 'late');")
                    .ok());
  }
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE(find_row(*rows, "a")->damaged.empty());
  EXPECT_EQ(find_row(*rows, "b")->damaged, std::vector<std::string>{"edited"});
  EXPECT_EQ(find_row(*rows, "b")->edited, 0);
}

TEST_F(StoreTest, JournalImportInsertsOnlyAbsentKeys) {
  ASSERT_TRUE(store::journal_set("old", "mine", {"keep"}, 1).ok());
  std::vector<store::JournalRow> in = {
      {"new1", "a", {"x"}, 10},
      {"old", "theirs", {}, 99},
      {"new2", "", {}, 11},     // no delete rule here: inserted like any other
      {"new1", "dup", {}, 12},  // second occurrence ignored
  };
  auto n = store::journal_import(in);
  ASSERT_TRUE(n.ok()) << n.message();
  // Counts rows inserted, not rows given: new1 and new2 out of four.
  EXPECT_EQ(*n, 2u);
  auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(find_row(rows, "old")->note, "mine");
  EXPECT_EQ(find_row(rows, "old")->edited, 1);
  EXPECT_EQ(find_row(rows, "new1")->note, "a");
  EXPECT_EQ(find_row(rows, "new2")->note, "");
}

TEST_F(StoreTest, JournalImportStopsAtTheFirstFailureKeepingEarlierRows) {
  {
    // The trigger makes one chosen key fail in the middle of a batch, which ordinary rows would
    // not do.
    auto c = outside();
    ASSERT_TRUE(c.exec("CREATE TRIGGER refuse BEFORE INSERT ON journal WHEN NEW.trade_key = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;")
                    .ok());
  }
  auto n = store::journal_import({{"a", "n", {}, 1}, {"bad", "n", {}, 2}, {"c", "n", {}, 3}});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.message(), "refused by trigger");
  auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].trade_key, "a");
  // Answers 1 because c was never reached in the failed import; had it been stored, the key would
  // be skipped and the count 0.
  EXPECT_EQ(store::journal_import({{"c", "n", {}, 3}}).value(), 1u);
}

}  // namespace
}  // namespace lode
