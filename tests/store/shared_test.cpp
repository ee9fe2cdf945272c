// Two programs on one home: the real lodestone-cli twice, with the same data folder, each
// writing journal notes as fast as it reads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store/wal.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using namespace testing_store;
using testutil::TempDir;
namespace fs = std::filesystem;

TEST(StoreShared, TwoProgramsOnOneHomeEachWriting200NotesStoreAll400) {
  TempDir home;
  // Both programs are up, each with the store open, before either writes: a second window
  // opened beside a running one.
  Cli a = start_cli(home.path, home.path / "a.out");
  Cli b = start_cli(home.path, home.path / "b.out");
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const std::string all = "{\"cmd\":\"journal_all\",\"args\":{}}\n";
  send(a, all);
  send(b, all);
  for (const char* who : {"a", "b"})
    ASSERT_TRUE(testutil::eventually([&] {
      return testutil::read_file(home.path / (std::string(who) + ".out")).find('\n') != std::string::npos;
    })) << testutil::read_file(home.path / (std::string(who) + ".out.err"));
  constexpr int kNotes = 200;
  auto requests = [&](const char* who) {
    std::string r;
    for (int i = 0; i < kNotes; ++i)
      r += std::string("{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"") + who + std::to_string(i) +
           ":ES\",\"note\":\"" + std::string(200, 'n') + "\",\"tags\":[\"x\"],\"edited\":" + std::to_string(i) + "}}\n";
    return r;
  };
  const std::string ra = requests("a"), rb = requests("b");
  std::thread to_b([&] { send(b, rb); });
  send(a, ra);
  to_b.join();
  finish(a);
  finish(b);
  for (const char* who : {"a", "b"}) {
    SCOPED_TRACE(who);
    auto answers = lines_of(testutil::read_file(home.path / (std::string(who) + ".out")));
    ASSERT_FALSE(answers.empty());
    answers.erase(answers.begin());  // the journal_all
    int ok = 0;
    std::string refused;
    for (const auto& a : answers) {
      if (a == "{\"ok\":null}")
        ++ok;
      else if (refused.empty())
        refused = a;
    }
    EXPECT_EQ(ok, kNotes) << "first other answer: " << refused;
  }
  auto c = store::sql::Conn::open(home.path / "data" / "com.lodestone.desktop" / store::kFileName);
  ASSERT_TRUE(c.ok());
  auto st = c->prepare("SELECT count(*) FROM journal");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_i64(0).value(), 2 * kNotes);
}

// A program starting beside one that has the store open finds that program's log live,
// its newest frame perhaps still being written: it is not its to judge damaged, copy aside
// or rebuild. The running program's log is made to look damaged (a byte of a note's text in
// its first frame, which its later commits follow) while it is idle.
TEST(StoreShared, ASecondProgramLeavesTheFirstProgramsLiveLogAlone) {
  TempDir home;
  Cli a = start_cli(home.path, home.path / "a.out");
  ASSERT_GT(a.pid, 0);
  std::string notes;
  for (int i = 0; i < 40; ++i)
    notes += "{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"t" + std::to_string(i) + ":ES\",\"note\":\"" +
             std::string(300, 'n') + "\",\"tags\":[],\"edited\":" + std::to_string(i) + "}}\n";
  send(a, notes);
  const fs::path out = home.path / "a.out";
  auto answered = [&](std::size_t n) {
    return testutil::eventually([&] {
      const std::string t = testutil::read_file(out);
      std::size_t ok = 0;
      for (std::size_t at = 0; (at = t.find("{\"ok\":", at)) != std::string::npos; ++at) ++ok;
      return ok >= n;
    });
  };
  ASSERT_TRUE(answered(40)) << testutil::read_file(home.path / "a.out.err");
  const fs::path dir = home.path / "data" / "com.lodestone.desktop";
  const fs::path db = dir / store::kFileName, wal = dir / "lodestone.db-wal";
  std::string log = testutil::read_file(wal);
  const std::size_t text = log.find(std::string(64, 'n'), 32 + 24);
  ASSERT_NE(text, std::string::npos);
  ASSERT_LT(text, 32 + 24 + 4096u);  // inside the first frame's page
  log[text + 32] = 'm';
  testutil::write_file(wal, log);
  ASSERT_TRUE(store::look_at_wal(wal).damaged());

  store::close();
  {
    testing_store::LogCapture logs(home.path / "logs");
    ASSERT_TRUE(store::open_at(db).ok());
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("[WARN]"), std::string::npos) << l;
    EXPECT_EQ(store::journal_all().value().size(), 40u);
    store::close();
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".corrupt"), std::string::npos) << e.path();
  // The first program runs on with every note.
  send(a, "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  ASSERT_TRUE(answered(41));
  finish(a);
  auto c = store::sql::Conn::open(db);
  auto st = c->prepare("SELECT count(*) FROM journal");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_i64(0).value(), 40);
}

// A store whose schema version reads 0 is copied aside by the program that starts on it. A
// read and close of the file by that program while its own connection is open would drop
// every lock that connection holds on it: a second program's close would then take itself
// for the last user and remove the first one's live log, and with it the notes written
// after.
TEST(StoreShared, ACopyTakenAtStartLeavesTheProgramsOwnLocksSoAnotherProgramsCloseKeepsItsLog) {
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  fs::create_directories(dir);
  store::close();
  ASSERT_TRUE(store::open_at(db).ok());
  ASSERT_TRUE(store::journal_set("before:ES", "kept", {}, 1).ok());
  store::close();
  {
    auto c = store::sql::Conn::open(db);
    ASSERT_TRUE(c->exec("PRAGMA user_version = 0").ok());
  }
  Cli a = start_cli(home.path, home.path / "a.out");
  ASSERT_GT(a.pid, 0);
  send(a, note_requests("a", 20));
  ASSERT_TRUE(answered(a, 20)) << testutil::read_file(home.path / "a.out.err");
  ASSERT_TRUE(fs::exists(dir / "lodestone.db.corrupt"));
  Cli b = start_cli(home.path, home.path / "b.out");
  ASSERT_GT(b.pid, 0);
  send(b, note_requests("b", 5));
  ASSERT_TRUE(answered(b, 5)) << testutil::read_file(home.path / "b.out.err");
  finish(b);
  send(a, note_requests("late", 20));
  ASSERT_TRUE(answered(a, 40));
  kill_now(a);
  EXPECT_EQ(journal_count(db), 1 + 20 + 5 + 20);
}

// Another program's start holds the store's folder past the first wait; the log a killed run
// left is damaged. The start waits, says so, and still judges the log before SQLite reads it:
// the files are kept aside with every note the log held.
TEST(StoreShared, AStartThatWaitedForAnotherProgramsStartStillJudgesTheLog) {
  TempDir home;
  const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
  const std::string log = killed_run_with_damaged_log(home.path);
  const std::string db_bytes = testutil::read_file(db);

  // The other program's start, mid-way, as a lock on the folder.
  int gate = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  ASSERT_EQ(::flock(gate, LOCK_EX), 0);
  Cli b = start_cli(home.path, home.path / "b.out");
  ASSERT_GT(b.pid, 0);
  const bool waited = testutil::eventually(
      [&] { return testutil::read_file(log_file(home.path)).find("waiting for it to end") != std::string::npos; });
  ::close(gate);
  EXPECT_TRUE(waited) << testutil::read_file(log_file(home.path));
  send(b, "{\"cmd\":\"store_status\",\"args\":{}}\n");
  ASSERT_TRUE(answered(b, 1)) << testutil::read_file(home.path / "b.out.err");
  finish(b);
  const auto status = first_answer(b).at("ok");
  EXPECT_EQ(status.at("open"), true);
  EXPECT_EQ(status.at("copy"), (dir / "lodestone.db.corrupt").string());
  EXPECT_NE(status.at("damage").dump().find("write-ahead log is damaged"), std::string::npos) << status.dump();
  const std::string said = testutil::read_file(log_file(home.path));
  EXPECT_NE(said.find("[store][WARN] lodestone.db: another program is starting on the store; waiting for it to end"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("ms for another program's start to end"), std::string::npos) << said;
  // The copy holds the files as the killed run left them, every acknowledged note with them.
  EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt") == db_bytes);
  EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt-wal") == log);
}

}  // namespace
}  // namespace lode
