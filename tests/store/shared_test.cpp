// Two programs on one home: the real lodestone-cli twice, with the same data folder, each
// writing journal notes as fast as it reads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "config/keyring.hpp"
#include "store/sqlite.hpp"
#include "store/wal.hpp"
#include "store/store.hpp"
#include "store_fixture.hpp"
#include "testutil.hpp"

namespace lode {
namespace {

using testutil::TempDir;
namespace fs = std::filesystem;

struct Cli {
  pid_t pid = -1;
  int in = -1;  // its standard input
};

// One lodestone-cli in `home`, its requests written to `in`, its answers written to
// `answers`. Everything is prepared before fork: the child only calls async-signal-safe
// functions.
Cli start_cli(const fs::path& home, const fs::path& answers) {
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
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(LODESTONE_CLI), nullptr};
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
    ::execve(LODESTONE_CLI, argv, envp.data());
    ::_exit(127);
  }
  ::close(p[0]);
  ::close(out);
  ::close(errf);
  return {pid, p[1]};
}

void send(const Cli& c, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = ::write(c.in, text.data() + at, text.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

void finish(Cli& c) {
  ::close(c.in);
  int status = 0;
  ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

TEST(StoreShared, TwoProgramsOnOneHomeEachWriting200NotesStoreAll400) {
  TempDir home;
  // Both programs are up, each with the store open, before either writes: a second window
  // opened beside a running one.
  Cli a = start_cli(home.path, home.path / "a.out");
  Cli b = start_cli(home.path, home.path / "b.out");
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const std::string all = "{\"cmd\":\"journal_all\",\"args\":{}}\n";
  send(a, all);
  send(b, all);
  for (const char* who : {"a", "b"})
    ASSERT_TRUE(testutil::eventually([&] {
      return testutil::read_file(home.path / (std::string(who) + ".out")).find('\n') != std::string::npos;
    })) << testutil::read_file(home.path / (std::string(who) + ".out.err"));
  constexpr int kNotes = 200;
  auto requests = [&](const char* who) {
    std::string r;
    for (int i = 0; i < kNotes; ++i)
      r += std::string("{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"") + who + std::to_string(i) +
           ":ES\",\"note\":\"" + std::string(200, 'n') + "\",\"tags\":[\"x\"],\"edited\":" + std::to_string(i) + "}}\n";
    return r;
  };
  const std::string ra = requests("a"), rb = requests("b");
  std::thread to_b([&] { send(b, rb); });
  send(a, ra);
  to_b.join();
  finish(a);
  finish(b);
  for (const char* who : {"a", "b"}) {
    SCOPED_TRACE(who);
    auto answers = lines_of(testutil::read_file(home.path / (std::string(who) + ".out")));
    ASSERT_FALSE(answers.empty());
    answers.erase(answers.begin());  // the journal_all
    int ok = 0;
    std::string refused;
    for (const auto& a : answers) {
      if (a == "{\"ok\":null}")
        ++ok;
      else if (refused.empty())
        refused = a;
    }
    EXPECT_EQ(ok, kNotes) << "first other answer: " << refused;
  }
  auto c = store::sql::Conn::open(home.path / "data" / "com.lodestone.desktop" / store::kFileName);
  ASSERT_TRUE(c.ok());
  auto st = c->prepare("SELECT count(*) FROM journal");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_i64(0).value(), 2 * kNotes);
}

// A program starting beside one that has the store open finds that program's log live,
// its newest frame perhaps still being written: it is not its to judge damaged, copy aside
// or rebuild. The running program's log is made to look damaged (a byte of a note's text in
// its first frame, which its later commits follow) while it is idle.
TEST(StoreShared, ASecondProgramLeavesTheFirstProgramsLiveLogAlone) {
  TempDir home;
  Cli a = start_cli(home.path, home.path / "a.out");
  ASSERT_GT(a.pid, 0);
  std::string notes;
  for (int i = 0; i < 40; ++i)
    notes += "{\"cmd\":\"journal_set\",\"args\":{\"tradeKey\":\"t" + std::to_string(i) + ":ES\",\"note\":\"" +
             std::string(300, 'n') + "\",\"tags\":[],\"edited\":" + std::to_string(i) + "}}\n";
  send(a, notes);
  const fs::path out = home.path / "a.out";
  auto answered = [&](std::size_t n) {
    return testutil::eventually([&] {
      const std::string t = testutil::read_file(out);
      std::size_t ok = 0;
      for (std::size_t at = 0; (at = t.find("{\"ok\":", at)) != std::string::npos; ++at) ++ok;
      return ok >= n;
    });
  };
  ASSERT_TRUE(answered(40)) << testutil::read_file(home.path / "a.out.err");
  const fs::path dir = home.path / "data" / "com.lodestone.desktop";
  const fs::path db = dir / store::kFileName, wal = dir / "lodestone.db-wal";
  std::string log = testutil::read_file(wal);
  const std::size_t text = log.find(std::string(64, 'n'), 32 + 24);
  ASSERT_NE(text, std::string::npos);
  ASSERT_LT(text, 32 + 24 + 4096u);  // inside the first frame's page
  log[text + 32] = 'm';
  testutil::write_file(wal, log);
  ASSERT_TRUE(store::look_at_wal(wal).damaged());

  store::close();
  {
    testing_store::LogCapture logs(home.path / "logs");
    ASSERT_TRUE(store::open_at(db).ok());
    for (const auto& l : logs.lines()) EXPECT_EQ(l.find("[WARN]"), std::string::npos) << l;
    EXPECT_EQ(store::journal_all().value().size(), 40u);
    store::close();
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".corrupt"), std::string::npos) << e.path();
  // The first program runs on with every note.
  send(a, "{\"cmd\":\"journal_all\",\"args\":{}}\n");
  ASSERT_TRUE(answered(41));
  finish(a);
  auto c = store::sql::Conn::open(db);
  auto st = c->prepare("SELECT count(*) FROM journal");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_i64(0).value(), 40);
}

}  // namespace
}  // namespace lode
