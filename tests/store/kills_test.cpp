// Starts of the real lodestone-cli on a damaged store, killed as a crash would end them
// while they check, copy and rebuild, then one start left alone: one copy is kept for the
// one damage, and nothing a killed start began is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using namespace testing_store;
using testutil::TempDir;
namespace fs = std::filesystem;

constexpr int kNotes = 2000;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

bool any_name(const fs::path& dir, const std::function<bool(const std::string&)>& is) {
  for (const auto& n : names_in(dir))
    if (is(n)) return true;
  return false;
}

// A store of some size (the notes and large series points) whose journal root page was
// damaged while no program ran; answers the damaged file's bytes.
std::string damaged_store(const fs::path& db) {
  fs::create_directories(db.parent_path());
  store::close();
  EXPECT_TRUE(store::open_at(db).ok());
  std::vector<store::JournalRow> rows;
  for (int i = 0; i < kNotes; ++i) rows.push_back({"t" + std::to_string(i) + ":ES", std::string(1000, 'n'), {"x"}, i});
  EXPECT_TRUE(store::journal_import(rows).ok());
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(store::series_append("gex1m", "SPX", i, std::string(120000, 'd')).ok());
  store::close();
  const std::size_t at = root_page_offset(db, "journal");
  std::string bytes = testutil::read_file(db);
  bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
  testutil::write_file(db, bytes);
  return bytes;
}

// Where a start is killed, found from its folder and from its log: what it has logged since
// it began is `said`.
struct KillPoint {
  const char* name;
  std::function<bool(const fs::path& dir, const std::string& said)> reached;
};

TEST(StoreKills, StartsKilledWhileCheckingCopyingOrRebuildingLeaveOneCopyAndNoTemporaries) {
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  const std::string bytes = damaged_store(db);
  auto copying = [](const fs::path& d, const std::string&) {
    return any_name(d, [](const std::string& n) { return n.starts_with("lodestone.db.corrupt.tmp."); });
  };
  // The copy is said kept just before the rebuild begins.
  auto rebuilding = [](const fs::path&, const std::string& said) {
    return said.find("kept as lodestone.db.corrupt") != std::string::npos;
  };
  const KillPoint points[] = {
      {"checking", [](const fs::path&, const std::string& said) { return !said.empty(); }},
      {"copying", copying},
      {"rebuilding", rebuilding},
      {"rebuilding again", rebuilding},
  };
  int run = 0;
  for (const auto& p : points) {
    SCOPED_TRACE(p.name);
    const std::size_t before = testutil::read_file(log_file(home.path)).size();
    Cli c = start_cli(home.path, home.path / ("run" + std::to_string(++run) + ".out"));
    ASSERT_GT(c.pid, 0);
    const bool reached =
        testutil::eventually([&] { return p.reached(dir, testutil::read_file(log_file(home.path)).substr(before)); });
    kill_now(c);
    ASSERT_TRUE(reached) << testutil::read_file(log_file(home.path));
    // Killed before its rebuild was moved into place: the damaged file is still there.
    ASSERT_TRUE(testutil::read_file(db) == bytes) << "the start ran past the point it was to be killed at";
  }

  Cli last = start_cli(home.path, home.path / "last.out");
  ASSERT_GT(last.pid, 0);
  send(last, "{\"cmd\":\"store_status\",\"args\":{}}\n");
  ASSERT_TRUE(answered(last, 1)) << testutil::read_file(home.path / "last.out.err");
  finish(last);
  const auto status = first_answer(last).at("ok");
  EXPECT_EQ(status.at("open"), true) << status.dump();
  EXPECT_EQ(status.at("copy"), (dir / "lodestone.db.corrupt").string()) << status.dump();
  EXPECT_EQ(status.at("recovered"), kNotes) << status.dump();
  for (const auto& n : names_in(dir)) {
    EXPECT_EQ(n.find(".tmp."), std::string::npos) << n;
    EXPECT_FALSE(n.starts_with("lodestone.db.corrupt-")) << n;
  }
  EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt") == bytes);
  EXPECT_EQ(journal_count(db), kNotes);
  // The later starts said the copy was one an earlier start had kept.
  EXPECT_NE(testutil::read_file(log_file(home.path)).find("already kept as lodestone.db.corrupt"), std::string::npos);
}

}  // namespace
}  // namespace lode
