// The runtime's status, progress and log, and how an installed build is found: run against a
// temporary data folder and hub cache, with real child processes for the recorded server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "localmodel/localmodel.hpp"
#include "testutil.hpp"

namespace lm = lode::localmodel;
namespace fs = std::filesystem;

namespace {

// Checks what the runtime reports about its install, server, download and log, and how it finds a
// build on disk. Testing hooks set the recorded server and the progress directly, so no download
// or real llama-server is needed; forked children take the server's place. runtime_status gathers
// the separate answers into one JSON object, which several tests compare as text. The recorded
// server and the progress are shared by the whole process, so both are cleared before and after
// each test.
class RuntimeStatus : public ::testing::Test {
 protected:
  testutil::TempDir home;
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    ::setenv("HF_HOME", (home.path / "hf").c_str(), 1);
    lm::stop();
    lm::testing::set_progress(std::nullopt, 0, std::nullopt);
  }
  void TearDown() override {
    lm::stop();
    lm::testing::set_progress(std::nullopt, 0, std::nullopt);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HF_HOME");
  }
  fs::path variant_dir() { return *lm::runtime_dir(lm::Variant::Cpu); }
  // The content never matters to these tests, only that the file exists and, for download
  // progress, how long it is.
  static void touch(const fs::path& p, std::size_t bytes = 1) {
    fs::create_directories(p.parent_path());
    testutil::write_file(p, std::string(bytes, 'x'));
  }
  // A child in its own process group that waits until it is killed, or ends at once.
  static pid_t child(bool stays) {
    pid_t pid = ::fork();
    // After a fork the child keeps to plain system calls and leaves through _exit, so it never
    // runs the test program's exit handlers. Its own process group keeps a signal meant for that
    // group away from the tests.
    if (pid == 0) {
      ::setpgid(0, 0);
      if (stays)
        for (;;) ::pause();
      ::_exit(0);
    }
    return pid;
  }
};

TEST_F(RuntimeStatus, NothingInstalledRunningOrDownloading) {
  EXPECT_EQ(lm::runtime_status().dump(),
            R"({"installed":false,"running_model":null,"download_pct":null,"backend":null,"gpu":false})");
}

TEST_F(RuntimeStatus, RecordedServerShowsItsLabelBuildAndGpuUntilStopped) {
  pid_t pid = child(true);
  // This takes the place of a real start, and the label and backend come back in the status just
  // as they are given here.
  lm::testing::record({"org/name:Q4_K_M", pid, "vulkan", 999});
  touch(variant_dir() / "build" / "bin" / "llama-server");
  // The executable alone would not count as installed; the marker is needed as well.
  touch(variant_dir() / std::string(lm::kInstalledMarker));
  EXPECT_EQ(
      lm::runtime_status().dump(),
      R"({"installed":true,"running_model":"org/name:Q4_K_M","download_pct":null,"backend":"vulkan","gpu":true})");

  lm::stop();
  // Signal 0 only asks whether the pid exists. A killed child that nobody waited for would still
  // be found as a zombie, so -1 also proves the reaping.
  EXPECT_EQ(::kill(pid, 0), -1) << "the child was killed and reaped";
  EXPECT_EQ(lm::runtime_status().dump(),
            R"({"installed":true,"running_model":null,"download_pct":null,"backend":null,"gpu":false})");
  lm::stop();  // nothing recorded: does nothing
}

TEST_F(RuntimeStatus, CrashedServerIsNeverShownAsRunning) {
  pid_t pid = child(false);
  lm::testing::record({"org/name:Q4_K_M", pid, "cpu", 0});
  // Wait until the child has ended without reaping it.
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie whose pid still exists. A mere look for the pid would
  // call it running, so the runtime has to notice the end itself.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  // The backend is asked for first, so it has to detect the crash on its own and cannot lean on an
  // earlier call to running_model.
  EXPECT_EQ(lm::active_backend(), std::nullopt);
  EXPECT_EQ(lm::running_model(), std::nullopt);
  EXPECT_EQ(lm::runtime_status()["gpu"], false);
}

TEST_F(RuntimeStatus, DownloadPercent) {
  // The slash of the id becomes a double dash here too, below the hub folder of HF_HOME.
  fs::path blobs = home.path / "hf" / "hub" / "models--org--name" / "blobs";
  EXPECT_EQ(lm::repo_blobs_dir("org/name"), blobs);
  struct Case {
    const char* what;
    // Without a total, or with a total of 0, there is no percentage, which also rules out a
    // division by zero.
    std::optional<std::uint64_t> total;
    // While this is 0, the partial files in the blobs folder are counted instead.
    std::uint64_t done;
    std::vector<std::pair<std::string, std::size_t>> files;  // in the blobs folder
    std::optional<float> pct;
  };
  // Only names ending in .incomplete or .downloadInProgress count as partial. One of 1000 bytes
  // out of 4000 gives 25 even beside a complete file of 3000, and two give 50. A sum above the
  // total, such as 500 of 100, is held at 100.
  const std::vector<Case> cases = {
      {"no download", std::nullopt, 0, {}, std::nullopt},
      {"zero total", 0, 10, {}, std::nullopt},
      {"own download", 1000, 250, {}, 25.0f},
      {"capped at 100", 1000, 1500, {}, 100.0f},
      {"server's partial files", 4000, 0, {{"a.incomplete", 1000}, {"b", 3000}}, 25.0f},
      {"both partial kinds", 4000, 0, {{"a.incomplete", 1000}, {"c.downloadInProgress", 1000}}, 50.0f},
      {"only complete files", 4000, 0, {{"b", 3000}}, std::nullopt},
      {"partial above total", 100, 0, {{"a.incomplete", 500}}, 100.0f},
  };
  for (const auto& c : cases) {
    // Files of the case before would be added to the sum, so the folder starts empty each time.
    fs::remove_all(blobs);
    fs::create_directories(blobs);
    for (const auto& [name, size] : c.files) touch(blobs / name, size);
    lm::testing::set_progress(c.total, c.done, blobs);
    EXPECT_EQ(lm::download_pct(), c.pct) << c.what;
  }
  lm::testing::set_progress(4000, 0, std::nullopt);
  EXPECT_EQ(lm::download_pct(), std::nullopt) << "no blobs folder to follow";
  lm::testing::set_progress(1'000'000'000, 250'000'000, std::nullopt);
  // The value is written as a decimal number, 25.0 and not 25.
  EXPECT_EQ(lm::runtime_status()["download_pct"].dump(), "25.0");
  lm::stop();
  EXPECT_EQ(lm::download_pct(), std::nullopt) << "stop clears the progress";
}

TEST_F(RuntimeStatus, LogTail) {
  fs::path log = *lm::server_log_path();
  EXPECT_EQ(lm::server_log_tail(40), std::nullopt) << "missing log";
  testutil::write_file(log, "");
  EXPECT_EQ(lm::server_log_tail(40), std::nullopt) << "empty log";
  std::string text, want;
  for (int i = 1; i <= 100; ++i) {
    // Odd lines end in CR LF and even ones in LF. The expected text has no CR, so both endings
    // have to be recognised.
    text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    if (i > 60) want += (i > 61 ? "\n" : "") + ("line " + std::to_string(i));
  }
  testutil::write_file(log, text);
  EXPECT_EQ(lm::server_log_tail(40), want);
  EXPECT_EQ(lm::server_log_tail(0), std::nullopt);
  testutil::write_file(log, "one\ntwo");
  // With fewer lines than asked for and no final newline, the text comes back whole.
  EXPECT_EQ(lm::server_log_tail(12), "one\ntwo");
  testutil::write_file(log, "\n");
  // An empty string differs from no value here: a lone newline is a line without text, while a
  // file of no bytes has no line at all.
  EXPECT_EQ(lm::server_log_tail(12), "") << "one empty line";
}

TEST_F(RuntimeStatus, FindExeOrderAndExactName) {
  fs::path root = home.path / "tree";
  EXPECT_EQ(lm::find_exe(root, "llama-server"), std::nullopt) << "missing root";
  touch(root / "llama-server.bak");
  touch(root / "bin" / "llama-server-cli");
  EXPECT_EQ(lm::find_exe(root, "llama-server"), std::nullopt) << "names that merely begin alike";
  touch(root / "bin" / "llama-server");
  EXPECT_EQ(lm::find_exe(root, "llama-server"), root / "bin" / "llama-server");
  touch(root / "llama-server");
  // The file in bin was there first and still matches, so the result shows that the order goes by
  // depth and not by age.
  EXPECT_EQ(lm::find_exe(root, "llama-server"), root / "llama-server") << "the root's own file comes first";
  fs::create_directories(root / "folder" / "llama-server");
  // With the root's own file gone the search has to go down again, where it now also meets a
  // directory with exactly the wanted name.
  fs::remove(root / "llama-server");
  EXPECT_EQ(lm::find_exe(root, "llama-server"), root / "bin" / "llama-server") << "a folder of that name is no match";
}

TEST_F(RuntimeStatus, OnlyAMarkedInstallCounts) {
  EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), std::nullopt);
  touch(variant_dir() / "bin" / "llama-server");
  EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), std::nullopt) << "a partial install";
  // The marker is added last, so the same files are seen once as a partial install and once as a
  // complete one.
  touch(variant_dir() / std::string(lm::kInstalledMarker));
  EXPECT_EQ(lm::installed_variant(lm::Variant::Cpu), variant_dir() / "bin" / "llama-server");
  // The build tag is part of the path, between the runtime folder and the variant.
  EXPECT_EQ(variant_dir(), home.path / "data" / "lodestone" / "runtime" / "b9487" / "cpu");
}

TEST_F(RuntimeStatus, LegacySweepRemovesOnlyFilesOfTheBuildRoot) {
  fs::path root = variant_dir().parent_path();
  lm::sweep_legacy_install();  // no build root: nothing happens
  touch(root / "llama-server");
  // A library next to the executable shows that the sweep goes by where a file lies and not by its
  // name. The variant's folder lies in the same root but is kept, with its contents.
  touch(root / "libggml.so");
  touch(variant_dir() / "bin" / "llama-server");
  lm::sweep_legacy_install();
  EXPECT_FALSE(fs::exists(root / "llama-server"));
  EXPECT_FALSE(fs::exists(root / "libggml.so"));
  EXPECT_TRUE(fs::exists(variant_dir() / "bin" / "llama-server"));
}

TEST_F(RuntimeStatus, NoDigestIsCarriedForAnyAsset) {
  // The list also has an upper-case spelling and an empty name, so neither a lookup that ignores
  // case nor a missing name may produce a digest.
  for (const char* asset : {"llama-b9487-bin-ubuntu-x64.tar.gz", "llama-b9487-bin-ubuntu-vulkan-x64.tar.gz",
                            "llama-b9487-bin-win-cpu-x64.zip", "LLAMA-B9487-BIN-UBUNTU-X64.TAR.GZ", ""})
    EXPECT_EQ(lm::expected_sha256(asset), std::nullopt) << asset;
#if defined(__x86_64__)
  // The names contain the processor type, so they are compared only when building for x86-64.
  EXPECT_EQ(lm::asset_for(lm::Variant::Cpu), "llama-b9487-bin-ubuntu-x64.tar.gz");
  EXPECT_EQ(lm::asset_for(lm::Variant::Vulkan), "llama-b9487-bin-ubuntu-vulkan-x64.tar.gz");
#endif
}

}  // namespace
