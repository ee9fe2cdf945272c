// A start removes the temporaries a killed run left beside the files it replaces, and
// nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/utilities.hpp"
#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives each planted file the same content, so only its name, place and age can decide its fate. A
// stale one is dated one minute past kStaleTemporaryAge, which puts it clearly beyond the limit;
// the others keep the time of writing.
void plant(const fs::path& p, bool stale) {
  testutil::write_file(p, "partial");
  if (stale)
    fs::last_write_time(p, fs::file_time_type::clock::now() - lode::app::kStaleTemporaryAge - std::chrono::minutes(1));
}

}  // namespace

// Runs the real program once as a child process over a planted tree, then looks at what is left on
// disk and in its log.
TEST(StaleTemporaries, StartRemovesOnlyTheProgramsOwnLeftOvers) {
  TempDir d;
  // Must match the folder the child derives from XDG_DATA_HOME, which is set to d.path / "data"
  // below. A different name here would leave the planted files where the child does not look.
  const fs::path data = d.path / "data" / "com.lodestone.desktop";
  const fs::path snaps = d.path / "Pictures" / lode::app::kSnapshotFolder;
  fs::create_directories(data);
  fs::create_directories(snaps);

  // Left by a save killed before its rename: removed.
  plant(data / "config.backup.json.tmp.Ab3xYz", true);
  // In the snapshot folder a .png temporary goes, while the equally old notes.txt.tmp.Zz9Zz9
  // planted there later must stay.
  plant(snaps / "chart.png.tmp.Zz9Zz9", true);
  plant(data / "events.json.tmp.Ev3nt5", true);
  plant(data / "events.json.corrupt.tmp.C0rr5t", true);
  plant(data / "config.backup.json.corrupt.tmp.Cf9Bk1", true);
  plant(data / "book-BTCUSD.bin.tmp.B00k55", true);
  plant(data / "recorded-pairs.json.tmp.Pa1r55", true);
  // For the database only temporaries of set-aside copies go, the numbered -wal form included.
  // lodestone.db.tmp.Ab3xYz and lodestone.db-wal.tmp.Ab3xYz are in the kept list.
  plant(data / "lodestone.db.corrupt.tmp.Db0ld5", true);
  plant(data / "lodestone.db.corrupt-2-wal.tmp.Wa1l55", true);
  plant(data / "book-BTCUSD.bin.corrupt.tmp.B00k55", true);
  // Everything else stays.
  const fs::path kept[] = {
      data / "config.backup.json",             // the file itself
      data / "config.backup.json.tmp.Q1w2E3",  // a save in progress in another running copy
      data / "other.json.tmp.Ab3xYz",          // not a file this program replaces
      data / "config.backup.json.tmp.abc",     // not the temporary pattern
      data / "config.backup.json.tmp.ab-cde",
      data / "config.backup.json.tmp.Ab3xYz.old",
      data / "lodestone.db.tmp.Ab3xYz",
      data / "lodestone.db-wal.tmp.Ab3xYz",
      data / "events.json",
      data / "events.json.tmp",  // the fixed name an older build used: not ours to guess
      data / "book-.bin.tmp.B00k55",
      data / "book-BTCUSD.bin.bad.tmp.B00k55",
      snaps / "chart.png",
      snaps / "notes.txt.tmp.Zz9Zz9",
      d.path / "config.backup.json.tmp.Ab3xYz",  // not beside a replaced file
  };
  // Every entry but the Q1w2E3 one is made old, so these must be spared for their name or place.
  // Q1w2E3 has a matching name and is spared for its age alone.
  for (const auto& p : kept) plant(p, p.filename() != "config.backup.json.tmp.Q1w2E3");
  // Dir123 fits the six-character suffix pattern, so only being a directory can save this entry.
  fs::create_directory(data / "config.backup.json.tmp.Dir123");  // not a file
  fs::create_symlink(d.path / "config.backup.json", data / "config.backup.json.tmp.Lnk123");
  fs::last_write_time(data / "config.backup.json.tmp.Dir123", fs::file_time_type::clock::now() - std::chrono::hours(2));

  testutil::write_file(d.path / "in", "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  // Points each folder the child looks up into the temporary tree. XDG_PICTURES_DIR is unset so
  // that the pictures folder follows HOME and comes out as the one planted above.
  std::string cmd = "cd " + d.path.string() +
                    " && env -u XDG_PICTURES_DIR DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) +
                    " HOME=" + d.path.string() + " XDG_DATA_HOME=" + (d.path / "data").string() +
                    " XDG_STATE_HOME=" + (d.path / "state").string() +
                    " XDG_CACHE_HOME=" + (d.path / "cache").string() +
                    " XDG_CONFIG_HOME=" + (d.path / "config").string() + " " + LODESTONE_CLI + " < in > out 2> err";
  // The shell joins the steps with &&, so zero means that both the cd and the program succeeded.
  // On failure the child's own error output is shown.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testutil::read_file(d.path / "err");

  EXPECT_FALSE(fs::exists(data / "config.backup.json.tmp.Ab3xYz"));
  EXPECT_FALSE(fs::exists(snaps / "chart.png.tmp.Zz9Zz9"));
  EXPECT_FALSE(fs::exists(data / "events.json.tmp.Ev3nt5"));
  EXPECT_FALSE(fs::exists(data / "events.json.corrupt.tmp.C0rr5t"));
  EXPECT_FALSE(fs::exists(data / "config.backup.json.corrupt.tmp.Cf9Bk1"));
  EXPECT_FALSE(fs::exists(data / "book-BTCUSD.bin.tmp.B00k55"));
  EXPECT_FALSE(fs::exists(data / "recorded-pairs.json.tmp.Pa1r55"));
  EXPECT_FALSE(fs::exists(data / "lodestone.db.corrupt.tmp.Db0ld5"));
  EXPECT_FALSE(fs::exists(data / "lodestone.db.corrupt-2-wal.tmp.Wa1l55"));
  EXPECT_FALSE(fs::exists(data / "book-BTCUSD.bin.corrupt.tmp.B00k55"));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(data / "config.backup.json.tmp.Dir123"));
  // The link's target is never created, so fs::exists would follow the link and answer false even
  // if the link survived. is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(data / "config.backup.json.tmp.Lnk123"));

  std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  // The removal must be logged with the full path, not just the file name.
  EXPECT_NE(log.find("[app_lib][INFO] removed a left-over temporary file " +
                     (data / "config.backup.json.tmp.Ab3xYz").string()),
            std::string::npos)
      << log;
}

// Calls the function inside the test process, so the environment has to be changed here and put
// back at the end for the tests that follow.
TEST(StaleTemporaries, NothingToTidyBeforeTheFoldersExist) {
  TempDir d;
  const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
  // An empty optional marks a variable that was not set, which is different from one set to an
  // empty string.
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names)
    saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
  ::setenv("HOME", d.path.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (d.path / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (d.path / "config").c_str(), 1);
  EXPECT_EQ(lode::app::remove_stale_temporaries(), 0);
  EXPECT_FALSE(fs::exists(d.path / "data"));  // tidying makes no folder
  EXPECT_FALSE(fs::exists(d.path / "Pictures"));
  // A variable that was unset at the start is unset again rather than left empty.
  for (std::size_t i = 0; i < saved.size(); ++i)
    saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}
