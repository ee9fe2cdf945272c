// Exiting the real lodestone-cli while a request hangs on a server that never answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/http_server.hpp"
#include "polygon/polygon.hpp"
#include "testutil.hpp"
#include "config/keyring.hpp"

using testutil::TempDir;
namespace polygon = lode::polygon;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProbe = "{\"cmd\":\"probe_polygon\",\"args\":{}}\n";
constexpr const char* kLeftBehind =
    "[app_lib][WARN] exit: background work still running after 3000ms; leaving it behind";

// The CLI in a fresh home, pointed at `polygon_url`; `in` feeds its standard input.
struct Cli {
  pid_t pid = -1;
  int in = -1;
};

Cli start_cli(const TempDir& d, const std::string& polygon_url) {
  // Everything is prepared before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                             "POLYGON_API_KEY=", "DBUS_SESSION_BUS_ADDRESS="})
      replaced = replaced || v.starts_with(name);
    if (!replaced) env.emplace_back(v);
  }
  env.push_back("HOME=" + d.path.string());
  env.push_back("XDG_DATA_HOME=" + (d.path / "data").string());
  env.push_back("XDG_STATE_HOME=" + (d.path / "state").string());
  env.push_back("XDG_CACHE_HOME=" + (d.path / "cache").string());
  env.push_back("POLYGON_API_KEY=test-key");
  env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + keyringtest::no_bus());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg = "--polygon-url=" + polygon_url;
  char* argv[] = {const_cast<char*>(LODESTONE_CLI), arg.data(), nullptr};

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  int out = ::open((d.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errf = ::open((d.path / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[0], 0);
    ::dup2(out, 1);
    ::dup2(errf, 2);
    if (::chdir(d.path.c_str()) != 0) ::_exit(126);  // no .env from the build folder
    ::execve(LODESTONE_CLI, argv, envp.data());
    ::_exit(127);
  }
  ::close(p[0]);
  ::close(out);
  ::close(errf);
  return {pid, p[1]};
}

void send(const Cli& c, const std::string& line) {
  ASSERT_EQ(::write(c.in, line.data(), line.size()), ssize_t(line.size()));
}

// Waits for the process; the status, or -1 when it did not end within `limit` (it is then killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

std::string log_text(const TempDir& d) {
  return testutil::read_file(d.path / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log");
}

// Accepts, reads the request and never answers.
void never_answer(fakes::HttpServer& s) {
  s.fallback([](const fakes::Req&) { return fakes::Resp::text("").after(std::chrono::hours(1)); });
}

}  // namespace

TEST(CliExit, TermSignalDuringAStalledRequestEndsCleanlyWithinTheBound) {
  TempDir d;
  fakes::HttpServer silent;
  never_answer(silent);
  Cli c = start_cli(d, silent.url());
  ASSERT_GT(c.pid, 0);
  send(c, kProbe);
  ASSERT_TRUE(silent.wait_for_requests(1, 10000ms));  // the transfer is in flight

  ::kill(c.pid, SIGTERM);
  // Well inside the probe's own time-out: the exit does not wait for the answer.
  int status = wait_exit(c.pid, std::chrono::seconds(polygon::kProbeTimeoutSecs - 5));
  ::close(c.in);
  ASSERT_NE(status, -1) << "still running after the bound";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                 << "; stderr: " << testutil::read_file(d.path / "err");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string log = log_text(d);
  EXPECT_NE(log.find("lodestone 0.2.5 started"), std::string::npos) << log;
  // A request waiting on its server holds no thread, so nothing is left behind either.
  EXPECT_EQ(log.find(kLeftBehind), std::string::npos) << log;
}

TEST(CliExit, EndOfInputDuringAStalledRequestAnswersThenEndsCleanly) {
  TempDir d;
  fakes::HttpServer silent;
  never_answer(silent);
  Cli c = start_cli(d, silent.url());
  ASSERT_GT(c.pid, 0);
  send(c, kProbe);
  ASSERT_TRUE(silent.wait_for_requests(1, 10000ms));
  ::close(c.in);  // end of input while the transfer hangs

  // End of input lets the answers already asked for arrive: the probe's own time-out,
  // then the exit path with its 3 s bound.
  int status = wait_exit(c.pid, std::chrono::seconds(polygon::kProbeTimeoutSecs + 3 + 10));
  ASSERT_NE(status, -1) << "still running after the bound";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                 << "; stderr: " << testutil::read_file(d.path / "err");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testutil::read_file(d.path / "out"), std::string("{\"ok\":\"") + polygon::kTimedOut + "\"}\n");
  std::string log = log_text(d);
  EXPECT_NE(log.find("lodestone 0.2.5 started"), std::string::npos) << log;
}
