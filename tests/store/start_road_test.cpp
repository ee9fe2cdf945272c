// The start's road on stores met in the field: a store reached through a symbolic link, a
// read error that passes inside the quick check, a damage mark that cannot be removed or
// written, a copy's log whose database copy was moved away, a store a newer version wrote,
// and what the trader reads when the disk or SQLite fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "core/text.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using namespace testing_store;
using testutil::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> shim_env(const std::string& call, const std::string& path, int error, int times) {
  return {std::string("LD_PRELOAD=") + LODESTONE_FAULT_SHIM, "LODE_FAULT_CALL=" + call, "LODE_FAULT_PATH=" + path,
          "LODE_FAULT_ERRNO=" + std::to_string(error), "LODE_FAULT_TIMES=" + std::to_string(times)};
}

// A store of `notes` notes made and closed by this process at `db`.
void closed_store(const fs::path& db, int notes) {
  fs::create_directories(db.parent_path());
  store::close();
  ASSERT_TRUE(store::open_at(db).ok());
  for (int i = 0; i < notes; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(300, 'n'), {"x"}, i).ok());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(store::series_append("gex1m", "SPX", i, std::string(200, 'p')).ok());
  store::close();
}

fs::path beside_of(fs::path file, const char* suffix) {
  file += suffix;
  return file;
}

void flip(const fs::path& file, std::size_t at) {
  std::string bytes = testutil::read_file(file);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  testutil::write_file(file, bytes);
}

class StartRoad : public StoreFolderTest {};

// The store's file is a link to a file in another folder, whose log holds the newest 40 notes
// and 40 edits; its series root page is damaged. The link is resolved once: the real file and
// its log are copied and made afresh in their folder, the link stays a link, every note is
// there with its edit, and each point is there or told.
TEST_F(StartRoad, AStoreReachedThroughALinkKeepsItsLog) {
  const fs::path other = dir_ / "other", real = other / "store.db";
  fs::create_directories(other);
  closed_store(real, 60);
  const std::size_t series_root = root_page_offset(real, "series");
  ASSERT_TRUE(store::open_at(real).ok());
  std::vector<store::JournalRow> fresh;
  for (int i = 0; i < 40; ++i) fresh.push_back({"n" + std::to_string(i) + ":NQ", "new", {"new"}, 1000 + i});
  ASSERT_EQ(store::journal_import(fresh).value(), 40u);
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", "edited", {"edit"}, 2000 + i).ok());
  fs::copy_file(real, dir_ / "held-db");
  fs::copy_file(beside_of(real, "-wal"), dir_ / "held-wal");
  store::close();
  fs::rename(dir_ / "held-db", real);
  fs::rename(dir_ / "held-wal", beside_of(real, "-wal"));
  fs::remove(beside_of(real, "-shm"));
  flip(real, series_root);
  fs::create_symlink(real, db_);

  ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
  const store::Report r = store::report();
  EXPECT_NE(r.damage.find("is damaged"), std::string::npos) << r.damage;
  EXPECT_EQ(r.copy, (other / "store.db.corrupt").string());
  EXPECT_EQ(r.recovered, 100);
  EXPECT_EQ(r.unrecovered, 0);
  // The points the damaged root page itself held are told, not lost unsaid.
  EXPECT_GE(r.unrecovered_points, 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(db_)));
  EXPECT_EQ(fs::read_symlink(db_), real);
  const auto rows = store::journal_all().value();
  ASSERT_EQ(rows.size(), 100u);
  for (const auto& row : rows) {
    const int i = std::stoi(row.trade_key.substr(1));
    if (row.trade_key[0] == 'n')
      EXPECT_EQ(row.note, "new");
    else
      EXPECT_EQ(row.note, i < 40 ? "edited" : std::string(300, 'n')) << row.trade_key;
  }
  EXPECT_EQ(store::series_range("gex1m", "SPX", 0, 1000, std::nullopt).value().size() + r.unrecovered_points, 100u);
}

// A link whose file is not there (a disk not mounted): the store stays closed and says so; no
// empty store is made in its place.
TEST_F(StartRoad, ALinkToAFileNotThereLeavesTheStoreClosed) {
  const fs::path gone = dir_ / "unmounted" / "store.db";
  fs::create_symlink(gone, db_);
  auto s = store::open_at(db_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "lodestone.db is a link to " + gone.string() +
                             ", which cannot be reached (it does not exist); the store is left closed as it is");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(db_)));
}

// A read of the journal's root page fails once inside the quick check: the disk's passing
// error, tried again as the opening is, and no damage: nothing copied, nothing rebuilt.
TEST(StartRoadFaults, AReadErrorThatPassesInsideTheQuickCheckIsNotDamage) {
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  closed_store(db, 40);
  std::vector<std::string> env = shim_env("read", "/lodestone.db", EIO, 1);
  env.push_back("LODE_FAULT_AT=" + std::to_string(root_page_offset(db, "journal")));
  const store::Json s = status_of_a_start(home.path, "a", env);
  EXPECT_EQ(s.value("open", false), true) << s.dump();
  EXPECT_TRUE(s.at("damage").is_null()) << s.dump();
  EXPECT_TRUE(copies_in(dir).empty());
  EXPECT_EQ(journal_count(db), 40);
}

// A mark a run left that cannot be removed (the system refuses, every time): the store is
// copied and made afresh once; the starts after it find the mark about a file no longer in
// place and neither copy nor rebuild again.
TEST(StartRoadFaults, AMarkThatCannotBeRemovedIsActedOnOnce) {
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  closed_store(db, 40);
  testutil::write_file(dir / "lodestone.db.damaged",
                       "lodestone.db is damaged (SQLite found it while running: database disk image is malformed)\n");
  const auto env = shim_env("unlink", "/lodestone.db.damaged", EACCES, -1);
  const store::Json first = status_of_a_start(home.path, "s1", env);
  EXPECT_EQ(first.value("open", false), true) << first.dump();
  EXPECT_EQ(first.value("recovered", -1), 40) << first.dump();
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const store::Json s = status_of_a_start(home.path, "s" + std::to_string(start), env);
    EXPECT_EQ(s.value("open", false), true) << s.dump();
    EXPECT_TRUE(s.at("damage").is_null()) << s.dump();
  }
  EXPECT_EQ(copies_in(dir), (std::vector<std::string>{"lodestone.db.corrupt"}));
  EXPECT_EQ(journal_count(db), 40);
}

// A folder at the mark's name is no mark: the store opens as it is, start after start.
TEST_F(StartRoad, AFolderAtTheMarksNameIsNoMark) {
  closed_store(db_, 5);
  fs::create_directories(dir_ / "lodestone.db.damaged");
  for (int start = 1; start <= 2; ++start) {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
    EXPECT_TRUE(store::report().damage.empty()) << store::report().damage;
    bool said = false;
    for (const auto& l : logs.lines())
      said |=
          l.find("lodestone.db.damaged is a folder, not a mark of damage; it is left as it is") != std::string::npos;
    EXPECT_TRUE(said);
    store::close();
  }
  EXPECT_TRUE(copies_in(dir_).empty());
  EXPECT_TRUE(fs::is_directory(dir_ / "lodestone.db.damaged"));
}

// A statement meets damage the quick check does not see, and the mark cannot be written (a
// folder holds its name): the store's findings carry it, and the next start copies the store
// aside and makes it afresh, saying so; the start after finds a whole store.
TEST_F(StartRoad, DamageMetWhileRunningThatCannotBeMarkedIsMadeAfreshAtTheNextStart) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", "note", {"x"}, i).ok());
  store::close();
  misdirect_key_index(db_);
  fs::create_directories(dir_ / "lodestone.db.damaged");

  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_FALSE(store::journal_set("t2:ES", "edited", {"x"}, 9).ok());
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
  const store::Report r = store::report();
  EXPECT_EQ(r.damage, "lodestone.db is damaged (SQLite found it while running: database disk image is malformed)");
  EXPECT_EQ(r.copy, (dir_ / "lodestone.db.corrupt").string());
  EXPECT_EQ(r.recovered, 3);
  ASSERT_TRUE(store::journal_set("t2:ES", "edited", {"x"}, 9).ok());
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_TRUE(store::report().damage.empty()) << store::report().damage;
  EXPECT_EQ(copies_in(dir_), (std::vector<std::string>{"lodestone.db.corrupt"}));
}

// A copy's log whose database copy the trader moved away is theirs: kept. A log a start
// killed between its two links left (its temporary still beside it) is tidied.
TEST_F(StartRoad, ACopysLogWithoutItsDatabaseIsKept) {
  closed_store(db_, 5);
  testutil::write_file(dir_ / "lodestone.db.corrupt-wal", "the trader's log");
  testutil::write_file(dir_ / "lodestone.db.corrupt-wal.tmp.Copy01", "a killed start's log");
  fs::create_hard_link(dir_ / "lodestone.db.corrupt-wal.tmp.Copy01", dir_ / "lodestone.db.corrupt-3-wal");
  ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
  EXPECT_EQ(testutil::read_file(dir_ / "lodestone.db.corrupt-wal"), "the trader's log");
  EXPECT_FALSE(fs::exists(dir_ / "lodestone.db.corrupt-3-wal"));
  EXPECT_FALSE(fs::exists(dir_ / "lodestone.db.corrupt-wal.tmp.Copy01"));
}

// A store a newer version wrote (a column added to the journal) is no damage: the start says
// so and leaves it as it is, closed, with nothing copied.
TEST_F(StartRoad, AStoreFromANewerVersionIsLeftAsItIs) {
  closed_store(db_, 5);
  {
    auto c = store::sql::Conn::open(db_);
    ASSERT_TRUE(c->exec("ALTER TABLE journal ADD COLUMN mood TEXT").ok());
  }
  const std::string before = testutil::read_file(db_);
  auto s = store::open_at(db_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "lodestone.db was written by a newer version of lodestone (its journal table has the columns trade_key, "
            "note, tags, edited, mood); it is left as it is");
  const store::Report r = store::report();
  EXPECT_TRUE(r.damage.empty()) << r.damage;
  EXPECT_TRUE(copies_in(dir_).empty());
  EXPECT_TRUE(testutil::read_file(db_) == before);
}

// What the trader reads when SQLite or the system fails is said in the program's words, and
// a schema's raw bytes reach no one unescaped.
struct Words {
  const char* name;
  const char* call;
  const char* path;
  int error;
  int times;
  const char* said;  // what the start's error holds
};

class StartWords : public ::testing::TestWithParam<Words> {};

TEST_P(StartWords, AreTheProgramsOwn) {
  const Words& w = GetParam();
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  closed_store(db, 40);
  testutil::write_file(dir / "lodestone.db.damaged", "lodestone.db is damaged (a test)\n");
  const store::Json s = status_of_a_start(home.path, "a", shim_env(w.call, w.path, w.error, w.times));
  EXPECT_EQ(s.value("open", true), false) << s.dump();
  const std::string error = s.value("error", "");
  EXPECT_NE(error.find(w.said), std::string::npos) << error;
  const std::string log = testutil::read_file(log_file(home.path)) + testutil::read_file(home.path / "a.out.err");
  for (const char* raw : {"Input/output error", "disk I/O error", "unable to open database file",
                          "database or disk is full", "Interrupted system call"}) {
    EXPECT_EQ(error.find(raw), std::string::npos) << error;
    EXPECT_EQ(log.find(raw), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StartWords,
    ::testing::Values(Words{"CannotOpen", "open", "/lodestone.db", EACCES, -1, "could not be opened"},
                      Words{"DiskFull", "write", "/lodestone.db.tmp.", ENOSPC, -1, "the disk is full"},
                      Words{"Interrupted", "link", "/lodestone.db.corrupt", EINTR, 1, "interrupted"},
                      Words{"IoError", "rename", "/lodestone.db", EIO, 1, "I/O error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte of the schema text that is not UTF-8, where SQLite's parser meets it: the damage is
// told with the byte replaced, in the report and in the log.
TEST_F(StartRoad, RawSchemaBytesAreToldReplaced) {
  closed_store(db_, 5);
  std::string bytes = testutil::read_file(db_);
  const std::size_t at = bytes.find("CREATE TABLE series");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 7] = static_cast<char>(0xFF);
  testutil::write_file(db_, bytes);
  {
    LogCapture logs(dir_ / "logs");
    (void)store::open_at(db_);
    for (const auto& l : logs.lines()) EXPECT_TRUE(text::valid_utf8(l)) << l;
  }
  const store::Report r = store::report();
  EXPECT_FALSE(r.damage.empty());
  EXPECT_TRUE(text::valid_utf8(r.damage)) << r.damage;
  EXPECT_TRUE(text::valid_utf8(r.error)) << r.error;
}

}  // namespace
}  // namespace lode
