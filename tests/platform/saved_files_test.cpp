// A page's download kept by the desktop: the name cannot leave the folder, an existing file
// is never replaced, and the saved file is the user's alone.
#include "platform/saved_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "testutil.hpp"

namespace {

namespace sf = lode::saved_files;

// Both kinds of slash are removed and the dots stay: "../../etc/passwd" loses three slashes and
// becomes "....etcpasswd", one plain file name. When nothing is left, or just "..", the name falls
// back to "download".
TEST(SavedFiles, NamesLoseTheirPathSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"lodestone-accounts-2026-12-12.json", "lodestone-accounts-2026-12-12.json"},
      {"../../etc/passwd", "....etcpasswd"},
      {"a\\b/c.json", "abc.json"},
      {"/", "download"},
      {"..", "download"},
      {"", "download"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(sf::safe_name(in), want) << in;
}

TEST(SavedFiles, PublishesPrivatelyUnderTheFirstFreeName) {
  testutil::TempDir d;
  // Files are made readable by others on purpose, so the 0600 seen later must come from publishing
  // and not from the temporary file's own mode.
  auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0644);
  };
  const std::string name = "lodestone-accounts-2026-12-12.json";
  write(d.path / name, "old");
  // Each round leaves its file behind. The first finds only the plain name taken and gets -2, the
  // second finds that taken too and gets -3.
  for (const char* want : {"lodestone-accounts-2026-12-12-2.json", "lodestone-accounts-2026-12-12-3.json"}) {
    auto temp = d.path / ".part";
    write(temp, want);
    auto saved = sf::publish_private(temp, d.path, name);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().filename(), want);
    EXPECT_FALSE(std::filesystem::exists(temp));
    struct stat st {};
    ASSERT_EQ(::stat(saved.value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(saved.value());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, want);
  }
  std::ifstream first(d.path / name);
  std::string kept((std::istreambuf_iterator<char>(first)), {});
  EXPECT_EQ(kept, "old");
  // Asking for a free path creates nothing, so the name changes only after the file is written.
  // Without an extension the number goes at the end.
  EXPECT_EQ(sf::free_path(d.path, "notes").filename(), "notes");
  write(d.path / "notes", "x");
  EXPECT_EQ(sf::free_path(d.path, "notes").filename(), "notes-2");
}

}  // namespace
