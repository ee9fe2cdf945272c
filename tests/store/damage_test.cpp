// The store's files across runs: folded into the database at exit and at the next start
// after a run that did not close it, and copied aside before a damaged log or a file
// without a schema version is written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/startup.hpp"
#include "cmd/row_lookup.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"
#include "store/wal.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using testing_store::LogCapture;
using testing_store::make_temp_dir;
using testing_store::root_page_offset;
using testing_store::stored_rows;
namespace fs = std::filesystem;

constexpr std::size_t kFrame = 24 + 4096;  // a frame of the log: its header and one page

fs::path with_suffix(fs::path p, const char* suffix) {
  p += suffix;
  return p;
}

// The rows a database file holds by itself, read from a copy of that one file.
std::size_t rows_in_file_alone(const fs::path& db, const char* table) {
  fs::path dir = make_temp_dir();
  fs::copy_file(db, dir / "alone.db");
  std::size_t n = 0;
  {
    auto c = store::sql::Conn::open(dir / "alone.db");
    EXPECT_TRUE(c.ok());
    auto st = c->prepare(std::string("SELECT count(*) FROM ") + table);
    if (st) {
      auto more = st->step();
      if (more.ok() && *more) n = static_cast<std::size_t>(st->column_i64(0).value());
    }
  }
  fs::remove_all(dir);
  return n;
}

class StoreFiles : public testing_store::StoreFolderTest {
 protected:
  // Forty journal notes and a series point, the files then copied as a killed run leaves
  // them (the log not yet folded in) to `to`.
  void killed_run_with_notes(const fs::path& to) {
    fs::path run = make_temp_dir();
    ASSERT_TRUE(store::open_at(run / "lodestone.db").ok());
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(300, 'n'), {"x"}, i).ok());
    ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000, "{}").ok());
    fs::create_directories(to);
    fs::copy_file(run / "lodestone.db", to / "lodestone.db");
    fs::copy_file(run / "lodestone.db-wal", to / "lodestone.db-wal");
    store::close();
    fs::remove_all(run);
  }
};

TEST_F(StoreFiles, TheExitHookClosesTheStoreSoItsNotesAreInTheFileItself) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store::journal_set("t" + std::to_string(i), "note", {}, i).ok());
  ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000, "{}").ok());
  app::exit_hook();
  EXPECT_EQ(store::journal_all().message(), "store is not open");
  std::error_code ec;
  EXPECT_EQ(fs::exists(with_suffix(db_, "-wal"), ec) ? fs::file_size(with_suffix(db_, "-wal")) : 0u, 0u);
  EXPECT_EQ(rows_in_file_alone(db_, "journal"), 40u);
  EXPECT_EQ(rows_in_file_alone(db_, "series"), 1u);
}

TEST_F(StoreFiles, TheLogOfARunThatDidNotCloseIsFoldedInAtTheNextStart) {
  killed_run_with_notes(dir_);
  ASSERT_GT(fs::file_size(with_suffix(db_, "-wal")), 0u);
  EXPECT_EQ(rows_in_file_alone(db_, "journal"), 0u);
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_EQ(rows_in_file_alone(db_, "journal"), 40u);
  // The copy taken before the log was read is not kept: nothing needed it.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".corrupt"), std::string::npos) << e.path();
}

// A log grown past SQLite's default of 1,000 pages is folded in while the store stays open.
TEST_F(StoreFiles, ALongLogIsFoldedInWhileRunning) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(store::series_append("gex1m", "SPX", i, std::string(3000, 'd')).ok());
  EXPECT_GT(rows_in_file_alone(db_, "series"), 0u);
  EXPECT_LT(fs::file_size(with_suffix(db_, "-wal")), 1100 * kFrame);
}

// One byte flipped in a frame of the log: SQLite reads no further and its next write starts
// over the frames after the damage, so the files are copied aside as they were first.
TEST_F(StoreFiles, ADamagedLogIsCopiedAsideBeforeItIsRead) {
  for (std::size_t frame : {1u, 5u, 30u}) {
    SCOPED_TRACE(frame);
    fs::path dir = dir_ / ("f" + std::to_string(frame));
    killed_run_with_notes(dir);
    const fs::path db = dir / "lodestone.db", wal = dir / "lodestone.db-wal";
    std::string log_bytes = testutil::read_file(wal);
    const std::size_t frames = (log_bytes.size() - 32) / kFrame;
    ASSERT_GT(frames, frame);
    log_bytes[32 + (frame - 1) * kFrame + 24 + 2000] ^= 0x10;
    testutil::write_file(wal, log_bytes);
    const std::string db_bytes = testutil::read_file(db);
    const auto look = store::look_at_wal(wal);
    EXPECT_EQ(look.intact, frame - 1);
    EXPECT_GT(look.lost_commits, 0u);
    {
      LogCapture logs(dir / "logs");
      ASSERT_TRUE(store::open_at(db).ok());
      auto lines = logs.lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_TRUE(lines[0].ends_with(fmt::format(
          "[store][WARN] lodestone.db: its write-ahead log is damaged at frame {} of {}; {} later commits cannot be "
          "read; the files as they were are kept as lodestone.db.corrupt",
          frame, frames, look.lost_commits)))
          << lines[0];
    }
    EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt") == db_bytes);
    EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt-wal") == log_bytes);
    // The store runs on with what it could read; the copy keeps the rest.
    EXPECT_LT(store::journal_all().value().size(), 40u);
    store::close();
  }
}

TEST_F(StoreFiles, TablesWithoutASchemaVersionAreCopiedAsideBeforeTheSchemaRuns) {
  ASSERT_TRUE(store::open_at(db_).ok());
  ASSERT_TRUE(store::journal_set("k", "kept", {}, 5).ok());
  store::close();
  {
    auto c = store::sql::Conn::open(db_);
    ASSERT_TRUE(c->exec("PRAGMA user_version = 0").ok());
  }
  const std::string before = testutil::read_file(db_);
  LogCapture logs(dir_ / "logs");
  ASSERT_TRUE(store::open_at(db_).ok());
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].ends_with("[store][WARN] lodestone.db holds 2 tables but no schema version; the files as "
                         "they were are kept as lodestone.db.corrupt"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[store][INFO] schema migrated to v1"));
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt") == before);
  EXPECT_EQ(store::journal_all().value().size(), 1u);
  // A second time the next name is taken, none replaced.
  store::close();
  {
    auto c = store::sql::Conn::open(db_);
    ASSERT_TRUE(c->exec("PRAGMA user_version = 0").ok());
  }
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt") == before);
  EXPECT_TRUE(fs::exists(dir_ / "lodestone.db.corrupt-2"));
}

// A log whose frames carry other salts than its header (SQLite reads none of them) over a
// file that reads as empty: copied aside before the schema is written.
TEST_F(StoreFiles, AnEmptyReadWhereTheLogHeldFramesIsCopiedAside) {
  killed_run_with_notes(dir_);
  fs::remove(db_);
  {
    std::ofstream(db_.string(), std::ios::binary);  // an empty file
  }
  const fs::path wal = with_suffix(db_, "-wal");
  std::string bytes = testutil::read_file(wal);
  bytes[16] ^= 0x01;  // the header's first salt, its checksum made to match again
  std::uint32_t a = 0, b = 0;
  auto word = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 24;
  };
  ASSERT_EQ(static_cast<unsigned char>(bytes[3]), 0x82);  // little-endian checksums
  for (std::size_t i = 0; i < 24; i += 8) {
    a += word(i) + b;
    b += word(i + 4) + a;
  }
  for (int k = 0; k < 4; ++k) {
    bytes[24 + k] = static_cast<char>(a >> (24 - 8 * k));
    bytes[28 + k] = static_cast<char>(b >> (24 - 8 * k));
  }
  testutil::write_file(wal, bytes);
  const auto look = store::look_at_wal(wal);
  ASSERT_FALSE(look.damaged());
  LogCapture logs(dir_ / "logs");
  ASSERT_TRUE(store::open_at(db_).ok());
  auto lines = logs.lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].ends_with(fmt::format("[store][WARN] lodestone.db reads as empty although its write-ahead log "
                                     "held {} frames; the files as they were are kept as lodestone.db.corrupt",
                                     look.frames)))
      << lines[0];
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt-wal") == bytes);
}

struct PageDamage {
  const char* name;
  int notes;         // 40 notes of 300 bytes fill several pages below an interior root
  std::size_t byte;  // within the root page, from its header
  int recovered;     // notes read back
};

class DamagedPage : public StoreFiles, public ::testing::WithParamInterface<PageDamage> {};

// One byte of the journal's root page damaged while the program was closed: found by the
// quick check at start, the files kept aside, the damage named in the log, and the store
// made afresh with every note still readable from the copy.
TEST_P(DamagedPage, IsFoundKeptAsideSaidAndTheStoreRunsOnWithWhatCouldBeRead) {
  const PageDamage& c = GetParam();
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < c.notes; ++i)
    ASSERT_TRUE(
        store::journal_set("t" + std::to_string(i) + ":ES", std::string(300, 'a' + i % 26), {"x", "y"}, i).ok());
  ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000, "{\"g\":1}").ok());
  store::close();
  const std::size_t at = root_page_offset(db_, "journal") + c.byte;
  std::string bytes = testutil::read_file(db_);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  testutil::write_file(db_, bytes);

  {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok());
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
    EXPECT_NE(lines[0].find("[store][WARN] lodestone.db is damaged (the quick check found: "), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); the files as they were are kept as lodestone.db.corrupt")) << lines[0];
    EXPECT_TRUE(
        lines[1].ends_with(fmt::format("[store][INFO] lodestone.db made afresh from the damaged copy: {} "
                                       "journal notes and 1 series points read back",
                                       c.recovered)))
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with("[store][INFO] opened " + db_.string())) << lines[2];
  }
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt") == bytes);
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(c.recovered));
  for (const auto& r : *rows) {
    const int i = std::stoi(r.trade_key.substr(1));
    EXPECT_EQ(r.note, std::string(300, 'a' + i % 26));
    EXPECT_EQ(r.tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.edited, i);
  }
  EXPECT_EQ(store::series_range("gex1m", "SPX", 0, 1 << 30, std::nullopt).value().size(), 1u);
  ASSERT_TRUE(store::journal_set("new:ES", "after the damage", {}, 99).ok());
  EXPECT_EQ(store::journal_all().value().size(), static_cast<std::size_t>(c.recovered) + 1);
  const store::Report r = store::report();
  EXPECT_TRUE(r.open);
  EXPECT_NE(r.damage.find("lodestone.db is damaged"), std::string::npos);
  EXPECT_EQ(r.copy, (dir_ / "lodestone.db.corrupt").string());
  EXPECT_EQ(r.recovered, c.recovered);
  // The next start finds a whole store: nothing more is copied.
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_FALSE(fs::exists(dir_ / "lodestone.db.corrupt-2"));
  EXPECT_TRUE(store::report().damage.empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedPage,
                         ::testing::Values(PageDamage{"InteriorRootTypeByte", 40, 0, 40},
                                           PageDamage{"InteriorRootCellCount", 40, 3, 40},
                                           PageDamage{"LeafRootTypeByte", 3, 0, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// What SQLite says when it opens or first reads a damaged file ("database disk image is
// malformed", "file is not a database") takes the road a failed quick check takes: the files
// kept aside, the damage said, the store made afresh with what the page reader finds.
struct OpenDamage {
  const char* name;
  void (*damage)(std::string& bytes);
  const char* sqlite_says;
};

class DamagedAtOpen : public StoreFiles, public ::testing::WithParamInterface<OpenDamage> {};

TEST_P(DamagedAtOpen, TakesTheRoadOfAFailedQuickCheck) {
  const OpenDamage& c = GetParam();
  // The notes first and the series after them, so that the notes fill the file's first half.
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(200, 'a' + i % 26), {"x"}, i).ok());
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000 * i, std::string(200, 'd')).ok());
  store::close();
  std::string bytes = testutil::read_file(db_);
  c.damage(bytes);
  testutil::write_file(db_, bytes);

  {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(
        lines[0].ends_with(fmt::format("[store][WARN] lodestone.db is damaged (SQLite could not read it: "
                                       "{}); the files as they were are kept as lodestone.db.corrupt",
                                       c.sqlite_says)))
        << lines[0];
    EXPECT_NE(lines[1].find("] lodestone.db made afresh from the damaged copy: 300 journal notes"), std::string::npos)
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with("[store][INFO] opened " + db_.string())) << lines[2];
  }
  EXPECT_TRUE(testutil::read_file(dir_ / "lodestone.db.corrupt") == bytes);
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 300u);
  for (const auto& r : *rows) EXPECT_EQ(r.note, std::string(200, 'a' + std::stoi(r.trade_key.substr(1)) % 26));
  const store::Report r = store::report();
  EXPECT_TRUE(r.open);
  EXPECT_NE(r.damage.find(c.sqlite_says), std::string::npos) << r.damage;
  EXPECT_EQ(r.copy, (dir_ / "lodestone.db.corrupt").string());
  EXPECT_EQ(r.recovered, 300);
  store::close();
  ASSERT_TRUE(store::open_at(db_).ok());
  EXPECT_TRUE(store::report().damage.empty());
  EXPECT_FALSE(fs::exists(dir_ / "lodestone.db.corrupt-2"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedAtOpen,
    ::testing::Values(OpenDamage{"CutAt60Percent", [](std::string& b) { b.resize(b.size() * 6 / 10); },
                                 "database disk image is malformed"},
                      OpenDamage{"HeaderTextOverwritten",
                                 [](std::string& b) { b.replace(0, 16, std::string(16, 'x')); },
                                 "file is not a database"},
                      OpenDamage{"PageSizeOverwritten", [](std::string& b) { b[16] = 0x03, b[17] = 0x00; },
                                 "file is not a database"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows the journal reads around (a note, tags or a key no longer UTF-8, tags not a list, a
// time that is not a number) and a series point no longer UTF-8, then the journal's root page
// damaged: the store made afresh carries each of them as it was stored, so the journal still
// reads it, marked, and tells it; the log says how many came back only in part.
TEST_F(StoreFiles, ARebuildCarriesTheRowsReadAroundAsTheyWereStored) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(300, 'a' + i % 26), {"x"}, i).ok());
  ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000, "{}").ok());
  store::close();
  {
    auto c = store::sql::Conn::open(db_);
    ASSERT_TRUE(c->exec("INSERT INTO journal VALUES ('d1:CL', CAST(X'6661646564FF6F70656E' AS TEXT), '[\"f\"]', 12);"
                        "INSERT INTO journal VALUES ('d2:CL', 'n', CAST(X'5B2261FF225D' AS TEXT), 13);"
                        "INSERT INTO journal VALUES ('d3:CL', 'n', 'oops', 14);"
                        "INSERT INTO journal VALUES ('d4:CL', 'n', '[]', 'soon');"
                        "INSERT INTO journal VALUES (CAST(X'64353AFF' AS TEXT), 'n', '[]', 15);"
                        "INSERT INTO series VALUES ('gex1m', 'SPX', 120000, CAST(X'7BFF7D' AS TEXT));")
                    .ok());
  }
  const std::vector<std::string> before = stored_rows(db_);
  ASSERT_EQ(before.size(), 47u);
  const std::size_t at = root_page_offset(db_, "journal");
  std::string bytes = testutil::read_file(db_);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  testutil::write_file(db_, bytes);

  {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with(
        "[store][WARN] lodestone.db made afresh from the damaged copy: 45 journal notes and 2 series points read "
        "back; 4 notes and 1 points of them could be read only in part and are kept as stored"))
        << lines[1];
  }
  EXPECT_EQ(stored_rows(db_), before);
  EXPECT_EQ(store::report().recovered, 45);
  EXPECT_EQ(store::report().unrecovered, 0);
  auto rows = store::journal_all();
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_EQ(rows->size(), 44u);  // the key that cannot be read is left out, and told
  std::size_t marked = 0;
  for (const auto& r : *rows) marked += !r.damaged.empty();
  EXPECT_EQ(marked, 4u);
  std::size_t told = 0;
  for (const auto& f : store::findings()) told += f["kind"] == "row";
  EXPECT_EQ(told, 5u);
  auto points = store::series_range("gex1m", "SPX", 0, 1 << 30, std::nullopt);
  ASSERT_TRUE(points.ok()) << points.message();
  ASSERT_EQ(points->size(), 2u);
  EXPECT_EQ((*points)[1].damaged, std::vector<std::string>{"data"});
}

// A page of notes lost whole: the journal's key index still lists them, so the rebuild says
// how many notes of the store could not be read back, in the log and in the store's findings.
TEST_F(StoreFiles, ARebuildTellsHowManyNotesItCouldNotReadBack) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(200, 'a' + i % 26), {"x"}, i).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::series_append("gex1m", "SPX", 60000 * i, "{}").ok());
  store::close();
  // The journal's root is an interior page; its right-most child, a page of notes, is zeroed.
  std::string bytes = testutil::read_file(db_);
  const std::size_t root = root_page_offset(db_, "journal");
  ASSERT_EQ(static_cast<unsigned char>(bytes[root]), 0x05);
  std::uint32_t child = 0;
  for (int k = 0; k < 4; ++k) child = child << 8 | static_cast<unsigned char>(bytes[root + 8 + k]);
  ASSERT_GT(child, 1u);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>((child - 1) * 4096), 4096, '\0');
  testutil::write_file(db_, bytes);

  {
    LogCapture logs(dir_ / "logs");
    ASSERT_TRUE(store::open_at(db_).ok()) << store::report().error;
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u);
    const store::Report r = store::report();
    ASSERT_GT(r.unrecovered, 0);
    EXPECT_EQ(r.recovered + r.unrecovered, 300);
    EXPECT_EQ(r.unrecovered_points, 0);
    EXPECT_TRUE(lines[1].ends_with(fmt::format(
        "[store][WARN] lodestone.db made afresh from the damaged copy: {} journal notes and 3 series points read "
        "back; {} journal notes and 0 series points could not be read back (the copy keeps them)",
        r.recovered, r.unrecovered)))
        << lines[1];
  }
  const store::Report r = store::report();
  EXPECT_EQ(store::journal_all().value().size(), static_cast<std::size_t>(r.recovered));
  cmd::Ctx ctx;
  cmd::Args none;
  auto status = testcmd::sync_fn("store_status")(ctx, none);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["unrecovered"], r.unrecovered);
  ASSERT_EQ((*status)["findings"].size(), 1u);
  EXPECT_EQ((*status)["findings"][0]["recovered"], r.recovered);
  EXPECT_EQ((*status)["findings"][0]["unrecovered"], r.unrecovered);
  EXPECT_EQ((*status)["findings"][0]["unrecoveredPoints"], 0);
}

// Damaged and no name left for the copy: the store stays closed and the report says why.
TEST_F(StoreFiles, ADamagedStoreThatCannotBeCopiedStaysClosedAndSaysSo) {
  ASSERT_TRUE(store::open_at(db_).ok());
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(store::journal_set("t" + std::to_string(i), std::string(300, 'n'), {}, i).ok());
  store::close();
  const std::size_t at = root_page_offset(db_, "journal");
  std::string bytes = testutil::read_file(db_);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  testutil::write_file(db_, bytes);
  for (int n = 1; n <= store::kAsideNames; ++n)
    testutil::write_file(
        dir_ / (n == 1 ? std::string("lodestone.db.corrupt") : "lodestone.db.corrupt-" + std::to_string(n)), "earlier");
  auto s = store::open_at(db_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("lodestone.db is damaged (the quick check found: "), std::string::npos) << s.message();
  EXPECT_TRUE(s.message().ends_with(", and the files could not be copied aside (File exists)")) << s.message();
  EXPECT_EQ(store::journal_all().message(), "store is not open");
  EXPECT_TRUE(testutil::read_file(db_) == bytes);
  const store::Report r = store::report();
  EXPECT_FALSE(r.open);
  EXPECT_NE(r.damage.find("is damaged"), std::string::npos);
  EXPECT_TRUE(r.copy.empty());
  EXPECT_EQ(r.error, s.message());
}

TEST_F(StoreFiles, WithNoNameLeftForTheCopyTheStoreIsNotOpened) {
  ASSERT_TRUE(store::open_at(db_).ok());
  store::close();
  {
    auto c = store::sql::Conn::open(db_);
    ASSERT_TRUE(c->exec("PRAGMA user_version = 0").ok());
  }
  for (int n = 1; n <= store::kAsideNames; ++n)
    testutil::write_file(
        dir_ / (n == 1 ? std::string("lodestone.db.corrupt") : "lodestone.db.corrupt-" + std::to_string(n)), "earlier");
  const std::string before = testutil::read_file(db_);
  auto s = store::open_at(db_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "lodestone.db holds 2 tables but no schema version, and the files could not be copied aside "
            "(File exists)");
  EXPECT_EQ(store::journal_all().message(), "store is not open");
  EXPECT_TRUE(testutil::read_file(db_) == before);
}

}  // namespace
}  // namespace lode
