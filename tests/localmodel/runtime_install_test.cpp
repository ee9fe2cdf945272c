// Installing the server build from a fake release: the digest decides before anything is
// unpacked, unsafe archives are refused whole, and only a complete install is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/release_fake.hpp"
#include "localmodel/install.hpp"
#include "localmodel/localmodel.hpp"
#include "net/endpoints.hpp"
#include "testutil.hpp"

namespace lm = lode::localmodel;
namespace fs = std::filesystem;

namespace {

// Runs the installer against a local fake release server, with XDG_DATA_HOME inside a temporary
// folder, and then inspects what is left on disk. The release address and the pinned digest are
// settings of the whole process, so the fixture clears the digest before and after a test and
// resets the address at the end. The download tests build an archive, serve it, pin a digest and
// then call ensure_variant_blocking, in that order, because the install reads both settings. They
// compare its message or path with the names left in the build root. Two tests skip the download
// and give archives straight to the tar and zip extractors.
constexpr const char* kScript = "#!/bin/sh\nexit 0\n";

class RuntimeInstall : public ::testing::Test {
 protected:
  testutil::TempDir home;
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    // A test starts as a build without a digest, so one that wants the install to go ahead has to
    // pin its own.
    lm::set_release_digest(std::nullopt);
  }
  // The fake server and the temporary folder end with the test, so settings left pointing at them
  // would mislead the next test in this process.
  void TearDown() override {
    lm::set_release_digest(std::nullopt);
    lode::net::endpoints().set("llama.release", "");
    ::unsetenv("XDG_DATA_HOME");
  }
  // A variant's folder lies directly in the build root, so its parent is where leftovers of an
  // install are looked for.
  fs::path root() { return lm::runtime_dir(lm::Variant::Cpu)->parent_path(); }
  // The names lying in the build root.
  std::vector<std::string> root_names() {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error_code the iterator of a missing folder is simply the end iterator, so a root
    // that was never created reads as an empty list instead of throwing.
    for (const auto& e : fs::directory_iterator(root(), ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Only the address is handed over, so the fake must stay alive until the install call has
  // returned.
  void serve(fakes::ReleaseFake& fake) { lode::net::endpoints().set("llama.release", fake.url()); }
};

TEST_F(RuntimeInstall, WithoutAPinnedDigestNothingIsFetched) {
  fakes::ReleaseFake fake(fakes::make_tar_gz(fakes::release_layout("good", kScript)));
  serve(fake);
  auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no pinned checksum for asset " + *lm::asset_for(lm::Variant::Cpu));
  // The archive on offer is a good one, so a count of zero shows that the refusal came before the
  // download and not after it.
  EXPECT_EQ(fake.downloads(), 0u);
  EXPECT_FALSE(fs::exists(*lm::runtime_dir(lm::Variant::Cpu)));
}

TEST_F(RuntimeInstall, OnlyAPinnedDigestMakesTheBuildInstallable) {
  EXPECT_FALSE(lm::can_install(lm::Variant::Cpu)) << "this build pins no digest";
  // No archive is served here: can_install is content with a digest being pinned and does not ask
  // whether anything matches it.
  lm::set_release_digest(std::string(64, 'a'));
  EXPECT_TRUE(lm::can_install(lm::Variant::Cpu));
}

TEST_F(RuntimeInstall, ADigestMismatchLeavesNothingOnDisk) {
  fakes::ReleaseFake fake(fakes::make_tar_gz(fakes::release_layout("good", kScript)));
  serve(fake);
  // It has the length and digits of a SHA-256, so the install fails on the comparison and not on a
  // malformed value.
  std::string wrong(64, 'a');
  lm::set_release_digest(wrong);
  auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "llama-server checksum mismatch for " + *lm::asset_for(lm::Variant::Cpu) + ": expected " +
                             wrong + ", got " + fake.digest());
  EXPECT_EQ(root_names(), std::vector<std::string>{}) << "no archive, staging or variant folder";
  EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), std::nullopt);
}

TEST_F(RuntimeInstall, AVerifiedArchiveIsInstalledWholeAndReusedWithoutARequest) {
  fakes::ReleaseFake fake(fakes::make_tar_gz(fakes::release_layout("good", kScript)));
  serve(fake);
  // A partial install from before and a file of the older layout are cleared away.
  fs::create_directories(*lm::runtime_dir(lm::Variant::Cpu) / "bin");
  // No .installed marker is written beside it, which is what makes this a partial install. The
  // content differs from kScript, so the read further down tells a replaced file from one left in
  // place.
  testutil::write_file(*lm::runtime_dir(lm::Variant::Cpu) / "bin" / "llama-server", "stale");
  testutil::write_file(root() / "llama-server", "legacy");
  std::string upper = fake.digest();
  // Pinning the digest in upper case shows that the comparison ignores case, while the marker must
  // still hold the fake's own spelling. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  lm::set_release_digest(upper);

  auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
  ASSERT_TRUE(r) << r.message();
  fs::path dir = *lm::runtime_dir(lm::Variant::Cpu);
  EXPECT_EQ(*r, dir / "build" / "bin" / "llama-server");
  EXPECT_EQ(testutil::read_file(*r), kScript);
  EXPECT_EQ(fs::status(*r).permissions(), fs::perms(0755));
  EXPECT_EQ(testutil::read_file(dir / ".installed"), fake.digest() + "\n");
  EXPECT_TRUE(fs::exists(dir / "build" / "share" / "doc" / "nested" / "README"));
  EXPECT_EQ(root_names(), std::vector<std::string>{"cpu"}) << "no archive or temporary folder left";
  EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), *r);

  // The fake is no longer behind the address, so a second install that made a request would fail.
  // Success and a download count still at 1 show that the finished install was reused.
  lode::net::endpoints().set("llama.release", "http://127.0.0.1:1");
  auto again = lm::ensure_variant_blocking(lm::Variant::Cpu);
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(fake.downloads(), 1u);
}

TEST_F(RuntimeInstall, ArchiveLayouts) {
  struct Case {
    const char* mode;
    std::string error;  // empty: installs
    const char* exe;    // relative to the variant folder, when it installs
  };
  const std::vector<Case> cases = {
      {"symlink", "unsafe link entry in archive", nullptr},
      {"hardlink", "unsafe link entry in archive", nullptr},
      {"dotdot", "unsafe path in archive: build/../../escaped", nullptr},
      {"absolute", "unsafe path in archive: /tmp/lodestone-escaped", nullptr},
      {"device", "unsafe entry in archive: build/bin/null", nullptr},
      {"fifo", "unsafe entry in archive: build/bin/pipe", nullptr},
      {"no-exe", "llama-server not found after extract", nullptr},
      {"bak", "llama-server not found after extract", nullptr},
      {"setuid", "", "build/bin/llama-server"},
      {"two", "", "build/llama-server"},
      {"dot-root", "", "build/bin/llama-server"},
      {"dot-root-dotdot", "unsafe path in archive: ./../escaped", nullptr},
  };
  for (const auto& c : cases) {
    // Without this, a build installed by an earlier case would be reused and the new archive never
    // looked at.
    fs::remove_all(home.path / "data");
    fakes::ReleaseFake fake(fakes::make_tar_gz(fakes::release_layout(c.mode, kScript)));
    serve(fake);
    // The digest is that of the archive served, so every case passes the digest check and its
    // outcome rests on the entries alone.
    lm::set_release_digest(fake.digest());
    auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.mode << ": " << r.message();
      EXPECT_EQ(*r, *lm::runtime_dir(lm::Variant::Cpu) / c.exe) << c.mode;
      EXPECT_EQ(fs::status(*r).permissions(), fs::perms(0755)) << c.mode << ": no setuid bit, no group write";
    } else {
      ASSERT_FALSE(r) << c.mode;
      EXPECT_EQ(r.message(), c.error) << c.mode;
      EXPECT_EQ(root_names(), std::vector<std::string>{}) << c.mode << ": nothing of it kept";
      EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), std::nullopt) << c.mode;
    }
  }
  // This path lies outside the temporary home, so the clearing between cases does not touch it and
  // one check after the loop is enough.
  EXPECT_FALSE(fs::exists("/tmp/lodestone-escaped"));
  EXPECT_FALSE(fs::exists(home.path / "data" / "lodestone" / "runtime" / "escaped"));
}

TEST_F(RuntimeInstall, PathsOfOnlyDotSegmentsAreTheRoot) {
  using E = fakes::ArchiveEntry;
  fs::path dir = home.path / "tar";
  fs::create_directories(dir);
  // The mode is set exactly, whatever the umask gave, so a 0777 taken over from one of the root
  // entries would show.
  fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
  fs::path archive = home.path / "a.tar.gz";
  // The first three names have nothing left once their dot segments are dropped, so they mean the
  // target folder itself. The last one comes down to bin/llama-server in the same way.
  testutil::write_file(archive, fakes::make_tar_gz({
                                    {"./", E::Dir, 0777, ""},
                                    {".", E::Dir, 0777, ""},
                                    {"././", E::Dir, 0777, ""},
                                    {"./bin/", E::Dir, 0755, ""},
                                    {"./bin/./llama-server", E::File, 0755, "exe"},
                                }));
  auto st = lm::extract_tar_gz(archive, dir);
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(testutil::read_file(dir / "bin" / "llama-server"), "exe");
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700)) << "the root keeps its own mode";

  // The root named by a link, a file or a special entry is still refused.
  struct Case {
    E entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"./", E::Symlink, 0777, "/etc"}, "unsafe link entry in archive"},
      {{"./", E::File, 0644, "x"}, "unsafe path in archive: "},
      {{"./", E::Fifo, 0644, ""}, "unsafe entry in archive: ./"},
  };
  for (const auto& c : cases) {
    testutil::write_file(archive, fakes::make_tar_gz({c.entry}));
    auto refused = lm::extract_tar_gz(archive, dir);
    ASSERT_FALSE(refused) << c.error;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The file case lists just the fixed front of its message.
    EXPECT_EQ(refused.message().rfind(c.error, 0), 0u) << refused.message();
  }
}

TEST_F(RuntimeInstall, ZipSkipsUnsafeNamesAndTakesNoModes) {
  using E = fakes::ArchiveEntry;
  fs::path dir = home.path / "zip";
  fs::create_directories(dir);
  fs::path archive = home.path / "a.zip";
  testutil::write_file(archive, fakes::make_zip({
                                    {"../evil", E::File, 0644, "x"},
                                    {"/abs", E::File, 0644, "x"},
                                    {"folder\\", E::Dir, 0755, ""},
                                    {"bin/llama-server", E::File, 04777, "exe"},
                                }));
  // Unlike the tar extractor, this one passes over an unsafe name and unpacks the rest, so the
  // call succeeds.
  auto st = lm::extract_zip(archive, dir);
  ASSERT_TRUE(st) << st.message();
  // Seen from the zip folder, ../evil would land here.
  EXPECT_FALSE(fs::exists(home.path / "evil"));
  // The entry's name ends in a backslash, which has to be read as a separator for a folder of this
  // plain name to appear.
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(testutil::read_file(dir / "bin" / "llama-server"), "exe");
  // The entry carries 04777, so 0644 shows that neither the setuid bit nor the execute bits were
  // taken from the archive.
  EXPECT_EQ(fs::status(dir / "bin" / "llama-server").permissions(), fs::perms(0644));
}

TEST_F(RuntimeInstall, PlainHttpOnlyToThisMachine) {
  lode::net::endpoints().set("llama.release", "http://release.example");
  // A digest is pinned so that a missing checksum cannot be what stops the install; the address
  // has to be the reason.
  lm::set_release_digest(std::string(64, '0'));
  auto r = lm::ensure_variant_blocking(lm::Variant::Cpu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "the release address must use https");
}

}  // namespace
