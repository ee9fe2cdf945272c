// Drives the real lodestone-cli and lodestone binaries as a user would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fakes/http_server.hpp"
#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;

namespace {

// Starts the built programs as child processes and judges them by exit status, captured output,
// log file and the folders they leave behind. Each run gets its own temporary home, with the XDG
// folders placed inside it and the session bus address overridden, so runs share no store or log.
// Tests that feed a file of requests go through the shell with this prefix; those that must hold
// standard input open, or catch a program that does not end, fork and exec directly. Where a
// service is involved, a local HTTP fake counts the requests that reach it.
std::string env_prefix(const TempDir& d) {
  return "env DBUS_SESSION_BUS_ADDRESS=" + std::string(keyringtest::no_bus()) + " HOME=" + d.path.string() +
         " XDG_DATA_HOME=" + (d.path / "data").string() + " XDG_STATE_HOME=" + (d.path / "state").string() +
         " XDG_CACHE_HOME=" + (d.path / "cache").string() + " ";
}

// Runs `program` with `args` in a fresh home under `d`, no display and no session bus, with
// `input` on standard input (kept open when asked: a program that reads its input waits there).
// Standard output goes to d/out, standard error to d/err. The exit status, or -1 when it did
// not end.
int run_in_fresh_home(const TempDir& d, const char* program, const std::vector<std::string>& args,
                      const std::string& input, bool keep_input_open) {
  // The child reads from in[0] and the parent holds in[1]; the child closes its own copy of in[1],
  // since otherwise it would never see end of input.
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyringtest::no_bus(), 1);
    ::setenv("XDG_STATE_HOME", (d.path / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (d.path / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (d.path / "cache").c_str(), 1);
    ::setenv("HOME", d.path.c_str(), 1);
    // Status 126 marks a failed redirect and 127 a failed exec, so neither can pass for the 0 or 2
    // that the tests expect. _exit keeps the child from running the exit handlers it inherited
    // from the test process.
    if (!std::freopen((d.path / "out").c_str(), "w", stdout)) ::_exit(126);
    if (!std::freopen((d.path / "err").c_str(), "w", stderr)) ::_exit(126);
    // The pointers refer to strings in the child's own copy of memory, which stay valid until
    // execv replaces it; execv needs the closing nullptr.
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {}
  // Closing the only remaining write end is what gives the program end of input.
  if (!keep_input_open) ::close(in[1]);
  int status = -1;
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so each
  // attempt is a poll. The successful one also reaps the child and fills in status.
  const bool ended = testutil::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  // A child that outlasts the wait is killed and reaped here, so it is not still writing into the
  // temporary folder when that is removed.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  // Closed only after the wait: an earlier close would let a program that wrongly reads its input
  // end by itself and look correct.
  if (keep_input_open) ::close(in[1]);
  // This is the raw wait status, not an exit code; callers must take it apart with WIFEXITED and
  // WEXITSTATUS.
  return ended ? status : -1;
}

}  // namespace

TEST(Cli, HelpPrintsTheFlagsAndExitsWithoutStarting) {
  struct Case {
    const char* program;
    std::string usage;
    std::vector<std::string> flags;
  } cases[] = {
      {LODESTONE_CLI, "Usage: lodestone-cli [OPTION]...\n", {"--help", "--confirm-yes", "--endpoint=NAME=ADDRESS"}},
      {LODESTONE_BIN, "Usage: lodestone [OPTION]...\n", {"--help", "--display=DISPLAY"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    // Input stays open and empty, so a program that ignored --help and waited for requests would
    // show up as -1.
    const int status = run_in_fresh_home(d, c.program, {"--help"}, "", true);
    ASSERT_NE(status, -1) << c.program << " did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.program << " " << status;
    const std::string out = testutil::read_file(d.path / "out");
    EXPECT_TRUE(out.starts_with(c.usage)) << out;
    for (const auto& f : c.flags) EXPECT_NE(out.find(f), std::string::npos) << c.program << " " << f;
    EXPECT_NE(out.find("com.lodestone.desktop/logs/lodestone.log"), std::string::npos) << c.program;
    // The log lives under the state folder, so its absence shows that startup was not reached.
    EXPECT_FALSE(std::filesystem::exists(d.path / "state")) << c.program << " started";
  }
}

// A mistyped flag must not leave a session on the real service: both programs refuse it by
// name before a store, a log or a connection exists.
TEST(Cli, UnknownOrUnusableOptionIsRefusedBeforeAnythingStarts) {
  fakes::HttpServer fake;
  fake.on("GET", "/ff_calendar_thisweek.json",
          [](const fakes::Req&) { return fakes::Resp::json(nlohmann::json::array()); });
  // Where a case has this valid option first, a program that wrongly carried on would send its
  // calendar request to the fake, where the count at the end would reveal it.
  const std::string to_fake = "--endpoint=calendar=" + fake.url();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    // Text that standard error must contain. With two bad options the first is the one named. A
    // long option is cut to 64 bytes: two dashes and 62 of the z's, then the full length, 2 +
    // 100000 = 100002.
    std::string named;
  } cases[] = {
      {LODESTONE_CLI, {to_fake, "--kraken-url=http://127.0.0.1:9", "--bogus"}, "'--kraken-url=http://127.0.0.1:9'"},
      {LODESTONE_CLI, {to_fake, "--bogus"}, "'--bogus'"},
      {LODESTONE_CLI, {"--endpoint=calendr=" + fake.url()}, "'calendr'"},
      {LODESTONE_CLI, {to_fake, "--endpoint=calendar"}, "--endpoint needs NAME=ADDRESS"},
      {LODESTONE_CLI, {to_fake, "--databento-live=127.0.0.1"}, "--databento-live needs HOST:PORT"},
      {LODESTONE_CLI, {to_fake, "--no-data-secs=ten"}, "--no-data-secs"},
      {LODESTONE_CLI, {to_fake, "--polygon-url", "http://127.0.0.1:9"}, "'--polygon-url'"},
      {LODESTONE_CLI, {to_fake, "journal_all"}, "'journal_all'"},
      // An empty address (a fake that failed to print its own) never leaves the real service.
      {LODESTONE_CLI, {to_fake, "--kraken-futures-url="}, "option --kraken-futures-url needs an address"},
      {LODESTONE_CLI, {to_fake, "--alpaca-live-url="}, "option --alpaca-live-url needs an address"},
      {LODESTONE_CLI, {to_fake, "--endpoint=kraken.futures_live="}, "--endpoint=kraken.futures_live= needs an address"},
      {LODESTONE_CLI,
       {to_fake, "--" + std::string(100000, 'z')},
       "'--" + std::string(62, 'z') + "\u2026 (100002 bytes)'"},
      {LODESTONE_BIN, {"--bogus"}, "--bogus"},
      {LODESTONE_BIN, {"--display"}, "--display"},
      {LODESTONE_BIN, {"stray"}, "'stray'"},
  };
  for (const auto& c : cases) {
    TempDir d;
    const std::string shown = std::string(c.program) + " " + c.args.back();
    // A real request is waiting on standard input, so a program that started anyway would have
    // something to answer.
    const int status = run_in_fresh_home(d, c.program, c.args, "{\"cmd\":\"load_calendar\",\"args\":{}}\n", false);
    ASSERT_NE(status, -1) << shown << " did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << shown << " " << status;
    const std::string err = testutil::read_file(d.path / "err");
    EXPECT_NE(err.find(c.named), std::string::npos) << shown << ": " << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << shown << ": " << err;
    EXPECT_EQ(testutil::read_file(d.path / "out"), "") << shown;
    // .local is included because the XDG default data and state folders lie under it in the home
    // folder.
    for (const char* made : {"state", "data", "cache", ".local"})
      EXPECT_FALSE(std::filesystem::exists(d.path / made)) << shown << " made " << made;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(Cli, AnswersRefusalsAndUnknownNames) {
  TempDir d;
  testutil::write_file(d.path / "in",
                       "{\"cmd\":\"Journal_all\",\"args\":{}}\n"
                       "{\"cmd\":\"journal_set\",\"args\":{\"trade_key\":\"x\"}}\n"
                       "not json\n");
  // The shell reports the status of the last command in the chain, so 0 means the driver itself
  // ended normally even though it refused all three lines.
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"),
            "{\"err\":\"Command Journal_all not found\"}\n"
            "{\"err\":\"invalid args `tradeKey` for command `journal_set`: command journal_set missing required key "
            "tradeKey\"}\n"
            "{\"err\":\"invalid request: invalid JSON: invalid literal at byte 0\"}\n");
  std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  // Takes the first log line from offset 22 up to its newline; the length is the newline's
  // position less those 22 characters.
  EXPECT_EQ(log.substr(22, log.find('\n') - 22), "[app_lib][INFO] lodestone 0.2.5 started");
}

TEST(Cli, UnwritableDataFolderStillStarts) {
  TempDir d;
  // A plain file in place of the folder makes creating anything below it fail, whatever rights the
  // test runs with.
  testutil::write_file(d.path / "data", "a file where the data folder should be");
  testutil::write_file(d.path / "in", "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  std::string cmd = "cd " + d.path.string() + " && " + env_prefix(d) + LODESTONE_CLI + " < in > out 2> err";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"), "{\"err\":\"store is not open\"}\n");
  std::string log = testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
  // The match stops at the colon, leaving the cause that follows unchecked.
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
  // Waits up to 100 times 50 ms, about 5 seconds, for the startup line, so that the signal reaches
  // a running program and not one still starting.
  for (int i = 0; i < 100 && testutil::read_file(log).find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(pid, SIGTERM);
  ::close(in[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // An unhandled SIGTERM would end the process by signal and make WIFEXITED false. The write end
  // of the pipe is still open here, so end of input cannot be what ended it.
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
  // An empty list alone would not prove where the answer came from; the count shows that the fake
  // was asked, once.
  EXPECT_EQ(fake.request_count(), 1u);
}
