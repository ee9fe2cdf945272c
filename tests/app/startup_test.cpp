#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dotenv.hpp"
#include "app/startup.hpp"
#include "testutil.hpp"

using namespace lode;
using testutil::TempDir;

namespace {
// Nothing clears this list, so the check after exit_hook expects the four start entries followed
// by the four exit entries.
std::vector<std::string> g_calls;
// Fails on purpose: the hook must still answer ok and go on to the recorders and keys.
Status fake_store() {
  g_calls.push_back("store");
  return err("disk is read-only");
}
int fake_temporaries() {
  g_calls.push_back("temporaries");
  return 0;
}
void fake_recorders() { g_calls.push_back("recorders"); }
void fake_keys() { g_calls.push_back("keys"); }
void fake_runtime() { g_calls.push_back("runtime"); }
void fake_alpaca() { g_calls.push_back("alpaca"); }
void fake_databento() { g_calls.push_back("databento"); }
void fake_close_store() { g_calls.push_back("close store"); }
}  // namespace

TEST(Startup, HookAndExitRunInOrder) {
  TempDir dir;
  // The pointers are matched by position, so their order here has to follow the fields of
  // Neighbours.
  app::Neighbours n{&fake_temporaries, &fake_store,  &fake_recorders, &fake_keys,
                    &fake_runtime,     &fake_alpaca, &fake_databento, &fake_close_store};
  log::Options o;
  o.dir = dir.path / "logs";
  o.console = nullptr;
  ASSERT_TRUE(app::startup_hook(o, n).ok());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"temporaries", "store", "recorders", "keys"}));
  app::exit_hook(n);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"temporaries", "store", "recorders", "keys", "runtime", "alpaca",
                                               "databento", "close store"}));
  app::finish();
  std::string f = testutil::read_file(dir.path / "logs" / "lodestone.log");
  auto first = f.substr(0, f.find('\n'));
  // Skips the first 22 characters, which come before the bracketed target, and compares the rest
  // of the line exactly.
  EXPECT_EQ(first.substr(22), "[app_lib][INFO] lodestone 0.2.5 started");
  EXPECT_NE(f.find("[store][ERROR] could not open the store, journal falls back to local storage: disk is read-only"),
            std::string::npos);
}

TEST(Startup, FailedLogInstallEndsWithNestedText) {
  TempDir dir;
  testutil::write_file(dir.path / "file", "x");
  log::Options o;
  o.dir = dir.path / "file" / "logs";  // a folder under a file cannot be made
  auto st = app::startup_hook(o);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // ending open.
  EXPECT_EQ(
      app::setup_failure_text(st.message())
          .rfind("Failed to setup app: error encountered during setup hook: failed to initialize plugin `log`: ", 0),
      0u);
}

TEST(Dotenv, NearestFileInParentsAndEnvironmentWins) {
  TempDir dir;
  auto sub = dir.path / "a" / "b";
  std::filesystem::create_directories(sub);
  // Covers a plain value, an export prefix with a # inside single quotes, and double quotes where
  // backslash-n becomes a line break and the note after the closing quote is dropped.
  testutil::write_file(dir.path / ".env",
                       "# keys\nLODE_T_A=from-file\nexport LODE_T_B='quoted # kept'\nLODE_T_C=\"x\\ny\"  # note\n");
  ::setenv("LODE_T_A", "from-env", 1);
  ::unsetenv("LODE_T_B");
  ::unsetenv("LODE_T_C");
  // The search starts in a/b, which has no .env, and climbs two levels to the one in dir.path.
  dotenv::load(sub);
  EXPECT_STREQ(std::getenv("LODE_T_A"), "from-env");
  EXPECT_STREQ(std::getenv("LODE_T_B"), "quoted # kept");
  EXPECT_STREQ(std::getenv("LODE_T_C"), "x\ny");
  // A nearer file hides the parent's.
  testutil::write_file(dir.path / "a" / ".env", "LODE_T_D=near\n");
  EXPECT_EQ(*dotenv::find(sub), dir.path / "a" / ".env");
}

TEST(Dotenv, MalformedFileIgnoredWhole) {
  // The valid GOOD=1 is lost too: one bad line rejects the whole text.
  EXPECT_FALSE(dotenv::parse("GOOD=1\nthis line has no equals\n").has_value());
  EXPECT_FALSE(dotenv::parse("BAD KEY=1\n").has_value());
  EXPECT_FALSE(dotenv::parse("A=\"unterminated\n").has_value());
  // Blank lines, lines of spaces and comments are skipped, which leaves two entries, and B= counts
  // as a key with an empty value.
  auto ok = dotenv::parse("\n  \n# c\nA=1\nB=\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].second, "");
}
