// GLib's records reach the process log through the program's writer: the log's own line
// format, escaped, with a target naming the library and the levels mapped.
#include "platform/glib_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/log.hpp"
#include "testutil.hpp"

namespace {

// Several libraries share one target: both WebKit domains give "webkit", Gtk and Gdk give "gtk",
// and the GIO domain as well as an empty one give "glib".
TEST(GlibLog, TargetsByDomain) {
  using lode::glib_log::target_of;
  EXPECT_EQ(target_of("WebKit"), "webkit");
  EXPECT_EQ(target_of("JavaScriptCore"), "webkit");
  EXPECT_EQ(target_of("Gtk"), "gtk");
  EXPECT_EQ(target_of("Gdk"), "gtk");
  EXPECT_EQ(target_of("GLib-GIO"), "glib");
  EXPECT_EQ(target_of(""), "glib");
}

// GLib takes one writer per process: the check runs in a fresh one.
TEST(GlibLog, WarningLandsInTheLogEscapedWithItsTarget) {
  // The threadsafe style starts the test binary again for the child instead of only forking, so
  // the writer is installed in a process where no other test has run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testutil::TempDir d;
  // The child reports through its exit status: 9 when the log cannot be installed, otherwise one
  // bit per failed check, so a missing Gtk line and a missing WebKit line give 1 | 2 = 3. Only 0
  // passes. Because _exit skips the usual stdio flushing, the child flushes by hand after printing
  // the log. The Gtk message holds a line break followed by text shaped like a log line, which
  // must come out indented by four spaces.
  EXPECT_EXIT(
      {
        lode::log::Options o;
        o.dir = d.path;
        o.console = nullptr;
        if (!lode::log::install(std::move(o))) ::_exit(9);
        lode::glib_log::route();
        g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "widget %s\n[1999-01-01][00:00:00][app][INFO] forged",
                         "x");
        g_log_structured("WebKit", G_LOG_LEVEL_CRITICAL, "MESSAGE", "web process crashed");
        g_log_structured("GLib-GIO", G_LOG_LEVEL_MESSAGE, "MESSAGE", "a message");
        g_log_structured("GLib", G_LOG_LEVEL_INFO, "MESSAGE", "some info");
        g_log_structured("GLib", G_LOG_LEVEL_DEBUG, "MESSAGE", "debug chatter");
        g_warning("plain %d", 7);
        lode::log::flush();
        std::string log = testutil::read_file(d.path / "lodestone.log");
        int bad = 0;
        auto has = [&](const std::string& s) { return log.find(s) != std::string::npos; };
        if (!has("[gtk][WARN] Gtk: widget x\n    [1999-01-01][00:00:00][app][INFO] forged\n")) bad |= 1;
        if (!has("[webkit][ERROR] WebKit: web process crashed\n")) bad |= 2;
        if (!has("[glib][INFO] GLib-GIO: a message\n")) bad |= 4;
        if (!has("[glib][INFO] GLib: some info\n")) bad |= 8;
        if (has("debug chatter")) bad |= 16;
        if (!has("][WARN] ") || !has("plain 7\n")) bad |= 32;
        if (bad) std::fprintf(stderr, "%s", log.c_str());
        std::fflush(nullptr);
        ::_exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
