/*
 * Checks on a real temporary folder that private folders get mode 0700, that a file in the way is
 * reported as an error, and that replacing a file in pieces leaves exactly the joined text with
 * mode 0600.
 */
#include "core/fileio.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "testutil.hpp"

namespace fs = std::filesystem;
using lode::fileio::make_private_dirs;

namespace {
unsigned mode_of(const fs::path& p) {
  // A failed stat gives 0, which matches none of the expected modes, so a missing path fails the
  // comparison.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}  // namespace

TEST(PrivateDirs, EveryMissingFolderOnTheWayIs0700AndExistingOnesKeepTheirMode) {
  testutil::TempDir d;
  ::chmod(d.path.c_str(), 0755);
  // Under umask 022 an ordinary mkdir would give 0755, so 0700 has to come from the function
  // itself. The old mask is put back before the first assertion can leave the test.
  mode_t old = ::umask(022);
  auto ec = make_private_dirs(d.path / "a" / "b" / "c");
  ::umask(old);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(mode_of(d.path), 0755u);
  for (const fs::path& p : {d.path / "a", d.path / "a" / "b", d.path / "a" / "b" / "c"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_FALSE(make_private_dirs(d.path / "a" / "b"));  // already there
}

TEST(PrivateDirs, AFileInTheWayIsNotAFolder) {
  testutil::TempDir d;
  testutil::write_file(d.path / "f", "x");
  fs::path failed;
  auto ec = make_private_dirs(d.path / "f" / "sub", &failed);
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  // The path reported is the folder that could not be made, not the file blocking it.
  EXPECT_EQ(failed, d.path / "f" / "sub");
  ec = make_private_dirs(d.path / "f", &failed);
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(failed, d.path / "f");
}

TEST(ReplaceFile, PiecesOfAnySizeMakeTheSameFileAsOneText) {
  testutil::TempDir d;
  // Small pieces, one the size of the writer's gathering and one far past it, in turn.
  std::vector<std::string> pieces;
  // Each piece repeats its own letter, a to g, so lost or swapped pieces show up in the
  // comparison. The first two leave 8 bytes pending before the 65,536-byte piece arrives.
  for (std::size_t n : {1u, 7u, 65'536u, 3u, 200'000u, 65'535u, 2u})
    pieces.push_back(std::string(n, static_cast<char>('a' + pieces.size())));
  std::string whole;
  for (const auto& p : pieces) whole += p;
  const fs::path file = d.path / "f";
  testutil::write_file(file, "old");
  auto s = lode::fileio::replace_file_with(file, [&](const lode::fileio::PutFn& put) {
    for (const auto& p : pieces) put(p);
  });
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(testutil::read_file(file), whole);
  EXPECT_EQ(mode_of(file), 0600u);
  int entries = 0;
  for (auto& _ : fs::directory_iterator(d.path)) (void)_, ++entries;
  EXPECT_EQ(entries, 1);  // no temporary left
}
