// Drives the real lodestone-cli and lodestone binaries as a user would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fakes/http_server.hpp"
#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;

namespace {

std::string env_prefix(const TempDir& d) {
  return "env DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) + " HOME=" + d.path.string() +
         " XDG_DATA_HOME=" + (d.path / "data").string() + " XDG_STATE_HOME=" + (d.path / "state").string() +
         " XDG_CACHE_HOME=" + (d.path / "cache").string() + " ";
}

}  // namespace

TEST(Cli, AnswersRefusalsAndUnknownNames) {
  TempDir d;
  testutil::write_file(d.path / "in",
                       "{\"cmd\":\"Journal_all\",\"args\":{}}\n"
                       "{\"cmd\":\"journal_set\",\"args\":{\"trade_key\":\"x\"}}\n"
                       "not json\n");
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"),
            "{\"err\":\"Command Journal_all not found\"}\n"
            "{\"err\":\"invalid args `tradeKey` for command `journal_set`: command journal_set missing required key "
            "tradeKey\"}\n"
            "{\"err\":\"invalid request: invalid JSON: invalid literal at byte 0\"}\n");
  std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  EXPECT_EQ(log.substr(22, log.find('\n') - 22), "[app_lib][INFO] lodestone 0.2.5 started");
}

TEST(Cli, UnwritableDataFolderStillStarts) {
  TempDir d;
  testutil::write_file(d.path / "data", "a file where the data folder should be");
  testutil::write_file(d.path / "in", "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"), "{\"err\":\"store is not open\"}\n");
  std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  EXPECT_NE(log.find("[store][ERROR] could not open the store, journal falls back to local storage: "),
            std::string::npos);
}

TEST(Cli, TermSignalRunsTheExitPath) {
  TempDir d;
  int in[2];
  ASSERT_EQ(::pipe(in), 0);  // kept open: the driver waits for input until the signal
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::setenv("HOME", d.path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d.path / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (d.path / "state").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyringtest::no_bus(), 1);
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    ::execl(LODESTONE_CLI, LODESTONE_CLI, nullptr);
    ::_exit(127);
  }
  auto log = d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log";
  for (int i = 0; i < 100 && testutil::read_file(log).find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGTERM);
  ::close(in[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(in[1]);
}

// The driver points any service at a fake by its registry name.
TEST(Cli, EndpointFlagSetsAServiceByName) {
  TempDir d;
  fakes::HttpServer fake;
  fake.on("GET", "/ff_calendar_thisweek.json",
          [](const fakes::Req&) { return fakes::Resp::json(nlohmann::json::array()); });
  testutil::write_file(d.path / "in", "{\"cmd\":\"load_calendar\",\"args\":{}}\n");
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI +
                    " --endpoint=calendar=" + fake.url() + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"), "{\"ok\":[]}\n");
  EXPECT_EQ(fake.request_count(), 1u);
}
