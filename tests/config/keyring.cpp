/*
 * Gives the test process its own D-Bus session bus and gnome-keyring daemon, and drives that
 * daemon over D-Bus. Before main the session bus address is set to a dead path; the first ensure()
 * builds the one Keyring, which starts the bus, puts its address in the environment and then
 * starts the daemon on it. Call ensure() before lock() or unlock(): their shared connection is
 * opened once, from the address in force at that moment, and neither starts the keyring itself.
 */
#include "config/keyring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/keychain.hpp"

namespace keyringtest {

namespace {

namespace fs = std::filesystem;
constexpr const char* kNoBus = "unix:path=/nonexistent/lodestone-tests-have-no-session-bus";

// Set before main: not even a test that forgot the private keyring, nor a program it
// starts, reaches the session bus (and the keychain) of the person running the tests.
const struct NoBusFromTheStart {
  // The last argument makes setenv replace an address inherited from the desktop session; with 0
  // the inherited one would stay in force.
  NoBusFromTheStart() { ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1); }
} g_no_bus_from_the_start;
// Piped to the daemon at start and sent again by unlock(), so both must use the same text.
constexpr const char* kPassword = "lodestone-test";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// The first executable match along PATH wins, and an empty text means none was found. An empty
// entry stands for the current folder: "/a::/b" tries /a, then ".", then /b.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    fs::path cand = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(cand.c_str(), X_OK) == 0) return cand.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Starts `argv` with `env`; the child's stdin reads `in_fd` and its stdout goes to
// `out_fd` (-1: inherited). The child dies with the thread that started it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd,
            int keep_fd = -1) {
  // Both pointer arrays are built before the fork, so the child has no memory to allocate between
  // fork and exec. They borrow the strings of argv and env and end in the null that execve
  // requires.
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The pipes are opened close-on-exec, but the copies dup2 makes are not, so only descriptors 0
    // and 1 carry over into the new program.
    if (in_fd >= 0) ::dup2(in_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  // A failed exec doesn't show here: the child exits with 127 and the caller notices only that
  // nothing answers. A failed fork gives -1, which the destructor skips.
  return pid;
}

struct Keyring {
  std::string error;
  fs::path dir;
  pid_t bus = -1;
  pid_t daemon = -1;

  // A start that returns an error still leaves a complete object, so the destructor clears away
  // whatever had been started by then.
  Keyring() { error = start(); }

  ~Keyring() {
    // The daemon goes before the bus it is connected to, and each is waited for so that neither is
    // still using the folder when it is removed.
    for (pid_t p : {daemon, bus}) {
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  std::string start() {
    std::string dbus = find_program("dbus-daemon");
    std::string gkd = find_program("gnome-keyring-daemon");
    if (dbus.empty() || gkd.empty()) return "dbus-daemon or gnome-keyring-daemon is not installed";

    // mkdtemp writes the chosen name over the X's, so the buffer must be writable and is the real
    // path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "lodestone-keyring-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return "cannot make a temporary folder";
    dir = tmpl;
    for (auto sub : {"bus", "run", "data"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);

    // A session bus of our own, with no service activation: nothing but our daemon can
    // answer for the Secret Service.
    fs::path conf = dir / "bus.conf";
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the bus reads it.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << (dir / "bus").string()
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int addr_pipe[2];
    if (::pipe2(addr_pipe, O_CLOEXEC) != 0) return "pipe failed";
    // This is the children's entire environment; HOME and the XDG folders lead into the temporary
    // folder, so the daemon's files land there.
    std::vector<std::string> base_env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                         "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                         "XDG_DATA_HOME=" + (dir / "data").string()};
    // With --nofork the pid stays that of the running bus, which the destructor needs in order to
    // signal it.
    bus = spawn({dbus, "--config-file=" + conf.string(), "--nofork", "--nopidfile", "--print-address=1"}, base_env, -1,
                addr_pipe[1]);
    ::close(addr_pipe[1]);
    std::string address;
    // Reading stops at the newline because a live bus keeps its stdout open and no end of file
    // would come. If the bus dies first, the read ends since our write end is closed, and the
    // address stays empty.
    char c;
    while (::read(addr_pipe[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(addr_pipe[0]);
    if (address.empty()) return "dbus-daemon gave no address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    int pw_pipe[2];
    // Close-on-exec matters here: a write end left open in the daemon would keep its own stdin
    // from ever reaching end of file.
    if (::pipe2(pw_pipe, O_CLOEXEC) != 0) return "pipe failed";
    auto env = base_env;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    daemon = spawn({gkd, "--foreground", "--unlock", "--components=secrets"}, env, pw_pipe[0], -1);
    ::close(pw_pipe[0]);
    (void)!::write(pw_pipe[1], kPassword, std::strlen(kPassword));
    ::close(pw_pipe[1]);

    // Ready once an item can be stored in the default collection.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Writes fail until the daemon has taken its place on the bus, so they are retried every 50
    // ms. The deadline is checked only between tries.
    while (std::chrono::steady_clock::now() < deadline) {
      if (lode::keychain::write("lodestone-test", "probe", "x")) {
        (void)lode::keychain::remove("lodestone-test", "probe");
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "gnome-keyring did not come up";
  }
};

Keyring& instance() {
  // Built once on first use and destroyed at exit. The thread making that first call must outlive
  // the tests, because both children are killed when it ends.
  static Keyring k;
  return k;
}

GDBusConnection* bus() {
  static GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return c;
}

// Waits at most 5 seconds. True means a reply came, not that its contents were checked; on success
// the caller owns `*out`, on failure it is left untouched.
bool call(const char* path, const char* iface, const char* method, GVariant* args, GVariant** out = nullptr) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus(), "org.freedesktop.secrets", path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (e) {
    g_error_free(e);
    return false;
  }
  if (out)
    *out = r;
  else
    g_variant_unref(r);
  return true;
}

}  // namespace

const char* no_bus() { return kNoBus; }

const std::string& ensure() { return instance().error; }

bool lock() {
  const char* paths[] = {kLogin};
  return call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
              g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
}

bool unlock() {
  // gnome-keyring's own unlock-with-password call, over a plain transfer session.
  GVariant* opened = nullptr;
  if (!call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), &opened))
    return false;
  const char* session = nullptr;
  GVariant* ignored = nullptr;
  // "&o" only borrows the path from `opened`, so it is copied before the unref, while "v" hands
  // over a reference that must be released.
  g_variant_get(opened, "(v&o)", &ignored, &session);
  std::string session_path = session;
  g_variant_unref(ignored);
  g_variant_unref(opened);
  auto bytes = [](const char* s, size_t n) { return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s, n, 1); };
  // The secret is session, parameters, value and content type; a plain session encrypts nothing,
  // so the parameters are empty.
  GVariant* secret = g_variant_new("(o@ay@ays)", session_path.c_str(), bytes("", 0),
                                   bytes(kPassword, std::strlen(kPassword)), "text/plain");
  bool ok = call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLogin, secret));
  // The session is closed whether or not the unlock worked, and this reply doesn't alter the
  // result.
  call(session_path.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr);
  return ok;
}

bool stop_answering() { return instance().daemon > 0 && ::kill(instance().daemon, SIGSTOP) == 0; }
bool answer_again() { return instance().daemon > 0 && ::kill(instance().daemon, SIGCONT) == 0; }

}  // namespace keyringtest
