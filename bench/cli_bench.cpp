// The headless driver reading one long request line: the whole program as a user starts
// it, fed a line of the given size through a pipe in 64 KiB writes.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

static void BM_CliLongLine(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto mib = static_cast<std::size_t>(state.range(0));
  // A command without arguments: the time is the driver's reading, not a command's work.
  std::string line = "{\"cmd\":\"journal_all\",\"args\":{\"pad\":\"" + std::string(mib << 20, 'x') + "\"}}\n";
  std::string tmpl = (std::filesystem::temp_directory_path() / "lodestone-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path home = tmpl;
  for (auto _ : state) {
    int in[2];
    if (::pipe(in) != 0) break;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      (void)!std::freopen("/dev/null", "w", stdout);
      (void)!std::freopen("/dev/null", "w", stderr);
      ::execl(LODESTONE_CLI, LODESTONE_CLI, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    for (std::size_t at = 0; at < line.size();) {
      ssize_t w = ::write(in[1], line.data() + at, std::min<std::size_t>(65536, line.size() - at));
      if (w <= 0) break;
      at += static_cast<std::size_t>(w);
    }
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("lodestone-cli failed");
  }
  std::filesystem::remove_all(home);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_CliLongLine)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
