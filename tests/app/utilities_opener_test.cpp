// The Linux openers against local stand-ins: a scheme and folder handler registered in
// a private XDG tree, and a file manager on a private D-Bus daemon.
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lode {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so callers wait for the file or compare
// its content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for an effect of a launched process, at most a minute (a ceiling for a busy machine).
template <class F>
bool eventually(F ready) {
  // 1200 rounds of 50 ms make the 60 seconds. The condition is tried before each sleep, so an
  // effect that is already there costs no wait.
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last try, for an effect that arrived during the final sleep.
  return ready();
}

// Builds a private desktop for each test: a home folder, one handler script registered for a test
// scheme and for folders, and a session bus address where nothing listens. The handler writes its
// arguments to out_, which handled() waits for and reads.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the result is
    // read from the same string.
    std::string tmpl = (fs::temp_directory_path() / "lodestone-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "nodata").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "noconfig").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
    // GLib reads these folders once per process; a process that already read other
    // ones cannot be pointed at the stand-ins.
    if (fs::path(g_get_user_config_dir()) != root_ / "config" || fs::path(g_get_user_data_dir()) != root_ / "data")
      GTEST_SKIP() << "GLib folders were fixed earlier in this process";

    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    // Existence of this file is the signal that the handler has run, so nothing else may create
    // it.
    out_ = root_ / "handler.out";
    fs::path script = root_ / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"" << out_.string()
                          << ".tmp\" && mv \"" << out_.string() << ".tmp\" \"" << out_.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // %u makes the launcher pass a single URL, which is why the tests expect a count of 1.
    std::ofstream(root_ / "data" / "applications" / "lodestone-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/x-lodestone-test;inode/directory;\n";
    // Names the script as the default for both types, so the choice does not depend on which
    // applications the machine has installed.
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/x-lodestone-test=lodestone-test-handler.desktop\n"
           "inode/directory=lodestone-test-handler.desktop\n";
  }
  void TearDown() override {
    // A launched handler or the bus daemon may still be touching the folder.
    eventually([&] {
      // With an error code remove_all reports a failure instead of throwing, and the loop tries
      // again until the folder is gone.
      std::error_code ec;
      fs::remove_all(root_, ec);
      return !fs::exists(root_);
    });
  }
  // The handler's arguments, one per line, after the count.
  std::vector<std::string> handled() {
    // A fatal assertion cannot be used in a function that returns a value. If the handler never
    // ran, the list comes back empty and the caller's comparison fails as well.
    EXPECT_TRUE(eventually([&] { return fs::exists(out_); })) << "the handler never ran";
    std::vector<std::string> lines;
    std::string text = slurp(out_), line;
    for (char c : text) {
      // A line is stored when its line break is met, so text after the last break would be
      // dropped. The script ends every argument with one.
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return lines;
  }
  // GIO hands a local folder over as its path or as its file URI, one argument either way.
  static void expect_folder(const std::vector<std::string>& args, const fs::path& dir) {
    // Two entries are the count and one argument. The size is asserted first because the lines
    // below index both.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "1");
    EXPECT_TRUE(args[1] == dir.string() || args[1] == opener::file_uri(dir).value()) << args[1];
  }
  fs::path root_, out_;
};

TEST(OpenerUri, EscapesReservedBytes) {
  // Space, # and % become %20, %23 and %25, while the slashes stay as separators.
  EXPECT_EQ(opener::file_uri("/tmp/a b/#c%.png").value(), "file:///tmp/a%20b/%23c%25.png");
}

TEST_F(OpenerTest, OpenUrlHandsTheUrlOverAsOneArgument) {
  // Full of characters a shell would act on. If the URL passed through one, touch would create the
  // file pwned or the text would arrive changed.
  const std::string url = "x-lodestone-test://h/p?a=1&b=$(touch pwned);`id` 'q' \"r\"";
  auto s = opener::open_url(url);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(handled(), (std::vector<std::string>{"1", url}));
  // The command names a relative file, so both the test's folder and the current directory are
  // checked.
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// Nothing set to open it: the trader reads what to do, not the system's own words.
TEST_F(OpenerTest, OpenUrlWithoutAHandlerSaysWhatToDo) {
  // The handler set-up covers neither scheme. A web URL gets the browser wording and any other
  // scheme tried here gets the general one.
  const std::pair<const char*, const char*> cases[] = {
      {"x-lodestone-none://x",
       "no application could open it; choose one for this kind of item in your system settings and try again"},
      {"https://example.invalid/signin?state=s",
       "no web browser could be opened; choose a default web browser in your system settings and try again"},
  };
  for (const auto& [url, want] : cases) {
    auto s = opener::open_url(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.message(), want);
  }
}

TEST_F(OpenerTest, RevealOfAFolderOpensIt) {
  // The space in the name shows that the path reaches the handler as one argument.
  fs::path dir = root_ / "logs dir";
  fs::create_directories(dir);
  ASSERT_TRUE(opener::reveal(dir, false).ok());
  expect_folder(handled(), dir);
}

TEST_F(OpenerTest, RevealWithoutAFileManagerOpensTheFolder) {
  fs::path dir = root_ / "shots";
  fs::create_directories(dir);
  // The bus address leads to no daemon, so no file manager can be asked to select the file and its
  // parent folder is opened instead. chart.png does not have to exist for that.
  ASSERT_TRUE(opener::reveal(dir / "chart.png", true).ok());
  expect_folder(handled(), dir);
}

// A file manager that records the URIs it was asked to show.
class FakeFileManager {
 public:
  // Returns only once run() has finished its set-up, so ok() can be called straight away. The
  // thread starts in the body, when every member, the mutex and condition variable included, is
  // already built.
  explicit FakeFileManager(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~FakeFileManager() {
    stop_ = true;
    g_main_context_wakeup(ctx_);
    // The thread uses the members of this object, so it has to end before they are destroyed.
    thread_.join();
  }
  bool ok() const { return ok_; }
  // Hands out a copy under the lock, because on_call appends from the worker thread.
  std::vector<std::string> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  // A plain C callback, so the object comes in through the user data pointer given at
  // registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer self) {
    auto* me = static_cast<FakeFileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* it = nullptr;
      const gchar* startup = nullptr;
      // The format allocates the iterator, which is freed below, but only borrows the strings.
      // Each URI is therefore copied into shown_ while params is still alive.
      g_variant_get(params, "(as&s)", &it, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lk(me->mu_);
      while (g_variant_iter_next(it, "&s", &uri)) me->shown_.emplace_back(uri);
      g_variant_iter_free(it);
    }
    // Each call gets an empty reply, so a caller that waits for an answer is not left to time out.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void run() {
    // GDBus delivers calls on an object to the context that was the thread default when it was
    // registered. Making a private one the default first keeps on_call on this thread, in the loop
    // below.
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    GDBusConnection* conn =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    guint reg = 0;
    if (conn) {
      static const char* xml =
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
          "</method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever finds the name also
      // finds the object behind it.
      reg = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r =
          g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // Stays false when the connection, the registration or the name request failed, and the test
      // then stops at its check of ok().
      ok_ = reg != 0 && r != nullptr;
      if (r) g_variant_unref(r);
    }
    {
      // ctx_ and ok_ are written before ready_ is set under the lock, so the constructor sees
      // their final values once its wait ends.
      std::lock_guard lk(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    while (!stop_) g_main_context_iteration(ctx_, TRUE);
    if (conn) {
      if (reg) g_dbus_connection_unregister_object(conn, reg);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::string address_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::vector<std::string> shown_;
};

TEST_F(OpenerTest, RevealWithSelectAsksTheFileManager) {
  // A private bus daemon, started and stopped by this test.
  fs::path conf = root_ / "bus.conf";
  // The socket is created inside the test folder, and the policy lets any client own a name and
  // send to any other, which the fake file manager needs.
  std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:dir=" << root_.string()
                      << R"(</listen><auth>EXTERNAL</auth><policy context="default">)"
                      << R"(<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>)"
                      << "</policy></busconfig>";
  // With --fork the started process exits once the daemon runs in the background. The address is
  // read first and the process id second.
  std::string cmd = "dbus-daemon --config-file=" + conf.string() + " --fork --print-address=1 --print-pid=1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char addr[512] = {0}, pid[64] = {0};
  bool read_ok = std::fgets(addr, sizeof addr, p) && std::fgets(pid, sizeof pid, p);
  ::pclose(p);
  ASSERT_TRUE(read_ok) << "dbus-daemon did not start";
  std::string address(addr);
  // Cuts the line break that fgets keeps. If the line held nothing else, find_last_not_of gives
  // npos, adding one wraps to 0 and the whole string is erased.
  address.erase(address.find_last_not_of("\n") + 1);
  pid_t daemon = static_cast<pid_t>(std::atol(pid));
  // atol gives 0 for text that is no number, and kill with 0 would signal the test's own process
  // group.
  ASSERT_GT(daemon, 0);
  // Stops the daemon however the test ends, a failed assertion included, and waits until the
  // process is gone so that TearDown can remove the folder. Signal 0 sends nothing and only tests
  // whether the process exists.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      eventually([&] { return ::kill(pid, 0) != 0; });
    }
  } stop{daemon};
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    // Lives in an inner block so that its connection closes before the daemon is stopped.
    FakeFileManager fm(address);
    ASSERT_TRUE(fm.ok());
    fs::path file = root_ / "shots" / "chart 1.png";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "png";
    ASSERT_TRUE(opener::reveal(file, true).ok());
    bool shown = eventually([&] { return !fm.shown().empty(); });
    // The handler ran instead of the file manager, so the call did not go to the private bus. That
    // depends on what ran earlier in the process, so the test is skipped rather than failed.
    if (!shown && fs::exists(out_)) {
      GTEST_SKIP() << "the session bus was fixed earlier in this process";
    }
    ASSERT_TRUE(shown);
    // Exactly one URI is expected, with the space in the file name written as %20.
    EXPECT_EQ(fm.shown(), std::vector<std::string>{opener::file_uri(file).value()});
    EXPECT_FALSE(fs::exists(out_));  // no fallback when the file manager answered
  }
}

}  // namespace
}  // namespace lode
