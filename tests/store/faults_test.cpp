// The store as a program (store_probe) meeting a disk that fails under it, the fault put in
// with LD_PRELOAD:
// a look at another program's lock, a read of the log or of the file, an open, a nearly full
// disk. A look that fails is never "nobody" or "empty", an error that passes is tried again,
// the disk's error is not damage, and no copy takes the room the store needs to work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "store/store.hpp"
#include "store/wal.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using namespace testing_store;
using testutil::TempDir;
namespace fs = std::filesystem;

// One system call on the file whose path ends in `path` fails with `error`, `times` times
// (-1: every time).
struct Fault {
  const char* call;
  const char* path;
  int error;
  int times;
};

std::vector<std::string> fault_env(const Fault& f) {
  return {std::string("LD_PRELOAD=") + LODESTONE_FAULT_SHIM, std::string("LODE_FAULT_CALL=") + f.call,
          std::string("LODE_FAULT_PATH=") + f.path, "LODE_FAULT_ERRNO=" + std::to_string(f.error),
          "LODE_FAULT_TIMES=" + std::to_string(f.times)};
}

// A store of `notes` notes made and closed by this process, in the data folder of `home`.
fs::path closed_store(const fs::path& home, int notes) {
  const fs::path dir = data_dir(home), db = dir / store::kFileName;
  fs::create_directories(dir);
  store::close();
  EXPECT_TRUE(store::open_at(db).ok());
  for (int i = 0; i < notes; ++i)
    EXPECT_TRUE(store::journal_set("t" + std::to_string(i) + ":ES", std::string(300, 'n'), {"x"}, i).ok());
  store::close();
  return db;
}

// Flips one byte of a file in place (the same file, as another program holding it sees it).
void flip_byte(const fs::path& file, std::size_t at) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char b = 0;
  ASSERT_EQ(::pread(fd, &b, 1, static_cast<off_t>(at)), 1);
  b = static_cast<char>(b ^ 0xFF);
  ASSERT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
  ::close(fd);
}

// A program has the store open and writes notes; its file's series root page is damaged
// (the quick check finds it). A second program starting beside it fails to look at the first
// one's lock, once or for good: it never takes that for "nobody" to copy and rebuild the
// store under the running program, whose notes written afterwards all stay.
TEST(StoreFaults, ALookAtAnotherProgramsLockThatFailsLeavesTheStoreAsItIs) {
  for (int times : {1, -1}) {
    SCOPED_TRACE(times);
    TempDir home;
    const fs::path dir = data_dir(home.path), db = dir / store::kFileName;
    Cli a = start_cli(home.path, home.path / "a.out", {}, LODESTONE_STORE_PROBE);
    ASSERT_GT(a.pid, 0);
    send(a, note_requests("a", 20));
    ASSERT_TRUE(answered(a, 20)) << testutil::read_file(home.path / "a.out.err");
    flip_byte(db, root_page_offset(db, "series"));

    const store::Json b = status_of_a_start(home.path, "b", fault_env({"getlk", "lodestone.db-shm", EIO, times}));
    EXPECT_EQ(b.value("open", true), false) << b.dump();
    const std::string said = testutil::read_file(log_file(home.path));
    if (times < 0)
      EXPECT_NE(said.find("lodestone.db: whether another program has it open could not be told (I/O error), so it "
                          "is left as it is"),
                std::string::npos)
          << said;
    else
      EXPECT_NE(b.value("error", "").find("; another program has it open, so it is left as it is"), std::string::npos)
          << b.dump();

    send(a, note_requests("late", 20));
    ASSERT_TRUE(answered(a, 40));
    finish(a);
    EXPECT_TRUE(copies_in(dir).empty());
    EXPECT_EQ(journal_count(db), 40);
  }
}

// A lock error that lasts (SQLite's own look at the lock fails at every start) is the disk's
// word, not damage: each start says so in the trader's words and leaves the files as they
// are, with no copy; once the fault is gone the store opens with every note.
TEST(StoreFaults, ALastingLockErrorCopiesNothingStartAfterStart) {
  TempDir home;
  const fs::path db = closed_store(home.path, 5);
  const std::string before = testutil::read_file(db);
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    const store::Json s =
        status_of_a_start(home.path, "s" + std::to_string(start), fault_env({"getlk", "lodestone.db-shm", EIO, -1}));
    EXPECT_EQ(s.value("open", true), false) << s.dump();
    EXPECT_EQ(s.value("error", ""), "lodestone.db could not be read: I/O error") << s.dump();
    EXPECT_TRUE(s.at("damage").is_null()) << s.dump();
    EXPECT_TRUE(copies_in(db.parent_path()).empty());
    EXPECT_TRUE(testutil::read_file(db) == before);
  }
  const store::Json s = status_of_a_start(home.path, "after", {});
  EXPECT_EQ(s.value("open", false), true) << s.dump();
  EXPECT_EQ(journal_count(db), 5);
}

// A log damaged by a killed run, read by a start that fails: once (tried again, the log is
// judged and kept aside with every note) or for good (the store stays closed and says so,
// its files as they were). Never read as an empty log that SQLite then writes over.
TEST(StoreFaults, ALogThatCannotBeReadIsNeverTakenForAnEmptyOne) {
  for (int times : {1, -1}) {
    SCOPED_TRACE(times);
    TempDir home;
    const fs::path dir = data_dir(home.path), db = dir / store::kFileName, wal = dir / "lodestone.db-wal";
    const std::string log = killed_run_with_damaged_log(home.path, LODESTONE_STORE_PROBE);
    const std::string db_bytes = testutil::read_file(db);

    const store::Json s = status_of_a_start(home.path, "b", fault_env({"read", "lodestone.db-wal", EIO, times}));
    if (times > 0) {
      EXPECT_EQ(s.value("open", false), true) << s.dump();
      EXPECT_NE(s.value("damage", "").find("write-ahead log is damaged"), std::string::npos) << s.dump();
      EXPECT_EQ(s.value("copy", ""), (dir / "lodestone.db.corrupt").string());
      EXPECT_TRUE(testutil::read_file(dir / "lodestone.db.corrupt-wal") == log);
    } else {
      EXPECT_EQ(s.value("open", true), false) << s.dump();
      EXPECT_EQ(s.value("error", ""),
                "lodestone.db: its write-ahead log could not be read: I/O error; the store is left closed as it is")
          << s.dump();
      EXPECT_TRUE(copies_in(dir).empty());
      EXPECT_TRUE(testutil::read_file(wal) == log);
      EXPECT_TRUE(testutil::read_file(db) == db_bytes);
    }
  }
}

// An error that passes at the opening of a whole store (a read failing once, an open
// interrupted by a signal) is tried again: the store opens as it is, nothing said damaged,
// nothing copied.
TEST(StoreFaults, AnErrorThatPassesAtTheOpeningIsTriedAgainAndIsNotDamage) {
  for (const Fault& f : {Fault{"read", "/lodestone.db", EIO, 1}, Fault{"open", "/lodestone.db", EINTR, 1}}) {
    SCOPED_TRACE(f.call);
    TempDir home;
    const fs::path db = closed_store(home.path, 5);
    const store::Json s = status_of_a_start(home.path, "b", fault_env(f));
    EXPECT_EQ(s.value("open", false), true) << s.dump();
    EXPECT_TRUE(s.at("damage").is_null()) << s.dump();
    EXPECT_TRUE(copies_in(db.parent_path()).empty());
    EXPECT_EQ(journal_count(db), 5);
  }
}

// On a nearly full disk a damaged store is not copied aside: the copy would take the room
// the journal and the recorders need. The store stays closed, says why, and is left as it is.
TEST(StoreFaults, ADamagedStoreOnANearlyFullDiskIsNotCopied) {
  TempDir home;
  const fs::path db = closed_store(home.path, 40);
  flip_byte(db, root_page_offset(db, "journal"));
  const std::string before = testutil::read_file(db);
  const store::Json s = status_of_a_start(
      home.path, "b",
      {std::string("LD_PRELOAD=") + LODESTONE_FAULT_SHIM, "LODE_FAULT_FREE=" + std::to_string(1 << 20)});
  EXPECT_EQ(s.value("open", true), false) << s.dump();
  EXPECT_NE(s.value("error", "").find("lodestone.db is damaged (the quick check found: "), std::string::npos)
      << s.dump();
  EXPECT_NE(s.value("error", "").find(", and the files could not be copied aside (the disk is nearly full: 1 MB free"),
            std::string::npos)
      << s.dump();
  EXPECT_TRUE(copies_in(db.parent_path()).empty());
  EXPECT_TRUE(testutil::read_file(db) == before);
}

}  // namespace
}  // namespace lode
