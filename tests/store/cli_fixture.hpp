#pragma once
// The real lodestone-cli in a private home, driven through its standard input, its answers
// and its log read back from files: two programs on one store, and starts killed midway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/keyring.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store/wal.hpp"
#include "testutil.hpp"

namespace lode::testing_store {

struct Cli {
  pid_t pid = -1;
  int in = -1;  // its standard input
  std::filesystem::path out;
};

// The data folder and the log of a program whose home is `home`.
inline std::filesystem::path data_dir(const std::filesystem::path& home) {
  return home / "data" / "com.lodestone.desktop";
}
inline std::filesystem::path log_file(const std::filesystem::path& home) {
  return home / "state" / "com.lodestone.desktop" / "logs" / "lodestone.log";
}

// One lodestone-cli (or `program`, speaking its protocol) in `home`, its requests written to
// `in`, its answers written to `answers`, `extra_env` ("NAME=value") added to its
// environment. Everything is prepared before fork: the child only calls async-signal-safe
// functions.
inline Cli start_cli(const std::filesystem::path& home, const std::filesystem::path& answers,
                     const std::vector<std::string>& extra_env = {}, const char* program = LODESTONE_CLI) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "XDG_CONFIG_HOME=",
                             "DBUS_SESSION_BUS_ADDRESS="})
      replaced = replaced || v.starts_with(name);
    if (!replaced) env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_STATE_HOME=" + (home / "state").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + keyringtest::no_bus());
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  int out = ::open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int errf = ::open((answers.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[0], 0);
    ::dup2(out, 1);
    ::dup2(errf, 2);
    if (::chdir(home.c_str()) != 0) ::_exit(126);  // no .env from the build folder
    ::execve(program, argv, envp.data());
    ::_exit(127);
  }
  ::close(p[0]);
  ::close(out);
  ::close(errf);
  return {pid, p[1], answers};
}

inline void send(const Cli& c, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = ::write(c.in, text.data() + at, text.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

// Ends its input and waits for it to exit of itself.
inline void finish(Cli& c) {
  ::close(c.in);
  int status = 0;
  ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Ends it at once, as a crash or a power cut would: nothing of its exit runs.
inline void kill_now(Cli& c) {
  ::kill(c.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  ::close(c.in);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

// Whether it has answered `n` requests with a value.
inline bool answered(const Cli& c, std::size_t n) {
  return testutil::eventually([&] {
    const std::string t = testutil::read_file(c.out);
    std::size_t ok = 0;
    for (std::size_t at = 0; (at = t.find("{\"ok\":", at)) != std::string::npos; ++at) ++ok;
    return ok >= n;
  });
}

// Its first answer's value (events it sent are passed over).
inline store::Json first_answer(const Cli& c) {
  for (const auto& line : lines_of(testutil::read_file(c.out)))
    if (line.starts_with("{\"ok\":") || line.starts_with("{\"err\":")) return store::Json::parse(line);
  return nullptr;
}

// One start of `program` (the store alone, by default) in `home` with `env`: its
// `store_status` answer, its input then ended.
inline store::Json status_of_a_start(const std::filesystem::path& home, const std::string& who,
                                     const std::vector<std::string>& env, const char* program = LODESTONE_STORE_PROBE) {
  Cli c = start_cli(home, home / (who + ".out"), env, program);
  EXPECT_GT(c.pid, 0);
  send(c, "{\"cmd\":\"store_status\",\"args\":{}}\n");
  EXPECT_TRUE(answered(c, 1)) << testutil::read_file(home / (who + ".out.err"));
  finish(c);
  const store::Json a = first_answer(c);
  return a.is_object() && a.contains("ok") ? a["ok"] : store::Json();
}

// The names of the copies kept aside in `dir`, in order.
inline std::vector<std::string> copies_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".corrupt") != std::string::npos) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// `count` journal_set requests, trade keys "<prefix><i>:ES", notes of `size` bytes.
inline std::string note_requests(const std::string& prefix, int count, std::size_t size = 300) {
  std::string r;
  for (int i = 0; i < count; ++i)
    r += "{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"" + prefix + std::to_string(i) + ":ES\",\"note\":\"" +
         std::string(size, 'n') + "\",\"tags\":[],\"edited\":" + std::to_string(i) + "}}\n";
  return r;
}

// The journal rows the database at `db` holds, read as a program opening it would.
inline std::int64_t journal_count(const std::filesystem::path& db) {
  auto c = store::sql::Conn::open(db);
  EXPECT_TRUE(c.ok()) << c.message();
  if (!c) return -1;
  auto st = c->prepare("SELECT count(*) FROM journal");
  EXPECT_TRUE(st.ok()) << st.message();
  if (!st) return -1;
  auto more = st->step();
  if (!more || !*more) return -1;
  return st->column_i64(0).value();
}

// A run of `program` killed after writing 40 notes, its log then damaged in its first frame
// (a byte of a note's text, which later commits follow): answers the damaged log's bytes.
inline std::string killed_run_with_damaged_log(const std::filesystem::path& home, const char* program = LODESTONE_CLI) {
  const std::filesystem::path wal = data_dir(home) / "lodestone.db-wal";
  {
    Cli killed = start_cli(home, home / "killed.out", {}, program);
    EXPECT_GT(killed.pid, 0);
    send(killed, note_requests("t", 40));
    EXPECT_TRUE(answered(killed, 40)) << testutil::read_file(home / "killed.out.err");
    kill_now(killed);
  }
  std::string log = testutil::read_file(wal);
  const std::size_t text = log.find(std::string(64, 'n'), 32 + 24);
  EXPECT_NE(text, std::string::npos);
  if (text == std::string::npos) return log;
  log[text + 32] = 'm';
  testutil::write_file(wal, log);
  EXPECT_TRUE(store::look_at_wal(wal).damaged());
  return log;
}

}  // namespace lode::testing_store
