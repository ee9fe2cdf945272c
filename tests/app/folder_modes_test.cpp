// Everything the program makes in a fresh home is private to the user, the XDG base
// folders it has to create on the way included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;
namespace fs = std::filesystem;

TEST(FolderModes, EveryFolderMadeInAFreshHomeIsPrivate) {
  TempDir home, io;
  testutil::write_file(io.path / "in", "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  // No XDG variables: the default ~/.local/share, ~/.local/state and ~/.cache, none of which
  // exist yet. A common umask, so a folder made without an explicit mode shows as 0755.
  std::string cmd =
      "cd " + io.path.string() + " && umask 022 && env -u XDG_DATA_HOME " +
      "-u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME DBUS_SESSION_BUS_ADDRESS=" + keyringtest::no_bus() +
      " HOME=" + home.path.string() + " " + LODESTONE_CLI + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << testutil::read_file(io.path / "err");
  EXPECT_EQ(testutil::read_file(io.path / "out"), "{\"ok\":[]}\n");

  std::vector<std::string> folders, wide;
  for (const auto& e : fs::recursive_directory_iterator(home.path)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    if (S_ISDIR(st.st_mode)) folders.push_back(e.path().string());
    if (st.st_mode & 077) wide.push_back(e.path().string() + " " + fmt::format("{:o}", st.st_mode & 07777));
  }
  // The log and the store were really made, so the walk saw their whole chains.
  EXPECT_TRUE(fs::exists(home.path / ".local/state/com.lodestone.desktop/logs/lodestone.log"));
  EXPECT_TRUE(fs::exists(home.path / ".local/share/com.lodestone.desktop/lodestone.db"));
  EXPECT_GE(folders.size(), 6u);
  EXPECT_TRUE(wide.empty()) << ::testing::PrintToString(wide);
}
