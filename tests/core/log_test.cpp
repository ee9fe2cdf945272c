#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "core/log.hpp"
#include "core/log_repeats.hpp"
#include "testutil.hpp"

using namespace lode;
using testutil::TempDir;

namespace {

struct Installed {
  TempDir dir;
  std::FILE* console = std::tmpfile();
  explicit Installed(std::uint64_t limit = log::kFileLimit, const std::string& existing = "") {
    if (!existing.empty()) testutil::write_file(dir.path / "lodestone.log", existing);
    log::Options o;
    o.dir = dir.path;
    o.console = console;
    o.file_limit = limit;
    EXPECT_TRUE(log::install(o).ok());
  }
  ~Installed() {
    log::uninstall();
    std::fclose(console);
  }
  std::string file() const { return testutil::read_file(dir.path / "lodestone.log"); }
};

}  // namespace

TEST(Log, LineFormatInUtcWhateverTheZone) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  Installed lg;
  log::error("store", "could not open: {}", "disk");
  log::debug("store", "dropped");
  std::string f = lg.file();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      f, m, std::regex(R"(\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}):\d{2}:\d{2}\]\[store\]\[ERROR\] could not open: disk\n)")))
      << f;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // The hour is UTC (allow the minute boundary to roll over the hour).
  int hour = std::stoi(m[2]);
  EXPECT_TRUE(hour == tm.tm_hour || (hour + 1) % 24 == tm.tm_hour) << f;
}

TEST(Log, OutsideTextCannotForgeARecord) {
  Installed lg;
  log::info("webview", "{}", "x\n[2026-01-01][00:00:00][app_lib][INFO] forged\r\x1b[2J");
  std::string f = lg.file();
  EXPECT_NE(f.find("x\n    [2026-01-01][00:00:00][app_lib][INFO] forged\\r\\x1b[2J\n"), std::string::npos) << f;
  // Exactly one line begins a record.
  EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 2);
}

TEST(Log, RotationBoundaries) {
  // A file of the limit or more is replaced when the log is installed.
  {
    Installed lg(100, std::string(100, 'a'));
    log::info("t", "first");
    EXPECT_EQ(lg.file().find("[t][INFO] first"), 22u);
  }
  // A smaller file is kept until a record would pass the limit; a record that reaches
  // the limit exactly is written without rotation.
  {
    std::string line = log::render(log::Level::Info, "t", "m");  // 35 bytes plus newline
    size_t len = line.size() + 1;
    Installed lg(100, std::string(100 - len, 'b'));
    log::info("t", "m");
    EXPECT_EQ(lg.file().size(), 100u);
    log::info("t", "m");
    EXPECT_EQ(lg.file().size(), len);
  }
  // An empty file takes a record longer than the limit whole.
  {
    Installed lg(10);
    log::info("t", "{}", std::string(50, 'z'));
    EXPECT_GT(lg.file().size(), 50u);
    log::info("t", "next");
    EXPECT_EQ(lg.file().find("next"), lg.file().size() - 5);
  }
}

TEST(Log, WholeLinesUnderManyThreads) {
  Installed lg;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 500; ++i) log::info("t", "thread {} record {} {}", t, i, std::string(100, 'x'));
    });
  for (auto& t : ts) t.join();
  std::istringstream in(lg.file());
  std::string line;
  int n = 0;
  std::regex re(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[t\]\[INFO\] thread \d record \d+ x{100})");
  while (std::getline(in, line)) {
    ++n;
    ASSERT_TRUE(std::regex_match(line, re)) << line;
  }
  EXPECT_EQ(n, 4000);
}

TEST(Log, WindowsGetTheLineAndLevel) {
  TempDir dir;
  std::vector<std::pair<std::string, int>> got;
  log::Options o;
  o.dir = dir.path;
  o.console = nullptr;
  o.window = [&](const std::string& l, int lv) { got.emplace_back(l, lv); };
  ASSERT_TRUE(log::install(o).ok());
  EXPECT_FALSE(log::install(o).ok());  // only one logger
  log::warn("kraken", "w");
  log::uninstall();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, 4);
  EXPECT_EQ(got[0].first.substr(got[0].first.find("[kraken]")), "[kraken][WARN] w");
}

// The window's owner goes once uninstall returns: a call into its sink from another thread
// that is still running then must end first. The sink holds on until the log is marked
// uninstalled and then keeps going for a while; ThreadSanitizer also reports the unguarded
// read of what it wrote.
TEST(Log, UninstallWaitsForTheWindowCallsUnderWay) {
  TempDir dir;
  std::vector<std::string> got;  // written by the sink, read once uninstall returns
  std::atomic<bool> returned{false}, returned_during_call{false};
  std::promise<void> entered;
  log::Options o;
  o.dir = dir.path;
  o.console = nullptr;
  o.window = [&](const std::string& l, int) {
    entered.set_value();
    while (log::installed()) std::this_thread::yield();
    for (int i = 0; i < 10000 && !returned; ++i) std::this_thread::yield();
    returned_during_call = returned.load();
    got.push_back(l);
  };
  ASSERT_TRUE(log::install(o).ok());
  std::thread writer([] { log::info("t", "in flight"); });
  entered.get_future().wait();
  log::uninstall();
  returned = true;
  EXPECT_EQ(got.size(), 1u);
  writer.join();
  EXPECT_FALSE(returned_during_call);
}

// A feed that fails the same way every round used to write one warning a round.
TEST(LogRepeats, ARepeatedFailureIsLoggedOnceThenItsCountWhenTheStateChanges) {
  Installed lg;
  log::Repeats feeds(log::Level::Warn, "news");
  for (int i = 0; i < 27; ++i) {
    feeds.fail("a", "feed a failed: Could not resolve host: a");
    feeds.fail("b", "feed b failed: Could not resolve host: b");
  }
  feeds.fail("a", "feed a failed: Could not resolve host: a after 12 ms");  // another failure
  feeds.fail("a", "feed a failed: Could not resolve host: a after 40 ms");  // the same, timing aside
  feeds.ok("a");                                                            // ended: its count
  feeds.ok("b");
  feeds.ok("b");  // already closed
  feeds.fail("b", "feed b failed: Could not resolve host: b");
  std::string f = lg.file();
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = f.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = f.substr(at, nl - at);
    lines.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "feed a failed: Could not resolve host: a",
                       "feed b failed: Could not resolve host: b",
                       "feed a failed: Could not resolve host: a (repeated 27 times)",
                       "feed a failed: Could not resolve host: a after 12 ms",
                       "feed a failed: Could not resolve host: a after 12 ms (repeated 2 times)",
                       "feed b failed: Could not resolve host: b (repeated 27 times)",
                       "feed b failed: Could not resolve host: b",
                   }));
}
