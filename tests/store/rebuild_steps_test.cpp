// A rebuild interrupted at each of its steps: every write, fsync, rename, link and unlink the
// start makes in the store's folder (the copy, the record of the rebuild, the fresh store,
// the removal of the old log and of its "-shm"), failed once with an I/O error or the program
// killed there. Whatever the step, the next start ends with every row (the newest notes,
// edits and points living only in the log among them), from the one copy kept, and says
// truly what it did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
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

constexpr int kOldNotes = 60, kNewNotes = 40, kEdits = 40, kNewPoints = 200;

// What a start of the store alone said, and how it ended.
struct Start {
  store::Json status;  // its store_status answer; null when it was killed first
  bool killed = false;
};

// One start of the store alone in `home` with `env`: its status asked, its input then ended.
Start one_start(const fs::path& home, const std::string& who, const std::vector<std::string>& env) {
  Cli c = start_cli(home, home / (who + ".out"), env, LODESTONE_STORE_PROBE);
  EXPECT_GT(c.pid, 0);
  send(c, "{\"cmd\":\"store_status\",\"args\":{}}\n");
  ::close(c.in);
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  Start s;
  s.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  const store::Json a = first_answer(c);
  if (a.is_object() && a.contains("ok")) s.status = a["ok"];
  return s;
}

// A store of 60 notes and 100 points folded into its file, then a run that added 40 notes,
// edited 40 of the old ones and added 200 points, which live only in its log; the run met
// damage and marked the file, as a statement that finds it damaged does. Answers every row
// the pair holds.
std::vector<std::string> damaged_store_with_rows_in_its_log(const fs::path& dir) {
  const fs::path db = dir / store::kFileName;
  fs::create_directories(dir);
  store::close();
  EXPECT_TRUE(store::open_at(db).ok());
  for (int i = 0; i < kOldNotes; ++i)
    EXPECT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(200, 'o'), {"old"}, i).ok());
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(store::series_append("gex1m", "SPX", i, "{\"old\":1}").ok());
  store::close();
  EXPECT_TRUE(store::open_at(db).ok());
  std::vector<store::JournalRow> fresh;
  for (int i = 0; i < kNewNotes; ++i) fresh.push_back({"n" + std::to_string(i) + ":NQ", "new", {"new"}, 1000 + i});
  EXPECT_EQ(store::journal_import(fresh).value(), static_cast<std::uint64_t>(kNewNotes));
  for (int i = 0; i < kEdits; ++i)
    EXPECT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", "edited", {"edit"}, 2000 + i).ok());
  for (int i = 0; i < kNewPoints; ++i) EXPECT_TRUE(store::series_append("gex1m", "NDX", i, "{\"new\":1}").ok());
  // The files as a run killed now leaves them: the newest rows in the log alone.
  const fs::path held = dir / "held";
  fs::create_directories(held);
  fs::copy_file(db, held / "db");
  fs::copy_file(dir / "lodestone.db-wal", held / "wal");
  store::close();
  fs::rename(held / "db", db);
  fs::rename(held / "wal", dir / "lodestone.db-wal");
  fs::remove_all(held);
  fs::remove(dir / "lodestone.db-shm");
  testutil::write_file(dir / "lodestone.db.damaged",
                       "lodestone.db is damaged (SQLite found it while running: database disk image is malformed)\n");
  const fs::path alone = dir.parent_path() / "alone";
  fs::create_directories(alone);
  fs::copy_file(db, alone / "lodestone.db");
  EXPECT_EQ(journal_count(alone / "lodestone.db"), kOldNotes);  // the newest notes are in the log alone
  fs::remove_all(alone);
  const fs::path pair = dir.parent_path() / "pair";
  fs::create_directories(pair);
  fs::copy_file(db, pair / "lodestone.db");
  fs::copy_file(dir / "lodestone.db-wal", pair / "lodestone.db-wal");
  std::vector<std::string> rows = stored_rows(pair / "lodestone.db");
  fs::remove_all(pair);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kOldNotes + kNewNotes + 100 + kNewPoints));
  return rows;
}

// One step: the call, the file (temporary names cut after ".tmp.") and which of the calls of
// that kind on that file it is.
struct Step {
  std::string call, file;
  int nth = 0;
};

std::vector<Step> steps_of(const std::string& trace) {
  std::vector<Step> out;
  std::map<std::pair<std::string, std::string>, int> seen;
  for (const auto& line : lines_of(trace)) {
    const auto blank = line.find(' ');
    Step s{line.substr(0, blank), fs::path(line.substr(blank + 1)).filename().string(), 0};
    s.nth = seen[{s.call, s.file}]++;
    out.push_back(s);
  }
  return out;
}

void copy_home(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// What the trader may read: the program's own words, never SQLite's or the system's.
void said_in_its_own_words(const store::Json& status) {
  for (const char* key : {"error", "damage"}) {
    const std::string said = status.value(key, store::Json()).is_string() ? status[key].get<std::string>() : "";
    for (const char* raw : {"Input/output error", "disk I/O error", "unable to open database file",
                            "database or disk is full", "Interrupted system call"})
      EXPECT_EQ(said.find(raw), std::string::npos) << said;
  }
}

// The steps are shared out among a few tests that run side by side: each start is a program.
constexpr int kShares = 4;

class RebuildSteps : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(RebuildSteps, EachStepFailedOrKilledLeavesEveryRowForTheNextStart) {
  const auto [kill, share] = GetParam();
  TempDir root;
  const fs::path base = root.path / "base";
  const std::vector<std::string> rows = damaged_store_with_rows_in_its_log(data_dir(base));
  const std::string db_bytes = testutil::read_file(data_dir(base) / store::kFileName);
  const std::string wal_bytes = testutil::read_file(data_dir(base) / "lodestone.db-wal");

  // The steps of a start that is left alone.
  const fs::path traced = root.path / "traced";
  copy_home(base, traced);
  const fs::path trace = root.path / "trace";
  const Start clean =
      one_start(traced, "clean",
                {std::string("LD_PRELOAD=") + LODESTONE_FAULT_SHIM, "LODE_FAULT_TRACE=" + trace.string(),
                 "LODE_FAULT_UNDER=" + data_dir(traced).string()});
  ASSERT_EQ(clean.status.value("open", false), true) << clean.status.dump();
  ASSERT_EQ(stored_rows(data_dir(traced) / store::kFileName), rows);
  const std::vector<Step> steps = steps_of(testutil::read_file(trace));
  // The copy's link and the fresh store's rename, the old log's and "-shm"'s removal among them.
  auto has = [&](const std::string& call, const std::string& file) {
    for (const auto& s : steps)
      if (s.call == call && s.file == file) return true;
    return false;
  };
  ASSERT_TRUE(has("link", "lodestone.db.corrupt")) << testutil::read_file(trace);
  ASSERT_TRUE(has("link", "lodestone.db.corrupt-wal"));
  ASSERT_TRUE(has("rename", "lodestone.db"));
  ASSERT_TRUE(has("unlink", "lodestone.db-wal"));
  ASSERT_TRUE(has("unlink", "lodestone.db-shm"));
  ASSERT_TRUE(has("fsync", "lodestone.db.tmp."));  // the fresh store, its name cut as every temporary's

  for (std::size_t run = static_cast<std::size_t>(share); run < steps.size(); run += kShares) {
    const Step& step = steps[run];
    SCOPED_TRACE(step.call + " " + step.file + " #" + std::to_string(step.nth));
    const fs::path home = root.path / ("run" + std::to_string(run));
    copy_home(base, home);
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + LODESTONE_FAULT_SHIM,
                                    "LODE_FAULT_CALL=" + step.call,
                                    "LODE_FAULT_PATH=/" + step.file,
                                    "LODE_FAULT_SKIP=" + std::to_string(step.nth),
                                    "LODE_FAULT_TIMES=1",
                                    "LODE_FAULT_ERRNO=" + std::to_string(EIO)};
    if (kill) env.push_back("LODE_FAULT_KILL=1");
    const Start faulted = one_start(home, "faulted", env);
    if (kill) EXPECT_TRUE(faulted.killed) << faulted.status.dump();
    if (!faulted.killed) said_in_its_own_words(faulted.status);

    const Start next = one_start(home, "next", {});
    const fs::path dir = data_dir(home);
    ASSERT_EQ(next.status.value("open", false), true) << next.status.dump() << "\n"
                                                      << testutil::read_file(log_file(home));
    EXPECT_EQ(stored_rows(dir / store::kFileName), rows) << testutil::read_file(log_file(home));
    // One copy for the one damage, as the files were.
    EXPECT_EQ(copies_in(dir), (std::vector<std::string>{"lodestone.db.corrupt", "lodestone.db.corrupt-wal"}))
        << testutil::read_file(log_file(home));
    EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt") == db_bytes);
    EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt-wal") == wal_bytes);
    EXPECT_FALSE(fs::exists(dir / "lodestone.db.damaged"));
    // Truly: it made the store afresh with every note, or found it already made.
    for (const Start* s : {&faulted, &next}) {
      if (s->killed || !s->status.value("open", false) || s->status.at("recovered").is_null()) continue;
      EXPECT_EQ(s->status.at("recovered"), kOldNotes + kNewNotes) << s->status.dump();
      EXPECT_EQ(s->status.at("unrecovered"), 0) << s->status.dump();
      EXPECT_EQ(s->status.at("unrecoveredPoints"), 0) << s->status.dump();
      EXPECT_EQ(s->status.value("copy", ""), (dir / "lodestone.db.corrupt").string()) << s->status.dump();
    }
    if (next.status.at("recovered").is_null()) EXPECT_TRUE(next.status.at("damage").is_null()) << next.status.dump();
    if (HasFailure()) break;  // the first step that loses a row says enough
    std::error_code ec;
    fs::remove_all(home, ec);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RebuildSteps, ::testing::Combine(::testing::Bool(), ::testing::Range(0, kShares)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Killed" : "FailedOnce") +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace lode
